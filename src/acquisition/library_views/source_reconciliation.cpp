#include "acquisition/library_views/source_reconciliation.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "acquisition/common/library_error_codes.hpp"
#include "acquisition/library_views/copy_presence.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/text_keyed.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/runtime_errors.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {
namespace {

using bdl_store::LibraryCopyRow;

constexpr std::size_t kHashBufferBytes = 1 << 20;
// A group is checked and recorded under one hold of the copy-writes lock.
constexpr std::size_t kGroupCopies = 256;
constexpr std::uint64_t kGroupBytes = 64ull << 20;
constexpr auto kCancellationRefresh = std::chrono::milliseconds(10);

core::AppErrorV1 store_failed(std::string_view key) {
  return core::new_app_error(std::string(kLibraryStoreFailed), core::ErrorCategory::internal,
                             "errors.library.reconciliationFailed", std::string(key));
}

// The task's cancellation answer, asked of the runtime at most every 10 ms; once true it stays.
class CancellationFlag {
 public:
  explicit CancellationFlag(const std::function<bool()>& source) : source_(source) {}

  bool stop() {
    if (stopped_.load(std::memory_order_acquire)) return true;
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::int64_t due =
        last_.load(std::memory_order_relaxed) +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kCancellationRefresh)
            .count();
    if (now < due) return false;
    std::unique_lock lock(refresh_, std::try_to_lock);
    if (!lock.owns_lock()) return stopped_.load(std::memory_order_acquire);
    last_.store(now, std::memory_order_relaxed);
    if (source_ && source_()) stopped_.store(true, std::memory_order_release);
    return stopped_.load(std::memory_order_acquire);
  }

 private:
  const std::function<bool()>& source_;
  std::mutex refresh_;
  std::atomic<std::int64_t> last_{std::numeric_limits<std::int64_t>::min() / 2};
  std::atomic<bool> stopped_{false};
};

enum class HashEnd : std::uint8_t { done, unreadable, cancelled };

// Hashes the file, checking for cancellation before every read.
HashEnd hash_stored_file(std::string_view path, std::vector<char>& buffer,
                         CancellationFlag& cancel, std::string& digest_text) {
  auto opened = core::open_regular_file(core::path_from_utf8(path), core::LinkPolicy::Refuse);
  if (!opened) return HashEnd::unreadable;
  core::HashControl control;
  control.cancelled = [&cancel] { return cancel.stop(); };
  control.buffer = buffer;
  auto digest = core::hash_file(*opened, control);
  if (!digest) return digest.error().kind == core::IoErrc::Cancelled ? HashEnd::cancelled : HashEnd::unreadable;
  digest_text = digest->content_hash();
  return HashEnd::done;
}

// The recorded copies of one group, read in one statement per hold of the lock.
class RecordedCopies {
 public:
  static Result<RecordedCopies, core::AppErrorV1> read(bdl_store::BdlStore& store,
                                                       std::span<const std::string> copy_ids,
                                                       std::string_view key) {
    auto copies = bdl_store::find_artifact_copies(store, copy_ids);
    if (!copies) return unexpected(store_failed(key));
    RecordedCopies recorded;
    for (auto& copy : *copies) {
      std::string id = copy.copy_id;
      recorded.by_id_.insert_or_assign(std::move(id), std::move(copy));
    }
    return recorded;
  }

  // The row's copy is still recorded as listed: same item, content, stored path and role.
  bool contains(const LibraryCopyRow& row) const {
    auto found = by_id_.find(row.copy.copy_id());
    if (found == by_id_.end()) return false;
    const bdl_store::ArtifactCopy& copy = found->second;
    return copy.warehouse_item_id == row.copy.warehouse_item_id() &&
           copy.artifact_sha256 == row.copy.artifact_sha256() &&
           copy.stored_path == row.copy.stored_path() && copy.role == row.copy.role();
  }

 private:
  core::TextMap<bdl_store::ArtifactCopy> by_id_;
};

struct CopyWork {
  const LibraryCopyRow* row = nullptr;
  bool to_hash = false;  // still recorded and present
  std::optional<Proof> candidate;
};

std::vector<std::string> copy_ids_of(std::span<const CopyWork> works) {
  std::vector<std::string> ids;
  ids.reserve(works.size());
  for (const CopyWork& work : works) ids.emplace_back(work.row->copy.copy_id());
  return ids;
}

