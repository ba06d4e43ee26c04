// Executing an accepted removal: the task body that judges and deletes each planned file, the
// status document of a removal, and the resolution of a removal that an earlier process left
// unfinished ("unconfirmed").
//
// A file is hashed without the copy-writes lock (stamped before and after); under the lock its
// record and disk state are checked again and the stamp must be unchanged before it is deleted.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/library_views/removal_planning.hpp"
#include "acquisition/warehouse/warehouse_download_adopt.hpp"
#include "core/json_value.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::acquisition {

struct RemovalTaskInput {
  std::string task_id;  // the error's correlation id
  std::filesystem::path managed_root;
  std::vector<PlannedFile> files;
  std::shared_ptr<bdl_store::BdlStore> library;
  LibraryMaintenanceLocks* locks = nullptr;
  // Tests only: runs after a file was hashed, before the lock is taken.
  std::function<void(const PlannedFile&)> after_hash;
};

// {operation, effectiveCount, failedCount}; "telvo.library.removal_failed" when every file
// failed; nothing when stopped.
WarehouseTaskOutcome run_removal_task(const RemovalTaskInput& input, WarehouseTaskContext& task);

// The body for the runtime; the task id comes from the handle.
orchestrator::TaskBody removal_task_body(RemovalTaskInput input);

// One {copyId, entryId, fileName, phase, errorCode} per planned file.
json::Array collect_removal_file_status(std::span<const PlannedFile> files,
                                        std::span<const orchestrator::TaskEvent> events,
                                        std::uint64_t task_revision,
                                        const json::Value* inspection_result);

// The RemovalStatusDocument, or "store_failed".
Result<json::Value, std::string> build_removal_status(const LibraryMaintenanceContext& context,
                                                      std::string_view task_id,
                                                      const RemovalPlan& plan);

// Codes: "store_failed", "removal_not_found", "inspection_not_required", "removal_conflict".
Result<json::Value, std::string> resolve_removal_inspection(const LibraryMaintenanceContext& context,
                                                            std::string_view removal_id,
                                                            std::uint64_t observed_revision);

}  // namespace telvo::acquisition
