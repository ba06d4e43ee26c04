#include "acquisition/library_views/library_query.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "acquisition/library_views/library_entry_views.hpp"
#include "acquisition/library_views/library_query_filters.hpp"
#include "acquisition/library_views/library_query_rows.hpp"
#include "acquisition/records/library_query_records.hpp"
#include "acquisition/library_views/library_terms_views.hpp"
#include "acquisition/terms/vn3_documents.hpp"
#include "bdl_store/booth_product_key.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/ascii.hpp"
#include "core/fatal.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"

namespace telvo::acquisition {
namespace {

const std::string kInvalidParams = "invalid_params";
const std::string kQueryStoreFailed = "store_failed";

constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << 53) - 1;

bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, value) != words.end();
}

bool valid_vn3_filter(const Vn3Filter& filter) {
  if (filter.state && !one_of(*filter.state, {"no_vn3", "unread", "unreadable", "readable"})) return false;
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVW";
  for (std::size_t i = 0; i < filter.items.size(); ++i) {
    const std::string& item = filter.items[i];
    if (item.size() != 1 || kLetters.find(item[0]) == std::string_view::npos) return false;
    if (std::find(filter.items.begin(), filter.items.begin() + static_cast<std::ptrdiff_t>(i), item) !=
        filter.items.begin() + static_cast<std::ptrdiff_t>(i)) {
      return false;
    }
  }
  return true;
}

bool valid_query(const LibraryQuery& query) {
  const std::string& version = query.schema_version;
  if (!one_of(version, {"0.1", "0.2", "0.3"})) return false;
  if (version != "0.2" && (query.use || query.use_mode)) return false;
  if (version != "0.3" && (query.sort || query.vn3)) return false;
  if (query.sort && !is_library_sort_name(*query.sort)) return false;
  if (query.vn3 && !valid_vn3_filter(*query.vn3)) return false;
  if (query.use && !is_known_preset_id(*query.use)) return false;
  if (query.use_mode && (!query.use || !one_of(*query.use_mode, {"all", "available"}))) return false;
  if (!one_of(query.source, {"all", "bought", "gifts", "free_downloads", "imported", "local"})) return false;
  if (!one_of(query.state, {"all", "missing", "attention", "downloaded", "cloud_only", "in_progress"})) return false;
  if (query.limit < 1 || query.limit > 200 || query.offset > kMaxOffset) return false;
  if (core::count_code_points(query.text) > 1000) return false;
  if (query.source_category) {
    const std::size_t n = core::count_code_points(*query.source_category);
    if (n < 1 || n > 200) return false;
  }
  if (query.description_links_to) {
    if (!bdl_store::is_booth_product_key(*query.description_links_to)) return false;
  }
  if (query.availability_status && !one_of(*query.availability_status, {"available", "unavailable", "unknown"})) {
    return false;
  }
  return true;
}

struct ReadQuery {
  LibraryQuery query;
  std::optional<json::Value> raw_category;  // none: the member was missing
};

Result<ReadQuery, std::string> read_query(json::Value params) {
  ReadQuery out;
  if (params.is_object()) {
    json::Object& members = params.as_object();
    for (std::string_view key : {"use", "useMode", "sort", "vn3", "availabilityStatus", "descriptionLinksTo"}) {
      const json::Value* value = members.find(key);
      if (value != nullptr && value->is_null()) return unexpected(kInvalidParams);
    }
    if (const json::Value* category = members.find("sourceCategory")) {
      out.raw_category = *category;
      if (category->is_null()) members.remove("sourceCategory");
    }
    // A null VN3 state counts as absent.
    if (json::Value* vn3 = members.find("vn3"); vn3 != nullptr && vn3->is_object()) {
      const json::Value* state = vn3->as_object().find("state");
      if (state != nullptr && state->is_null()) vn3->as_object().remove("state");
    }
  } else if (!params.is_array()) {
    return unexpected(kInvalidParams);
  }
  auto query = deserialize_library_query(std::move(params));
  if (!query || !valid_query(*query)) return unexpected(kInvalidParams);
  out.query = std::move(*query);
  return out;
}

json::Array page_of(json::Array& rows, std::uint64_t offset, std::uint64_t limit) {
  json::Array page;
  if (offset >= rows.size()) return page;
  const auto first = rows.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto last = first + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, rows.size() - offset));
  page.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  return page;
}

// Cut the page; the facet, the total and the order are those of all rows that pass.
template <typename Rows>
struct FilteredRows {
  Rows rows;
  core::SortedTextSet categories;
  std::optional<json::Value> vn3_counts;
};

// The main filter (step 8).
template <typename Rows>
void keep_passing_rows(Rows& rows, const LibraryQuery& query, const LinkingProducts& linking_products) {
  const std::string lower_text = core::to_full_lower_case(query.text);
  const auto* linking = query.description_links_to ? &linking_products : nullptr;
  std::erase_if(rows, [&](const auto& row) {
    return !row_passes_query_filters(row, query.source, query.state, query.availability_status, lower_text, linking);
  });
}