json::Value counters(std::uint64_t checked, std::uint64_t matched, std::uint64_t total) {
  json::Object object;
  object.set("operation", std::string(kReconcileCommandKind));
  object.set("checked", checked);
  object.set("matched", matched);
  object.set("total", total);
  return json::Value(std::move(object));
}

core::AppErrorV1 poisoned(std::string_view what) {
  return orchestrator::runtime_errors::invariant_broken(std::string(what) + " poisoned");
}

// Stamps and hashes one copy; false when cancelled.
bool prove_copy(CopyWork& work, std::vector<char>& buffer, CancellationFlag& cancel,
                const ReconcileTaskInput& input) {
  const LibraryCopyRow& row = *work.row;
  const std::optional<Stamp> before = build_copy_stamp(row);
  if (!before) return true;
  std::string digest;
  std::string outcome;
  switch (hash_stored_file(row.copy.stored_path(), buffer, cancel, digest)) {
    case HashEnd::cancelled: return false;
    case HashEnd::unreadable: outcome = "unreadable"; break;
    case HashEnd::done: outcome = digest == before->expected ? "present" : "changed"; break;
  }
  if (input.after_hash) input.after_hash(row);
  const std::optional<Stamp> after = build_copy_stamp(row);
  if (after && *after == *before) {
    work.candidate = Proof{.copy_id = std::string(row.copy.copy_id()), .stamp = *before, .outcome = outcome};
  }
  return true;
}

// Hash workers that live for the whole task, so that the next group is hashed while the one
// before it is re-checked and recorded. Groups are handed over whole and finish in any order;
// the caller waits for them in list order.
class HashPool {
 public:
  struct Batch {
    std::vector<CopyWork*> jobs;
    std::size_t claimed = 0;
    std::size_t finished = 0;
  };

  HashPool(unsigned workers, CancellationFlag& cancel, const ReconcileTaskInput& input)
      : cancel_(cancel), input_(input) {
    threads_.reserve(workers);
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop();  // the started workers must end before their state goes
      throw;
    }
  }

  ~HashPool() { stop(); }

  // Queues the eligible copies of `group`, which must stay in place until the pool is gone.
  std::shared_ptr<Batch> submit(std::span<CopyWork> group) {
    auto batch = std::make_shared<Batch>();
    for (auto& work : group) {
      if (work.to_hash) batch->jobs.push_back(&work);
    }
    if (batch->jobs.empty()) return batch;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(batch);
    }
    wake_workers_.notify_all();
    return batch;
  }

  // Waits until every copy of `batch` is hashed; false when the task was cancelled meanwhile.
  bool wait(const Batch& batch) {
    std::unique_lock lock(mutex_);
    batch_done_.wait(lock, [&] { return cancelled_ || batch.finished == batch.jobs.size(); });
    return !cancelled_;
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_workers_.notify_all();
  }

  void work() {
    std::vector<char> buffer(kHashBufferBytes);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_workers_.wait(lock, [&] { return stopping_ || cancelled_ || !queue_.empty(); });
      if (stopping_ || cancelled_) return;
      std::shared_ptr<Batch> batch = queue_.front();
      CopyWork* job = batch->jobs[batch->claimed++];
      if (batch->claimed == batch->jobs.size()) queue_.pop_front();
      lock.unlock();
      const bool proved = prove_copy(*job, buffer, cancel_, input_);
      lock.lock();
      ++batch->finished;
      if (!proved) cancelled_ = true;
      if (!proved || batch->finished == batch->jobs.size()) batch_done_.notify_all();
      if (!proved) wake_workers_.notify_all();
    }
  }

  CancellationFlag& cancel_;
  const ReconcileTaskInput& input_;
  std::mutex mutex_;
  std::condition_variable wake_workers_;
  std::condition_variable batch_done_;
  std::deque<std::shared_ptr<Batch>> queue_;
  bool stopping_ = false;
  bool cancelled_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the state above goes
};

}  // namespace

std::string stamp_location(std::string_view stored_path) { return core::sha256_hex(stored_path); }

std::optional<Stamp> build_copy_stamp(const LibraryCopyRow& row) {
  return build_copy_stamp(row.copy.stored_path(), row.copy.artifact_sha256());
}

