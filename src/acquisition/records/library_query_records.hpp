// The parameters of the library query route: a LibraryQuery (reading name "Query") with its
// optional VN3 terms filter. Unknown keys are refused; absent fields take the defaults below.
// The reader bounds no value: the route refuses a null `use`, `useMode`, `sort`, `vn3`,
// `availabilityStatus` or `descriptionLinksTo` before reading, and checks `limit`, `offset` and
// `text` afterwards. The cards and metadata the route writes are the library database's records
// (bdl_store::WarehouseEntryCard, WarehouseEntryDetail, LibraryEntryMetadata).
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/text_keyed.hpp"

namespace telvo::acquisition {

// The default of `source` and `state`.
inline constexpr std::string_view kQueryAll = "all";
inline std::string default_query_all() { return std::string(kQueryAll); }

struct Vn3Filter {
  std::optional<std::string> state;
  std::vector<std::string> items;  // absent: empty
  bool include_contact = false;    // absent: false
  friend bool operator==(const Vn3Filter&, const Vn3Filter&) = default;
};
TELVO_JSON_DECLARE_RECORD(Vn3Filter);

struct LibraryQuery {
  std::string schema_version;
  std::optional<std::string> sort;
  std::optional<Vn3Filter> vn3;
  std::optional<std::string> use;
  std::optional<std::string> use_mode;
  std::string source = default_query_all();
  std::string state = default_query_all();
  std::string text;
  std::optional<std::string> availability_status;
  std::optional<std::string> source_category;
  std::optional<std::string> description_links_to;
  std::uint64_t limit = 50;
  std::uint64_t offset = 0;
  friend bool operator==(const LibraryQuery&, const LibraryQuery&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryQuery);

Result<LibraryQuery, json::ReadError> deserialize_library_query(json::Value value);
// The query's `vn3` is read with deserialize_vn3_filter; null gives none (the optional form).
Result<Vn3Filter, json::ReadError> deserialize_vn3_filter(json::Value value);
Result<std::optional<Vn3Filter>, json::ReadError> deserialize_optional_vn3_filter(json::Value value);

// An array of the texts in ascending order, each once: the result's `sourceCategories`.
json::Value string_set_to_json_array(const core::SortedTextSet& texts);

}  // namespace telvo::acquisition