// The category facet, then the category filter and the order (steps 11 to 13).
template <typename Rows, typename AddedAt>
FilteredRows<Rows> facet_and_sort(const ReadQuery& read, Rows rows, const AddedAt& added_at,
                                  std::optional<json::Value> vn3_counts) {
  FilteredRows<Rows> out;
  out.vn3_counts = std::move(vn3_counts);
  if constexpr (std::is_same_v<Rows, json::Array>) {
    out.categories = collect_source_categories(rows);
  } else {
    out.categories = collect_key_row_categories(rows);
  }
  if (read.raw_category) {
    std::erase_if(rows, [&](const auto& row) { return !row_category_matches(row, *read.raw_category); });
  }
  if (read.query.sort) {
    if constexpr (std::is_same_v<Rows, json::Array>) {
      sort_library_rows(rows, *read.query.sort, added_at);
    } else {
      // The page needs the rows up to its end in order, no more.
      const std::uint64_t end = std::min<std::uint64_t>(read.query.offset + read.query.limit, rows.size());
      sort_first_library_rows(rows, *read.query.sort, added_at, static_cast<std::size_t>(end));
    }
  }
  out.rows = std::move(rows);
  return out;
}

Result<FilteredRows<json::Array>, std::string> filter_and_sort(const LibraryQuerySources& sources,
                                                               const ReadQuery& read, json::Array rows,
                                                               const AddedAtSortKeys& added_at,
                                                               const LinkingProducts& linking_products) {
  const LibraryQuery& query = read.query;
  keep_passing_rows(rows, query, linking_products);

  std::unique_ptr<TermsEvaluator> stand_in;
  TermsEvaluator* terms = sources.terms;
  if (terms == nullptr && (query.use || query.vn3)) {
    stand_in = stored_terms_stand_in(*sources.library);
    terms = stand_in.get();
  }
  if (query.use) {
    TELVO_TRY_VOID(apply_use_states(*terms, rows, *query.use));
    if (query.use_mode.value_or("available") == "available") {
      std::erase_if(rows, [](const json::Value& row) {
        const json::Value* use = row.get("use");
        const json::Value* status = use == nullptr ? nullptr : use->get("status");
        return status == nullptr || !status->is_string() ||
               (status->as_string() != "allowed" && status->as_string() != "conditional");
      });
    }
  }
  std::optional<json::Value> vn3_counts;
  if (query.vn3) {
    TELVO_TRY(json::Value summary, apply_vn3_states(*terms, rows, *query.vn3, read.raw_category));
    vn3_counts = std::move(summary);
    std::erase_if(rows, [&](const json::Value& row) { return !vn3_filter_accepts(row, *query.vn3); });
  }
  return facet_and_sort(read, std::move(rows), added_at, std::move(vn3_counts));
}

json::Value result_of(const LibraryQuery& query, std::size_t total, const core::SortedTextSet& categories,
                      json::Array page, std::optional<json::Value> vn3_counts) {
  json::Object result;
  result.set("schemaVersion", query.schema_version);
  result.set("total", static_cast<std::uint64_t>(total));
  result.set("offset", query.offset);
  result.set("limit", query.limit);
  result.set("sourceCategories", string_set_to_json_array(categories));
  result.set("items", json::Value(std::move(page)));
  if (vn3_counts) result.set("vn3Counts", std::move(*vn3_counts));
  return json::Value(std::move(result));
}

// The added-at sort keys are made for the orders by the added time alone.
SortKeys added_at_sort_keys(const LibraryQuery& query) {
  const bool by_added = query.sort == "added_asc" || query.sort == "added_desc";
  return by_added ? SortKeys::wanted : SortKeys::not_wanted;
}

// The key rows carry storage summaries only when a test or the sort order reads them from every row.
KeyRowStorage key_row_storage(const LibraryQuery& query) {
  const bool state_reads_presence = query.state == "downloaded" || query.state == "missing" ||
                                    query.state == "attention";
  return state_reads_presence || query.sort == "size_desc" ? KeyRowStorage::summary : KeyRowStorage::count_only;
}

