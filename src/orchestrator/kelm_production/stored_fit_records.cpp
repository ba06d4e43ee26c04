#include "orchestrator/kelm_production/stored_fit_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(StoredFit, "StoredFit", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::fit_id>("fitId"),
                  field<&R::name>("name"),
                  field<&R::created_at>("createdAt"),
                  field<&R::updated_at>("updatedAt"),
                  field<&R::garment>("garment"),
                  field<&R::avatar>("avatar"),
                  field<&R::objects>("objects"))

TELVO_JSON_RECORD(BaselineGarment, "BaselineGarment", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::owner_key>("ownerKey"),
                  field<&R::objects>("objects").defaulted())

TELVO_JSON_RECORD(FitBaseline, "FitBaseline", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::run_id>("runId"),
                  field<&R::garments>("garments").defaulted())

TELVO_JSON_RECORD(FitChangesFile, "FitChangesFile", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::run_id>("runId"),
                  field<&R::written_at>("writtenAt"),
                  field<&R::fit_changes>("fitChanges").defaulted())

Result<StoredFit, json::ReadError> deserialize_stored_fit(std::string_view bytes) {
  return json::from_slice<StoredFit>(bytes);
}

Result<FitBaseline, json::ReadError> deserialize_fit_baseline(std::string_view bytes) {
  return json::from_slice<FitBaseline>(bytes);
}

Result<FitChangesFile, json::ReadError> deserialize_fit_changes_file(std::string_view bytes) {
  return json::from_slice<FitChangesFile>(bytes);
}

}  // namespace telvo::orchestrator
