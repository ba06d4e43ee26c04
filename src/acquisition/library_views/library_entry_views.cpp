#include "acquisition/library_views/library_entry_views.hpp"

#include <algorithm>
#include <vector>

#include "core/ascii.hpp"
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

CopyPresence state_of(const CopyPresenceMap& presence, const bdl_store::LibraryCopyRow& row) {
  const auto found = presence.find(row.copy.copy_id);
  return found == presence.end() ? CopyPresence::unreadable : found->second;
}

const std::string* row_product_id_text(const json::Value& row) {
  if (!row.is_object()) return nullptr;
  const json::Value* product = row.as_object().find("product");
  if (product == nullptr || !product->is_object()) return nullptr;
  const json::Value* id = product->as_object().find("productId");
  return id != nullptr && id->is_string() ? &id->as_string() : nullptr;
}

}  // namespace

std::vector<const bdl_store::LibraryCopyRow*> copy_row_pointers(std::span<const bdl_store::LibraryCopyRow> rows) {
  std::vector<const bdl_store::LibraryCopyRow*> pointers;
  pointers.reserve(rows.size());
  for (const auto& row : rows) pointers.push_back(&row);
  return pointers;
}

std::uint64_t count_copies_in_state(std::span<const bdl_store::LibraryCopyRow* const> copies,
                                    const CopyPresenceMap& presence, CopyPresence state) {
  return static_cast<std::uint64_t>(std::ranges::count_if(
      copies, [&](const bdl_store::LibraryCopyRow* row) { return state_of(presence, *row) == state; }));
}

std::uint64_t count_copies_in_state(std::span<const bdl_store::LibraryCopyRow> copies,
                                    const CopyPresenceMap& presence, CopyPresence state) {
  return count_copies_in_state(copy_row_pointers(copies), presence, state);
}

json::Value storage_summary(std::span<const bdl_store::LibraryCopyRow> copies,
                            const CopyPresenceMap& presence) {
  return storage_summary(copy_row_pointers(copies), presence);
}

json::Value storage_summary(std::span<const bdl_store::LibraryCopyRow* const> copies,
                            const CopyPresenceMap& presence) {
  const std::uint64_t n = copies.size();
  const std::uint64_t present = count_copies_in_state(copies, presence, CopyPresence::present);
  const std::uint64_t missing = count_copies_in_state(copies, presence, CopyPresence::missing);
  const std::uint64_t changed = count_copies_in_state(copies, presence, CopyPresence::changed);
  const std::uint64_t unreadable = count_copies_in_state(copies, presence, CopyPresence::unreadable);
  std::string_view state = n == 0             ? "cloud_only"
                           : unreadable > 0   ? "unreadable"
                           : changed > 0      ? "changed"
                           : present == n     ? "present"
                           : present > 0      ? "partial"
                                              : "missing";
  std::uint64_t superseded = 0;
  std::uint64_t current_generated = 0;
  std::uint64_t unexpanded = 0;
  for (const bdl_store::LibraryCopyRow* row : copies) {
    if (row->superseded) ++superseded;
    if (row->copy.role == bdl_store::CopyRole::GeneratedVpm && !row->superseded &&
        state_of(presence, *row) == CopyPresence::present) {
      ++current_generated;
    }
    if (is_zip_relative_path(row->copy.relative_path) && row->expansion_state != "expanded") ++unexpanded;
  }
  json::Object summary;
  summary.set("state", state);
  summary.set("storedCopies", n);
  summary.set("presentCopies", present);
  summary.set("missingCopies", missing);
  summary.set("changedCopies", changed);
  summary.set("unreadableCopies", unreadable);
  summary.set("supersededGeneratedCopies", superseded);
  summary.set("currentGeneratedCopies", current_generated);
  summary.set("productionQualification", "not_evaluated");
  if (unexpanded > 0) summary.set("unexpandedArchives", unexpanded);
  return json::Value(std::move(summary));
}

std::unordered_map<std::string, std::int64_t> apply_product_dates(
    json::Array& rows, const std::unordered_map<std::string, std::optional<std::string>>& first_seen,
    const std::unordered_map<std::string, std::string>& ordered_at) {
  auto first_seen_ms = [&](const std::string& product) -> std::optional<std::int64_t> {
    const auto found = first_seen.find(product);
    if (found == first_seen.end() || !found->second) return std::nullopt;
    return core::parse_utc_timestamp_ms(*found->second);
  };

  // Import bursts: first-seen times cut where the gap exceeds two minutes.
  std::vector<std::pair<std::int64_t, std::string>> seen;
  for (const auto& row : rows) {
    const std::string* id = row_product_id_text(row);
    if (id == nullptr) continue;
    if (auto ms = first_seen_ms(*id)) seen.emplace_back(*ms, *id);
  }
  std::ranges::sort(seen);
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  std::unordered_map<std::string, std::optional<std::int64_t>> burst_end;  // none: first burst
  std::size_t start = 0;
  bool first_burst = true;
  for (std::size_t i = 0; i <= seen.size(); ++i) {
    const bool cut = i == seen.size() || (i > start && seen[i].first - seen[i - 1].first > kBurstGapMs);
    if (!cut) continue;
    for (std::size_t j = start; j < i; ++j) {
      burst_end.insert_or_assign(seen[j].second, first_burst ? std::nullopt
                                                             : std::optional(seen[i - 1].first));
    }
    first_burst = false;
    start = i;
  }

  std::unordered_map<std::string, std::int64_t> keys;
  for (auto& row : rows) {
    const std::string* id_text = row_product_id_text(row);
    if (id_text == nullptr) continue;
    const std::string id = *id_text;
    auto& object = row.as_object();
    const auto ordered = ordered_at.find(id);
    if (ordered != ordered_at.end()) {
      object.set("purchasedAt", ordered->second);
      object.set("addedAt", ordered->second);
      if (auto ms = core::parse_utc_timestamp_ms(ordered->second)) {
        keys.insert_or_assign(id, *ms);
      } else {
        keys.erase(id);
      }
      continue;
    }
    object.set("purchasedAt", nullptr);
    std::optional<std::int64_t> own;
    if (const json::Value* added = object.find("addedAt"); added != nullptr && added->is_string()) {
      own = core::parse_utc_timestamp_ms(added->as_string());
    }
    const std::optional<std::int64_t> seen_ms = first_seen_ms(id);
    if (own && (!seen_ms || *own < *seen_ms)) {
      keys.insert_or_assign(id, *own);
      continue;
    }
    const auto burst = burst_end.find(id);
    if (burst != burst_end.end() && burst->second) {
      keys.insert_or_assign(id, *burst->second);
      continue;
    }
    object.set("addedAt", nullptr);
    keys.erase(id);
  }
  return keys;
}

}  // namespace telvo::acquisition
