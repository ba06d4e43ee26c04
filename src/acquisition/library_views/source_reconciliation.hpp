// Proving imported copies against the content of downloads ("library.reconcileSources").
//
// The task hashes each selected copy and records a Proof (the file's stamp as it was hashed and
// the outcome) in its progress events; the proofs also go into the proof map behind the library
// checks lock, and `load_reconcile_proofs` rebuilds that map from the events at start.
//
// Work goes in groups of copies: under the copy-writes lock the group's records and presence
// are checked, then the lock is released while a pool hashes the files (stamped before and
// after), and the lock is taken once more to re-check the group, record its progress events and
// update the proof map. No lock is held while a file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/records/reconcile_records.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {
struct TaskStoreError;
}

namespace telvo::acquisition {

inline constexpr std::string_view kReconcileCommandKind = "library.reconcileSources";

// The SHA-256 of the stored path text, 64 lower-case hex digits: a stamp's `location`.
std::string stamp_location(std::string_view stored_path);

// The row's file as it is now; none when its metadata cannot be read, when it is not a regular
// file (folder, link, FIFO, socket, device), or when a time of it lies before 1970.
std::optional<Stamp> build_copy_stamp(const bdl_store::LibraryCopyRow& row);
// The same for the copy whose stored path and digest these texts are.
std::optional<Stamp> build_copy_stamp(std::string_view stored_path, std::string_view artifact_sha256);

// Whether the row's warehouse item still holds a copy with the same id, digest, stored path and
// role. A database error: "telvo.library.store_failed" carrying the reconcile key. The
// reconciliation task asks the same of a whole group of copies with one read.
Result<bool, core::AppErrorV1> copy_still_recorded(bdl_store::BdlStore& store,
                                                   const bdl_store::LibraryCopyRow& row,
                                                   std::string_view reconcile_key);

// The newest proof of each copy found in the progress events of all reconcile tasks, ordered by
// occurrence time, task id, revision. Events without a readable proof are passed over.
// Fills the proof map with proof_loader's map once, before its first read; proofs that tasks
// of this process put in meanwhile stay (they are the newer). A failed load is tried again at
// the next call. Without a loader there is nothing to load.
Result<void, std::string> ensure_reconcile_proofs_loaded(LibraryMaintenanceLocks& locks);

Result<ProofMap, orchestrator::TaskStoreError> load_reconcile_proofs(
    orchestrator::SqliteTaskStore& store);

struct ReconcileTaskInput {
  std::vector<bdl_store::LibraryCopyRow> copies;  // in library listing order
  std::string reconcile_key;
  std::filesystem::path managed_root;
  std::shared_ptr<bdl_store::BdlStore> library;
  LibraryMaintenanceLocks* locks = nullptr;  // the download service's, outlives the task
  unsigned hash_workers = 0;                 // 0: one per core
  // Tests only: runs after a file was hashed, before its second stamp.
  std::function<void(const bdl_store::LibraryCopyRow&)> after_hash;
};

// What the body needs of its running task.
struct ReconcileTaskHooks {
  // The progress payloads of one group, recorded together and in order.
  std::function<void(std::vector<json::Value>)> record_progress_group;
  std::function<bool()> cancellation_requested;  // may be called from several threads at once
  std::function<void()> flag_warnings;
};

// The result object, nothing when cancelled, or the error that failed the task.
Result<std::optional<json::Value>, core::AppErrorV1> run_reconcile_sources_task(
    const ReconcileTaskInput& input, const ReconcileTaskHooks& hooks);

// The task body for the runtime: the hooks bound to the task's handle.
orchestrator::TaskBody reconcile_sources_task_body(ReconcileTaskInput input);

}  // namespace telvo::acquisition
