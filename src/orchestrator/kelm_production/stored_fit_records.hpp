// The fit documents beside the run: a saved fit in the store's "fits" folder, the post-assembly
// baseline (.telvo/kelm-fit-baseline.json) and the editor's change report
// (.telvo/bridge/kelm-fit-changes.json) in the work project. The baseline and change report skip
// unknown top-level keys; every other fit record refuses them.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"

namespace telvo::orchestrator {

struct StoredFit {
  std::string schema_version;
  std::string fit_id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  FitIdentity garment;
  FitIdentity avatar;
  std::vector<FitObject> objects;
  friend bool operator==(const StoredFit&, const StoredFit&) = default;
};
TELVO_JSON_DECLARE_RECORD(StoredFit);

struct BaselineGarment {
  std::string source_id;
  std::string owner_key;
  std::vector<FitObject> objects;
  friend bool operator==(const BaselineGarment&, const BaselineGarment&) = default;
};
TELVO_JSON_DECLARE_RECORD(BaselineGarment);

struct FitBaseline {
  std::string schema_version;
  std::string run_id;
  std::vector<BaselineGarment> garments;
  friend bool operator==(const FitBaseline&, const FitBaseline&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitBaseline);

struct FitChangesFile {
  std::string schema_version;
  std::string run_id;
  std::string written_at;
  std::vector<GarmentFitChanges> fit_changes;
  friend bool operator==(const FitChangesFile&, const FitChangesFile&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitChangesFile);

// Whole documents from a file's bytes: the record, then only whitespace.
Result<StoredFit, json::ReadError> deserialize_stored_fit(std::string_view bytes);
Result<FitBaseline, json::ReadError> deserialize_fit_baseline(std::string_view bytes);
Result<FitChangesFile, json::ReadError> deserialize_fit_changes_file(std::string_view bytes);

}  // namespace telvo::orchestrator
