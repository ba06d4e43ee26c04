#include "acquisition/library_views/library_entry_views.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/ascii.hpp"
#include "core/fatal.hpp"
#include "core/time.hpp"

namespace telvo::acquisition {
namespace {

constexpr std::int64_t kBurstGapMs = 120'000;

bool is_zip_relative_path(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = leaf.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = leaf.substr(dot + 1);
  return core::ascii_iequals(ext, "zip");
}

const std::string* row_product_id_text(const json::Value& row) {
  if (!row.is_object()) return nullptr;
  const json::Value* product = row.as_object().find("product");
  if (product == nullptr || !product->is_object()) return nullptr;
  const json::Value* id = product->as_object().find("productId");
  return id != nullptr && id->is_string() ? &id->as_string() : nullptr;
}

}  // namespace

StorageCounts storage_counts(std::span<const bdl_store::LibraryCopyView* const> copies,
                             std::span<const CopyPresence> states) {
  // The state words, held once so that key rows can point at them.
  static constexpr std::array<std::string_view, 6> kStates{"cloud_only", "unreadable", "changed",
                                                           "present",    "partial",    "missing"};
  StorageCounts out;
  const std::uint64_t n = copies.size();
  out.stored = n;
  for (const CopyPresence state : states) {
    switch (state) {
      case CopyPresence::present: ++out.present; break;
      case CopyPresence::missing: ++out.missing; break;
      case CopyPresence::changed: ++out.changed; break;
      case CopyPresence::unreadable: ++out.unreadable; break;
    }
  }
  out.state = n == 0                 ? &kStates[0]
              : out.unreadable > 0   ? &kStates[1]
              : out.changed > 0      ? &kStates[2]
              : out.present == n     ? &kStates[3]
              : out.present > 0      ? &kStates[4]
                                     : &kStates[5];
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const bdl_store::LibraryCopyView* row = copies[i];
    if (row->superseded) ++out.superseded;
    if (row->role == bdl_store::CopyRole::GeneratedVpm && !row->superseded && states[i] == CopyPresence::present) {
      ++out.current_generated;
    }
    if (!row->expanded && is_zip_relative_path(row->relative_path())) ++out.unexpanded;
  }
  return out;
}

json::Value storage_summary(std::span<const bdl_store::LibraryCopyView* const> copies,
                            std::span<const CopyPresence> states) {
  const StorageCounts counts = storage_counts(copies, states);
  json::Object summary;
  summary.set("state", *counts.state);
  summary.set("storedCopies", counts.stored);
  summary.set("presentCopies", counts.present);
  summary.set("missingCopies", counts.missing);
  summary.set("changedCopies", counts.changed);
  summary.set("unreadableCopies", counts.unreadable);
  summary.set("supersededGeneratedCopies", counts.superseded);
  summary.set("currentGeneratedCopies", counts.current_generated);
  summary.set("productionQualification", "not_evaluated");
  if (counts.unexpanded > 0) summary.set("unexpandedArchives", counts.unexpanded);
  return json::Value(std::move(summary));
}

