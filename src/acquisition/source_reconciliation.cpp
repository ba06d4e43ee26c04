#include "acquisition/source_reconciliation.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "acquisition/copy_presence.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/runtime_errors.hpp"
#include "orchestrator/sqlite_task_store.hpp"

namespace telvo::acquisition {
namespace {

using bdl_store::LibraryCopyRow;

constexpr std::size_t kHashBufferBytes = 1 << 20;
// A group is checked and recorded under one hold of the copy-writes lock.
constexpr std::size_t kGroupCopies = 256;
constexpr std::uint64_t kGroupBytes = 64ull << 20;
constexpr auto kCancellationRefresh = std::chrono::milliseconds(10);

core::AppErrorV1 store_failed(std::string_view key) {
  return core::new_app_error("telvo.library.store_failed", core::ErrorCategory::internal,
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
HashEnd hash_stored_file(const std::string& path, std::vector<char>& buffer,
                         CancellationFlag& cancel, std::string& digest_text) {
  auto opened = core::open_regular_file(path, core::LinkPolicy::Refuse);
  if (!opened) return HashEnd::unreadable;
  const int fd = *opened;
  core::Sha256 sha;
  for (;;) {
    if (cancel.stop()) {
      ::close(fd);
      return HashEnd::cancelled;
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return HashEnd::unreadable;
    }
    if (n == 0) break;
    sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  const core::Sha256Digest digest = sha.finish();
  digest_text = std::string(core::kSha256Prefix) + core::hex_encode(digest);
  return HashEnd::done;
}

// The copies of warehouse items, read once per hold of the lock.
class RecordedCopies {
 public:
  RecordedCopies(bdl_store::BdlStore& store, std::string_view key) : store_(store), key_(key) {}

  Result<bool, core::AppErrorV1> contains(const LibraryCopyRow& row) {
    auto found = items_.find(row.copy.warehouse_item_id);
    if (found == items_.end()) {
      auto copies = bdl_store::list_warehouse_item_copies(store_, row.copy.warehouse_item_id);
      if (!copies) return unexpected(store_failed(key_));
      found = items_.emplace(row.copy.warehouse_item_id, std::move(*copies)).first;
    }
    return std::ranges::any_of(found->second, [&](const bdl_store::ArtifactCopy& copy) {
      return copy.copy_id == row.copy.copy_id &&
             copy.artifact_sha256 == row.copy.artifact_sha256 &&
             copy.stored_path == row.copy.stored_path && copy.role == row.copy.role;
    });
  }

 private:
  bdl_store::BdlStore& store_;
  std::string_view key_;
  std::unordered_map<std::string, std::vector<bdl_store::ArtifactCopy>> items_;
};

struct CopyWork {
  const LibraryCopyRow* row = nullptr;
  bool to_hash = false;  // still recorded and present
  std::optional<Proof> candidate;
};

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
  switch (hash_stored_file(row.copy.stored_path, buffer, cancel, digest)) {
    case HashEnd::cancelled: return false;
    case HashEnd::unreadable: outcome = "unreadable"; break;
    case HashEnd::done: outcome = digest == before->expected ? "present" : "changed"; break;
  }
  if (input.after_hash) input.after_hash(row);
  const std::optional<Stamp> after = build_copy_stamp(row);
  if (after && *after == *before) {
    work.candidate = Proof{.copy_id = row.copy.copy_id, .stamp = *before, .outcome = outcome};
  }
  return true;
}

// Hashes the group's eligible copies on `workers` threads; false when cancelled.
bool hash_group(std::span<CopyWork> group, unsigned workers, CancellationFlag& cancel,
                const ReconcileTaskInput& input) {
  std::vector<CopyWork*> jobs;
  for (auto& work : group) {
    if (work.to_hash) jobs.push_back(&work);
  }
  if (jobs.empty()) return true;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancelled{false};
  auto run = [&] {
    std::vector<char> buffer(kHashBufferBytes);
    for (;;) {
      if (cancelled.load(std::memory_order_relaxed)) return;
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= jobs.size()) return;
      if (!prove_copy(*jobs[index], buffer, cancel, input)) {
        cancelled.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };
  const std::size_t helpers = std::min<std::size_t>(workers, jobs.size()) - 1;
  {
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(run);
    run();
  }
  return !cancelled.load();
}

}  // namespace

std::string stamp_location(std::string_view stored_path) { return core::sha256_hex(stored_path); }

std::optional<Stamp> build_copy_stamp(const LibraryCopyRow& row) {
  const auto stat = stat_stored_file(row.copy.stored_path);
  if (!stat || stat->type != StoredFileStat::Type::regular || !stat->modified) return std::nullopt;
  // A time before 1970 has no written form: such a file gets no proof.
  if (stat->modified->ticks < 0) return std::nullopt;
  if (stat->created && stat->created->ticks < 0) return std::nullopt;
  return Stamp{.location = stamp_location(row.copy.stored_path),
               .expected = row.copy.artifact_sha256,
               .length = stat->size,
               .modified = *stat->modified,
               .created = stat->created};
}

Result<bool, core::AppErrorV1> copy_still_recorded(bdl_store::BdlStore& store,
                                                   const LibraryCopyRow& row,
                                                   std::string_view reconcile_key) {
  RecordedCopies copies(store, reconcile_key);
  return copies.contains(row);
}

std::string write_reconcile_fingerprint_json(
    std::span<const std::pair<std::string, std::string>> copies) {
  std::string out = "[";
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    json::write_json_string(copies[i].first, out);
    out += ',';
    json::write_json_string(copies[i].second, out);
    out += ']';
  }
  out += ']';
  return out;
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

  std::size_t begin = 0;
  while (begin < input.copies.size()) {
    // The group: up to 256 copies or about 64 MiB of recorded content, at least one copy.
    std::size_t end = begin;
    std::uint64_t bytes = 0;
    while (end < input.copies.size() && end - begin < kGroupCopies &&
           (end == begin || bytes + input.copies[end].size_bytes <= kGroupBytes)) {
      bytes += input.copies[end].size_bytes;
      ++end;
    }
    std::vector<CopyWork> group;
    group.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) group.push_back(CopyWork{.row = &input.copies[i], .to_hash = false, .candidate = std::nullopt});
    begin = end;

    if (cancel.stop()) return std::optional<json::Value>();
    {
      auto writes = input.locks->copy_writes.lock();
      if (!writes) return unexpected(poisoned("library copy writes"));
      RecordedCopies recorded(*input.library, input.reconcile_key);
      PresenceContext presence(input.managed_root);
      for (auto& work : group) {
        TELVO_TRY(const bool still, recorded.contains(*work.row));
        work.to_hash = still && presence.check(*work.row) == CopyPresence::present;
      }
    }

    if (!hash_group(group, workers, cancel, input)) return std::optional<json::Value>();
    if (cancel.stop()) return std::optional<json::Value>();

    auto writes = input.locks->copy_writes.lock();
    if (!writes) return unexpected(poisoned("library copy writes"));
    RecordedCopies recorded(*input.library, input.reconcile_key);
    std::vector<json::Value> events;
    std::vector<Proof> proofs;
    events.reserve(group.size());
    std::optional<core::AppErrorV1> failure;
    for (auto& work : group) {
      std::optional<Proof> proof = std::move(work.candidate);
      bool current = false;
      if (proof && build_copy_stamp(*work.row) != proof->stamp) {
        proof.reset();
      } else {
        auto still = recorded.contains(*work.row);
        if (!still) {
          failure = std::move(still.error());
          break;
        }
        current = *still;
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
    // Copies handled before a failure keep their events and proofs.
    if (!events.empty()) hooks.record_progress_group(std::move(events));
    if (!failure && cancel.stop()) return std::optional<json::Value>();
    if (!proofs.empty()) {
      auto checks = input.locks->library_checks.lock();
      if (!checks) return unexpected(poisoned("library checks"));
      for (auto& proof : proofs) {
        std::string copy_id = proof.copy_id;
        (*checks)->insert_or_assign(std::move(copy_id), std::move(proof));
      }
    }
    if (failure) return unexpected(std::move(*failure));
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
