#include "acquisition/library_views/library_query.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "acquisition/library_views/library_entry_views.hpp"
#include "acquisition/library_views/library_query_filters.hpp"
#include "acquisition/library_views/library_query_rows.hpp"
#include "acquisition/records/library_query_records.hpp"
#include "acquisition/library_views/library_terms_views.hpp"
#include "acquisition/terms/vn3_documents.hpp"
#include "bdl_store/library_evidence.hpp"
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
    constexpr std::string_view prefix = "booth:";
    const std::string& link = *query.description_links_to;
    if (link.size() <= prefix.size() || !link.starts_with(prefix) ||
        !std::ranges::all_of(std::string_view(link).substr(prefix.size()),
                             [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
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
struct FilteredRows {
  json::Array rows;
  std::vector<std::string> categories;
  std::optional<json::Value> vn3_counts;
};

Result<FilteredRows, std::string> filter_and_sort(const LibraryQuerySources& sources, const ReadQuery& read,
                                                   json::Array rows, const AddedAtSortKeys& added_at,
                                                   const std::unordered_set<std::string>& linking_products) {
  const LibraryQuery& query = read.query;
  const std::string lower_text = core::to_full_lower_case(query.text);
  const auto* linking = query.description_links_to ? &linking_products : nullptr;
  std::erase_if(rows, [&](const json::Value& row) {
    return !row_passes_query_filters(row, query.source, query.state, query.availability_status, lower_text, linking);
  });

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
  FilteredRows out;
  if (query.vn3) {
    TELVO_TRY(json::Value summary, apply_vn3_states(*terms, rows, *query.vn3, read.raw_category));
    out.vn3_counts = std::move(summary);
    std::erase_if(rows, [&](const json::Value& row) { return !vn3_filter_accepts(row, *query.vn3); });
  }

  out.categories = collect_source_categories(rows);
  if (read.raw_category) {
    std::erase_if(rows, [&](const json::Value& row) { return !row_category_matches(row, *read.raw_category); });
  }
  if (query.sort) sort_library_rows(rows, *query.sort, added_at);
  out.rows = std::move(rows);
  return out;
}

json::Value result_of(const LibraryQuery& query, const FilteredRows& filtered, json::Array page,
                      std::optional<json::Value> vn3_counts) {
  json::Array category_list;
  for (const auto& category : filtered.categories) category_list.emplace_back(category);
  json::Object result;
  result.set("schemaVersion", query.schema_version);
  result.set("total", static_cast<std::uint64_t>(filtered.rows.size()));
  result.set("offset", query.offset);
  result.set("limit", query.limit);
  result.set("sourceCategories", json::Value(std::move(category_list)));
  result.set("items", json::Value(std::move(page)));
  if (vn3_counts) result.set("vn3Counts", std::move(*vn3_counts));
  return json::Value(std::move(result));
}

// Presence of every copy only when a test or the sort order reads it from every row.
PresenceScope presence_scope(const LibraryQuery& query) {
  const bool state_reads_presence = query.state == "downloaded" || query.state == "missing" ||
                                    query.state == "attention";
  return state_reads_presence || query.sort == "size_desc" ? PresenceScope::every_copy : PresenceScope::page;
}

Result<json::Value, std::string> answer_from_all_rows(const LibraryQuerySources& sources, const ReadQuery& read) {
  const LibraryQuery& query = read.query;
  const bool with_dates = query.schema_version == "0.3";
  TELVO_TRY(LibraryRows built, build_library_rows(sources, with_dates, query.description_links_to));
  AddedAtSortKeys added_at;
  if (with_dates) {
    auto ordered_at = bdl_store::list_library_ordered_at(*sources.library);
    if (!ordered_at) return unexpected(kQueryStoreFailed);
    added_at = apply_product_dates(built.rows, built.first_seen, *ordered_at);
  }
  TELVO_TRY(FilteredRows filtered,
            filter_and_sort(sources, read, std::move(built.rows), added_at, built.linking_products));
  json::Array page = page_of(filtered.rows, query.offset, query.limit);
  std::optional<json::Value> vn3_counts = std::move(filtered.vn3_counts);
  return result_of(query, filtered, std::move(page), std::move(vn3_counts));
}

}  // namespace

Result<json::Value, std::string> handle_library_query_all_rows(const LibraryQuerySources& sources, json::Value params) {
  TELVO_TRY(ReadQuery read, read_query(std::move(params)));
  return answer_from_all_rows(sources, read);
}

Result<json::Value, std::string> handle_library_query(const LibraryQuerySources& sources, json::Value params) {
  TELVO_TRY(ReadQuery read, read_query(std::move(params)));
  const LibraryQuery& query = read.query;
  // The use and VN3 views evaluate terms over whole rows: those queries write every row.
  if (query.use || query.vn3) return answer_from_all_rows(sources, read);
  const bool with_dates = query.schema_version == "0.3";

  TELVO_TRY(LibraryRowPlan plan,
            LibraryRowPlan::gather(sources, with_dates, query.description_links_to, presence_scope(query)));
  json::Array keys = plan.key_rows();
  AddedAtSortKeys added_at;
  if (with_dates) {
    auto ordered_at = bdl_store::list_library_ordered_at(*sources.library);
    if (!ordered_at) return unexpected(kQueryStoreFailed);
    added_at = apply_product_dates(keys, plan.first_seen(), *ordered_at);
  }
  TELVO_TRY(FilteredRows filtered, filter_and_sort(sources, read, std::move(keys), added_at, plan.linking_products()));

  // Full rows for the page only; the product dates are those the key rows received.
  json::Array page;
  const json::Array key_page = page_of(filtered.rows, query.offset, query.limit);
  page.reserve(key_page.size());
  for (const json::Value& key : key_page) {
    json::Value row = plan.full_row(static_cast<std::size_t>(key.get(LibraryRowPlan::kRowNumberMember)->as_unsigned()));
    if (with_dates) {
      if (const json::Value* purchased = key.get("purchasedAt")) {
        row.as_object().set("purchasedAt", *purchased);
        row.as_object().set("addedAt", *key.get("addedAt"));
      }
    }
    page.push_back(std::move(row));
  }
  return result_of(query, filtered, std::move(page), std::nullopt);
}

}  // namespace telvo::acquisition