std::optional<Stamp> build_copy_stamp(std::string_view stored_path, std::string_view artifact_sha256) {
  const auto stat = stat_stored_file(core::path_from_utf8(stored_path));
  if (!stat || stat->type != StoredFileStat::Type::regular || !stat->modified) return std::nullopt;
  // A time before 1970 has no written form: such a file gets no proof.
  if (stat->modified->ticks < 0) return std::nullopt;
  if (stat->created && stat->created->ticks < 0) return std::nullopt;
  return Stamp{.location = stamp_location(stored_path),
               .expected = std::string(artifact_sha256),
               .length = stat->size,
               .modified = *stat->modified,
               .created = stat->created};
}

Result<bool, core::AppErrorV1> copy_still_recorded(bdl_store::BdlStore& store,
                                                   const LibraryCopyRow& row,
                                                   std::string_view reconcile_key) {
  const std::string ids[] = {std::string(row.copy.copy_id())};
  TELVO_TRY(const RecordedCopies recorded, RecordedCopies::read(store, ids, reconcile_key));
  return recorded.contains(row);
}

Result<void, std::string> ensure_reconcile_proofs_loaded(LibraryMaintenanceLocks& locks) {
  std::lock_guard loading(locks.proof_loading);
  if (locks.proofs_loaded || !locks.proof_loader) return {};
  TELVO_TRY(ProofMap loaded, locks.proof_loader());
  auto proofs = locks.library_checks.lock_or_fatal();
  for (auto& [copy_id, proof] : loaded) proofs->try_emplace(copy_id, std::move(proof));
  locks.proofs_loaded = true;
  return {};
}

Result<ProofMap, orchestrator::TaskStoreError> load_reconcile_proofs(
    orchestrator::SqliteTaskStore& store) {
  TELVO_TRY(auto records, store.list_command_idempotency_keys(kReconcileCommandKind));
  std::vector<orchestrator::TaskEvent> events;
  for (const auto& record : records) {
    TELVO_TRY(auto task_events, store.list_task_events_after(record.task_id, 0));
    for (auto& event : task_events) events.push_back(std::move(event));
  }
  std::ranges::stable_sort(events, [](const auto& a, const auto& b) {
    if (a.occurred_at != b.occurred_at) return a.occurred_at < b.occurred_at;
    if (a.task_id != b.task_id) return a.task_id < b.task_id;
    return a.revision < b.revision;
  });
  ProofMap proofs;
  for (auto& event : events) {
    if (!event.payload.is_object()) continue;
    auto& object = event.payload.as_object();
    const json::Value* operation = object.find("operation");
    if (operation == nullptr || !operation->is_string() ||
        operation->as_string() != kReconcileCommandKind) {
      continue;
    }
    json::Value* proof_value = object.find("proof");
    if (proof_value == nullptr || proof_value->is_null()) continue;
    auto proof = deserialize_proof(std::move(*proof_value));
    if (!proof) continue;
    std::string copy_id = proof->copy_id;
    proofs.insert_or_assign(std::move(copy_id), std::move(*proof));
  }
  return proofs;
}

