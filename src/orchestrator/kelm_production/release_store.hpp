// The read side of a run's release data in the Kelm production store: where a run's release
// record lives (<store>/releases/<runId>.json), loading it (a fresh empty record when the run
// has none), and the release state that answers the releaseState query and the share image
// export (turntable and whether it is current, the newest uploads and local tests, the store's
// upload eligibility, and whether Unity holds the work project).
//
// Any thread; the store is read only.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_access.hpp"
#include "orchestrator/kelm_production/release_records.hpp"

namespace telvo::orchestrator {

// run_invalid "Invalid production run identity." unless the id is 1 to 100 ASCII letters,
// digits and "-".
Result<void, core::AppErrorV1> check_production_run_id(std::string_view run_id);

// <store>/releases/<runId>.json; store_failed when "releases" is a link (kelm_store_folder).
Result<std::filesystem::path, core::AppErrorV1> release_record_path(const std::filesystem::path& store,
                                                                     std::string_view run_id);

// store_failed when the file cannot be read or parsed; release_invalid "The release record
// belongs to another run." when its version or run id differ.
Result<ReleaseRecord, core::AppErrorV1> load_release_record(const std::filesystem::path& store,
                                                            std::string_view run_id);

// Whether Unity holds the work project at the root (the production adapter's answer).
using WorkProjectOpenProbe = std::function<bool(const std::filesystem::path& project_root)>;

// The ReleaseState object: schemaVersion, runId, turntable (null or frames, size, bakedAt,
// current), the newest ten uploads and local tests (newest first), uploadEligibility (null
// unless the store's file is sound) and editorOpen. Errors of loading the run or the record
// pass through.
Result<json::Value, core::AppErrorV1> build_release_state(KelmProductionAccess& access,
                                                          const WorkProjectOpenProbe& is_work_project_open,
                                                          std::string_view run_id);

}  // namespace telvo::orchestrator
