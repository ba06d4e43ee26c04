#include "acquisition/records/library_query_records.hpp"

#include <utility>

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(Vn3Filter, "Vn3Filter", refuse_unknown,
                  field<&R::state>("state"),
                  field<&R::items>("items").defaulted(),
                  field<&R::include_contact>("includeContact").defaulted())

TELVO_JSON_RECORD(LibraryQuery, "Query", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::sort>("sort"),
                  field<&R::vn3>("vn3").with<json::ReadBy<&deserialize_vn3_filter>>(),
                  field<&R::use>("use"),
                  field<&R::use_mode>("useMode"),
                  field<&R::source>("source").defaulted(),
                  field<&R::state>("state").defaulted(),
                  field<&R::text>("text").defaulted(),
                  field<&R::availability_status>("availabilityStatus"),
                  field<&R::source_category>("sourceCategory"),
                  field<&R::description_links_to>("descriptionLinksTo"),
                  field<&R::limit>("limit").defaulted().usize(),
                  field<&R::offset>("offset").defaulted().usize())

Result<LibraryQuery, json::ReadError> deserialize_library_query(json::Value value) {
  return json::from_value<LibraryQuery>(std::move(value));
}

Result<Vn3Filter, json::ReadError> deserialize_vn3_filter(json::Value value) {
  return json::from_value<Vn3Filter>(std::move(value));
}

Result<std::optional<Vn3Filter>, json::ReadError> deserialize_optional_vn3_filter(json::Value value) {
  if (value.is_null()) return std::optional<Vn3Filter>();
  TELVO_TRY(Vn3Filter filter, deserialize_vn3_filter(std::move(value)));
  return std::optional<Vn3Filter>(std::move(filter));
}

json::Value string_set_to_json_array(const core::SortedTextSet& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(text);
  return json::Value(std::move(out));
}

}  // namespace telvo::acquisition