namespace {

// Row objects as the product dates read and write them.
struct JsonDates {
  static const std::string* product_id(const json::Value& row) { return row_product_id_text(row); }
  static const std::string* added_at(const json::Value& row) {
    const json::Value* added = row.as_object().find("addedAt");
    return added != nullptr && added->is_string() ? &added->as_string() : nullptr;
  }
  static void ordered(json::Value& row, const std::string& at) {
    row.as_object().set("purchasedAt", at);
    row.as_object().set("addedAt", at);
  }
  static void not_ordered(json::Value& row) { row.as_object().set("purchasedAt", nullptr); }
  static void clear_added(json::Value& row) { row.as_object().set("addedAt", nullptr); }
};

// Key rows: the texts they point at outlive them (first-seen texts, order times).
struct KeyRowDates {
  static const std::string_view* product_id(const LibraryKeyRow& row) { return row.text(RowText::product_id); }
  static const std::string_view* added_at(const LibraryKeyRow& row) { return row.text(RowText::added_at); }
  static void ordered(LibraryKeyRow& row, const std::string_view& at) {
    row.purchased_written = true;
    row.purchased_at = &at;
    row.added = LibraryKeyRow::Added::ordered;
  }
  static void not_ordered(LibraryKeyRow& row) {
    row.purchased_written = true;
    row.purchased_at = nullptr;
  }
  static void clear_added(LibraryKeyRow& row) { row.added = LibraryKeyRow::Added::none; }
};

// A later row of the same id replaces its key, or takes it away.
void record_added_key(AddedAtSortKeys& keys, std::string_view id, std::optional<std::int64_t> ms) {
  if (ms) {
    keys.insert_or_assign(std::string(id), *ms);
  } else if (const auto found = keys.find(id); found != keys.end()) {
    keys.erase(found);
  }
}
void record_added_key(AddedAtKeyViews& keys, std::string_view id, std::optional<std::int64_t> ms) {
  keys.record(id, ms);
}
void finish_added_keys(AddedAtSortKeys&) {}
void finish_added_keys(AddedAtKeyViews& keys) { keys.finish(); }

template <typename Keys, typename Dates, typename Rows, typename Text, typename OrderedAt>
Keys product_dates(Rows& rows, std::span<const Text* const> first_seen, const OrderedAt& ordered_at,
                              SortKeys sort_keys) {
  const bool with_keys = sort_keys == SortKeys::wanted;
  TELVO_CHECK(first_seen.size() == rows.size(), "a first-seen text for each row");
  // Each row's first-seen time, parsed once; the bursts are kept by row position.
  std::vector<std::optional<std::int64_t>> seen_at(rows.size());
  std::vector<std::pair<std::int64_t, std::size_t>> seen;  // (first seen, row position)
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (first_seen[r] == nullptr || Dates::product_id(rows[r]) == nullptr) continue;
    seen_at[r] = core::parse_utc_timestamp_ms(*first_seen[r]);
    if (seen_at[r]) seen.emplace_back(*seen_at[r], r);
  }
  // Import bursts: first-seen times cut where the gap exceeds two minutes. A row's burst end is
  // none in the first burst.
  std::ranges::sort(seen);
  std::vector<std::optional<std::int64_t>> burst_end(rows.size());
  std::size_t start = 0;
  bool first_burst = true;
  for (std::size_t i = 0; i <= seen.size(); ++i) {
    const bool cut = i == seen.size() || (i > start && seen[i].first - seen[i - 1].first > kBurstGapMs);
    if (!cut) continue;
    for (std::size_t j = start; j < i; ++j) {
      if (!first_burst) burst_end[seen[j].second] = seen[i - 1].first;
    }
    first_burst = false;
    start = i;
  }

  Keys keys;
  if (with_keys) keys.reserve(seen.size());
  const auto record_key = [&](std::string_view id, std::optional<std::int64_t> ms) {
    if (with_keys) record_added_key(keys, id, ms);
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto& row = rows[r];
    const auto* id = Dates::product_id(row);
    if (id == nullptr) continue;
    // The keys are written before the row: writing the row's dates may replace the id's text.
    // Few libraries hold order times: an empty table is not searched.
    const auto ordered = ordered_at.empty() ? ordered_at.end() : ordered_at.find(*id);
    if (ordered != ordered_at.end()) {
      record_key(*id, core::parse_utc_timestamp_ms(ordered->second));
      Dates::ordered(row, ordered->second);
      continue;
    }
    std::optional<std::int64_t> own;
    if (const auto* added = Dates::added_at(row)) own = core::parse_utc_timestamp_ms(*added);
    const std::optional<std::int64_t>& seen_ms = seen_at[r];
    // Its own time when before first seen, else the end of a later burst, else none.
    const std::optional<std::int64_t> key = own && (!seen_ms || *own < *seen_ms) ? own : burst_end[r];
    record_key(*id, key);
    Dates::not_ordered(row);
    if (!key) Dates::clear_added(row);
  }
  finish_added_keys(keys);
  return keys;
}

}  // namespace

AddedAtSortKeys apply_product_dates(json::Array& rows, std::span<const std::string* const> first_seen,
                                    const std::unordered_map<std::string, std::string>& ordered_at, SortKeys sort_keys) {
  return product_dates<AddedAtSortKeys, JsonDates>(rows, first_seen, ordered_at, sort_keys);
}

AddedAtKeyViews apply_product_dates(LibraryKeyRows& rows, std::span<const std::string_view* const> first_seen,
                                    const core::TextMap<std::string_view>& ordered_at, SortKeys sort_keys) {
  return product_dates<AddedAtKeyViews, KeyRowDates>(rows, first_seen, ordered_at, sort_keys);
}

}  // namespace telvo::acquisition