Result<std::optional<json::Value>, core::AppErrorV1> run_reconcile_sources_task(
    const ReconcileTaskInput& input, const ReconcileTaskHooks& hooks) {
  TELVO_CHECK(input.locks != nullptr && input.library != nullptr,
              "reconcile task without its locks or library");
  const std::uint64_t total = input.copies.size();
  std::uint64_t checked = 0;
  std::uint64_t matched = 0;
  CancellationFlag cancel(hooks.cancellation_requested);
  auto flag_warnings = [&] {
    if (hooks.flag_warnings) hooks.flag_warnings();
  };
  unsigned workers = input.hash_workers;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());

  {
    std::vector<json::Value> start;
    start.push_back(counters(0, 0, total));
    hooks.record_progress_group(std::move(start));
  }

  // Groups of up to 256 copies or about 64 MiB of recorded content, at least one copy each. One
  // group is checked and queued for hashing ahead of the one being recorded.
  struct PendingGroup {
    std::vector<CopyWork> works;
    std::shared_ptr<HashPool::Batch> batch;
  };
  std::deque<PendingGroup> pending;  // before the pool: its workers point into these groups
  HashPool pool(workers, cancel, input);
  std::size_t begin = 0;
  auto queue_next_group = [&]() -> Result<void, core::AppErrorV1> {
    std::size_t end = begin;
    std::uint64_t bytes = 0;
    while (end < input.copies.size() && end - begin < kGroupCopies &&
           (end == begin || bytes + input.copies[end].size_bytes <= kGroupBytes)) {
      bytes += input.copies[end].size_bytes;
      ++end;
    }
    PendingGroup& group = pending.emplace_back();
    group.works.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      group.works.push_back(CopyWork{.row = &input.copies[i], .to_hash = false, .candidate = std::nullopt});
    }
    begin = end;
    {
      auto writes = input.locks->copy_writes.lock();
      if (!writes) return unexpected(poisoned("library copy writes"));
      TELVO_TRY(const RecordedCopies recorded,
                RecordedCopies::read(*input.library, copy_ids_of(group.works), input.reconcile_key));
      PresenceContext presence(input.managed_root);
      for (auto& work : group.works) {
        work.to_hash = recorded.contains(*work.row) && check_copy_presence(presence, *work.row) == CopyPresence::present;
      }
    }
    group.batch = pool.submit(group.works);
    return {};
  };

  while (begin < input.copies.size() || !pending.empty()) {
    if (cancel.stop()) return std::optional<json::Value>();
    if (begin < input.copies.size()) TELVO_TRY_VOID(queue_next_group());
    if (pending.size() < 2 && begin < input.copies.size()) continue;  // fill the pipeline first

    PendingGroup& group = pending.front();
    if (!pool.wait(*group.batch)) return std::optional<json::Value>();
    if (cancel.stop()) return std::optional<json::Value>();

    auto writes = input.locks->copy_writes.lock();
    if (!writes) return unexpected(poisoned("library copy writes"));
    TELVO_TRY(const RecordedCopies recorded,
              RecordedCopies::read(*input.library, copy_ids_of(group.works), input.reconcile_key));
    std::vector<json::Value> events;
    std::vector<Proof> proofs;
    events.reserve(group.works.size());
    for (auto& work : group.works) {
      std::optional<Proof> proof = std::move(work.candidate);
      bool current = false;
      if (proof && build_copy_stamp(*work.row) != proof->stamp) {
        proof.reset();
      } else {
        current = recorded.contains(*work.row);
        if (!current) proof.reset();
      }
      ++checked;
      json::Value payload = counters(checked, 0, total);
      json::Value proof_json = nullptr;
      if (proof) {
        auto written = serialize_proof(*proof);
        if (written) {
          proof_json = std::move(*written);
        } else {
          proof.reset();
        }
      }
      if (current && proof && proof->outcome == "present") {
        ++matched;
      } else {
        flag_warnings();
      }
      payload.as_object().set("matched", matched);
      payload.as_object().set("proof", std::move(proof_json));
      events.push_back(std::move(payload));
      if (proof) proofs.push_back(std::move(*proof));
    }
    hooks.record_progress_group(std::move(events));
    if (cancel.stop()) return std::optional<json::Value>();
    if (!proofs.empty()) {
      auto checks = input.locks->library_checks.lock();
      if (!checks) return unexpected(poisoned("library checks"));
      for (auto& proof : proofs) {
        std::string copy_id = proof.copy_id;
        (*checks)->insert_or_assign(std::move(copy_id), std::move(proof));
      }
    }
    pending.pop_front();
  }
  return std::optional<json::Value>(counters(checked, matched, total));
}

orchestrator::TaskBody reconcile_sources_task_body(ReconcileTaskInput input) {
  auto shared = std::make_shared<const ReconcileTaskInput>(std::move(input));
  return [shared](const orchestrator::TaskHandle& handle) -> orchestrator::TaskBodyOutcome {
    ReconcileTaskHooks hooks{
        // A group's events share one transaction.
        .record_progress_group =
            [&handle](std::vector<json::Value> payloads) {
              handle.record_task_progress_group(std::move(payloads));
            },
        .cancellation_requested = [&handle] { return handle.task_cancellation_requested(); },
        .flag_warnings = [&handle] { handle.flag_task_warnings(); },
    };
    return run_reconcile_sources_task(*shared, hooks);
  };
}

}  // namespace telvo::acquisition
