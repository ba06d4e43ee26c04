// What the library's maintenance operations (removals, reconciliation, the views that read
// proofs) run with, shared by reference for the life of the process: the warehouse root, the
// stores, and the two locks. Lock order: the copy-writes lock first, then the library checks
// lock, then the stores' own locks.
//
// - copy writes: held while stored copies are placed, replaced, deleted or proven.
// - library checks: the proof map (copy id -> newest Proof) of the reconciliation.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "acquisition/common/copy_writes_lock.hpp"
#include "acquisition/library_views/library_checks.hpp"
#include "acquisition/library_views/removal_references.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {
class SqliteTaskStore;
class TaskRuntime;
}  // namespace telvo::orchestrator
namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

// Poisoned: "copy writes poisoned" / "library checks poisoned".
inline constexpr const char* kLibraryChecksLockName = "library checks";

// Shared with the library download service (its copy-writes lock is the same object); the
// maintenance context refers to them.
struct LibraryMaintenanceLocks {
  LibraryMaintenanceLocks() = default;
  explicit LibraryMaintenanceLocks(std::shared_ptr<CopyWritesLock> writes) : copy_writes(std::move(writes)) {}
  CopyWritesHandle copy_writes;
  LibraryChecks library_checks{kLibraryChecksLockName};
  // Reads the proofs of earlier processes (load_reconcile_proofs); set by the host. Readers of
  // the proof map call ensure_reconcile_proofs_loaded first, so that start-up never pays for
  // the history of reconciliations.
  std::function<Result<ProofMap, std::string>()> proof_loader;
  std::mutex proof_loading;
  bool proofs_loaded = false;  // under proof_loading
};

// Whether an unfinished library download works on one of the copies or products: busy, not
// busy, or a code text ("store_failed", "batch_not_found"). Provided by the download service.
enum class DownloadBusy : std::uint8_t { busy, not_busy };
using ActiveDownloadsCheck = std::function<Result<DownloadBusy, std::string>(
    std::span<const std::string> copy_ids, std::span<const std::string> product_ids)>;

struct LibraryMaintenanceContext {
  std::filesystem::path warehouse_root;
  std::shared_ptr<orchestrator::SqliteTaskStore> task_store;
  std::shared_ptr<orchestrator::TaskRuntime> task_runtime;
  std::shared_ptr<bdl_store::BdlStore> library;
  LibraryMaintenanceLocks* locks = nullptr;  // the download service's
  ActiveDownloadsCheck downloads_touch_removal;
  // Drafts and recipes that removals check for references.
  RemovalReferenceSources references;
};

}  // namespace telvo::acquisition