Result<json::Value, std::string> answer_from_all_rows(const LibraryQuerySources& sources, const ReadQuery& read) {
  const LibraryQuery& query = read.query;
  const bool with_dates = query.schema_version == "0.3";
  TELVO_TRY(LibraryRows built, build_library_rows(sources, with_dates, query.description_links_to));
  AddedAtSortKeys added_at;
  if (with_dates) {
    auto ordered_at = bdl_store::list_library_ordered_at(*sources.library);
    if (!ordered_at) return unexpected(kQueryStoreFailed);
    std::vector<const std::string*> first_seen;  // by row
    first_seen.reserve(built.first_seen.size());
    for (const auto& text : built.first_seen) first_seen.push_back(text ? &*text : nullptr);
    added_at = apply_product_dates(built.rows, first_seen, *ordered_at, added_at_sort_keys(query));
  }
  TELVO_TRY(FilteredRows<json::Array> filtered,
            filter_and_sort(sources, read, std::move(built.rows), added_at, built.linking_products));
  json::Array page = page_of(filtered.rows, query.offset, query.limit);
  return result_of(query, filtered.rows.size(), filtered.categories, std::move(page), std::move(filtered.vn3_counts));
}

// One read snapshot of the library for the whole page: the listing and every read after it (the
// entry metadata, the description links, the order times, the rows' catalog summaries) see the
// database as one moment, whatever another connection commits meanwhile. On a read connection of
// its own in WAL mode, where it holds off no writer; the sources' store itself when that is a
// snapshot already (the provider's pages), or without WAL mode.
struct PageSnapshot {
  std::shared_ptr<bdl_store::BdlStore> library;  // held until the page's rows are written
  LibraryQuerySources sources;                   // reading `library`
};

Result<PageSnapshot, std::string> page_snapshot(const LibraryQuerySources& sources) {
  TELVO_CHECK(sources.library != nullptr, "library query without its store");
  auto snapshot = bdl_store::open_read_snapshot(*sources.library);
  if (!snapshot) return unexpected(kQueryStoreFailed);
  PageSnapshot page{std::move(*snapshot), sources};
  page.sources.library = page.library.get();
  return page;
}

}  // namespace

Result<json::Value, std::string> handle_library_query_all_rows(const LibraryQuerySources& sources, json::Value params) {
  TELVO_TRY(ReadQuery read, read_query(std::move(params)));
  TELVO_TRY(const PageSnapshot snapshot, page_snapshot(sources));
  return answer_from_all_rows(snapshot.sources, read);
}

Result<json::Value, std::string> handle_library_query(const LibraryQuerySources& given, json::Value params) {
  TELVO_TRY(ReadQuery read, read_query(std::move(params)));
  TELVO_TRY(const PageSnapshot snapshot, page_snapshot(given));
  const LibraryQuerySources& sources = snapshot.sources;
  const LibraryQuery& query = read.query;
  // The use and VN3 views evaluate terms over whole rows: those queries write every row.
  if (query.use || query.vn3) return answer_from_all_rows(sources, read);
  const bool with_dates = query.schema_version == "0.3";

  TELVO_TRY(LibraryRowPlan plan,
            LibraryRowPlan::gather(sources, with_dates, query.description_links_to, key_row_storage(query)));
  LibraryKeyRows keys = plan.key_rows();
  // The key rows point at the order times: they live as long as the keys.
  std::unordered_map<std::string, std::string> ordered_at;
  core::TextMap<std::string_view> ordered_at_views;
  AddedAtKeyViews added_at;
  if (with_dates) {
    auto listed = bdl_store::list_library_ordered_at(*sources.library);
    if (!listed) return unexpected(kQueryStoreFailed);
    ordered_at = std::move(*listed);
    for (const auto& [product, at] : ordered_at) ordered_at_views.emplace(product, at);
    added_at = apply_product_dates(keys, plan.first_seen(), ordered_at_views, added_at_sort_keys(query));
  }
  keep_passing_rows(keys, query, plan.linking_products());
  FilteredRows<LibraryKeyRows> filtered = facet_and_sort(read, std::move(keys), added_at, std::nullopt);

  // Full rows for the page only; the product dates are those the key rows received.
  const std::size_t total = filtered.rows.size();
  std::vector<std::size_t> page_rows;
  for (std::uint64_t i = query.offset; i < total && i - query.offset < query.limit; ++i) {
    page_rows.push_back(filtered.rows[static_cast<std::size_t>(i)].row_number);
  }
  TELVO_TRY(std::vector<json::Value> full, plan.full_rows(page_rows));
  json::Array page;
  page.reserve(full.size());
  for (std::size_t k = 0; k < full.size(); ++k) {
    const LibraryKeyRow& key = filtered.rows[static_cast<std::size_t>(query.offset) + k];
    json::Value& row = full[k];
    if (key.purchased_written) {
      const std::string_view* added = key.text(RowText::added_at);
      row.as_object().set("purchasedAt", key.purchased_at == nullptr ? json::Value(nullptr) : json::Value(*key.purchased_at));
      row.as_object().set("addedAt", added == nullptr ? json::Value(nullptr) : json::Value(*added));
    }
    page.push_back(std::move(row));
  }
  return result_of(query, total, filtered.categories, std::move(page), std::nullopt);
}

}  // namespace telvo::acquisition
