// The one state object of library downloads: the roots, the stores, the task runtime, the batches
// an earlier process left active, and the two locks of batch changes. Opened once by the host
// when the warehouse root is set; shared by reference for the life of the process.
//
// Locks, always in this order: `mutations` ("library download mutations": every batch change,
// the batch step of the follow-up threads, the reconcile follow-up), then `copy_writes` (every writer of
// the library root). `interrupted_batches` is fixed at opening and read without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acquisition/records/download_records.hpp"

#include "acquisition/common/copy_writes_lock.hpp"
#include "acquisition/common/task_event_sink.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/result.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

// Bare failure codes of library downloads ("store_failed", "batch_not_found", ...).
using LibraryCode = std::string;

// What library downloads use of the library views and maintenance code, handed in by the host.
struct LibraryDownloadHooks {
  // Whether the removal plan (the fingerprint text of one library.removeFiles command) names the
  // product, one of the copies or a stored path of one of them; a code when it does not decode or
  // the store fails.
  std::function<Result<bool, LibraryCode>(std::string_view removal_plan, const std::vector<std::string>& copy_ids,
                                          std::string_view product_id)>
      removal_plan_touches_batch;
  // Reads the newest reconcile proofs into the proof register at opening; an error stops opening.
  std::function<Result<void, std::string>(orchestrator::SqliteTaskStore&)> load_reconcile_proofs;
  // The body of one "library.reconcileSources" task proving `copies` (library root, store, locks
  // and proof register are the hook's own).
  std::function<orchestrator::TaskBody(std::vector<bdl_store::LibraryCopyRow> copies, std::string trigger_key)>
      make_reconcile_task_body;
};

// What the batch advance read last of each unfinished batch, so that the next run reads only the
// events journaled since: the newest checkpoint, and the newest report of each file of the
// delivery task, each with the revision read up to. Only a cache of the journal, which stays the
// record; read and written under `mutations`, dropped when the batch is finished.
struct BatchReadMemo {
  struct Checkpoint {
    std::uint64_t revision = 0;
    DownloadCheckpoint checkpoint;
  };
  struct Delivery {
    std::uint64_t revision = 0;
    std::map<std::int64_t, DownloadFile> reports;  // by downloadable id
  };
  std::unordered_map<std::string, Checkpoint> checkpoints;  // by batch id
  std::unordered_map<std::string, Delivery> deliveries;     // by delivery task id
};

struct LibraryDownloadService {
  std::filesystem::path library_root;
  std::filesystem::path staging_root;
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks;
  std::shared_ptr<bdl_store::BdlStore> library;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<core::Clock> clock;
  std::set<std::string, std::less<>> interrupted_batches;
  // Timed: beginDownload waits for it only a short while (a delivery holds it through a whole
  // copy and expansion). The maintenance operations share it.
  std::shared_ptr<CopyWritesLock> copy_writes = std::make_shared<CopyWritesLock>();
  core::NamedMutex mutations{"library download mutations"};
  BatchReadMemo read_memo;  // under `mutations`
  std::string marketplace_origin{bdl_store::kBoothMarketplaceOrigin};
  LibraryDownloadHooks hooks;

  bool is_interrupted(std::string_view batch_id) const { return interrupted_batches.count(batch_id) != 0; }
};

struct LibraryDownloadServiceInputs {
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks;
  std::shared_ptr<bdl_store::BdlStore> library;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<core::Clock> clock;
  std::filesystem::path library_root;
  std::filesystem::path staging_root;  // empty: download_staging_root(library_root)
  std::shared_ptr<CopyWritesLock> copy_writes;  // none: a new lock
  LibraryDownloadHooks hooks;
};

// Reads every task row (the interrupted batches) and the reconcile proofs; their errors as text.
Result<std::shared_ptr<LibraryDownloadService>, std::string> open_library_download_service(
    LibraryDownloadServiceInputs inputs);

// Takes the mutations lock; a poisoned one ends the process ("library download mutations poisoned").
core::NamedMutex::Guard lock_library_download_mutations(LibraryDownloadService& service);

}  // namespace telvo::acquisition
