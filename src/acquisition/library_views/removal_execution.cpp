#include "acquisition/library_views/removal_execution.hpp"

#include <cerrno>
#include <system_error>

#include "acquisition/common/artifact_inspection.hpp"
#include "acquisition/common/library_error_codes.hpp"
#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/library_views/removal_paths.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/runtime_errors.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace fs = std::filesystem;

namespace telvo::acquisition {
namespace {

const std::string kRemovalExecutionStoreFailed = "store_failed";
constexpr std::string_view kOperation = "library.removeFiles";

// The file as hashed outside the lock: its metadata before and after, and the digest text.
struct PreHash {
  std::optional<StoredFileStat> before;
  std::optional<StoredFileStat> after;
  std::optional<std::string> digest;  // none: it could not be opened or read
};

PreHash prehash(const PlannedFile& file) {
  PreHash out;
  auto before = stat_stored_file(core::path_from_utf8(file.stored_path));
  if (!before || before->type != StoredFileStat::Type::regular) return out;
  out.before = *before;
  // Opened without following a final link and without blocking on a FIFO swapped in meanwhile.
  if (auto digest = core::sha256_file(core::path_from_utf8(file.stored_path), core::LinkPolicy::Refuse))
    out.digest = digest->content_hash();
  if (auto after = stat_stored_file(core::path_from_utf8(file.stored_path))) out.after = *after;
  return out;
}

// The outcome word of one planned file; the copy-writes lock is held.
std::string judge_and_remove(const RemovalTaskInput& input, const PlannedFile& file,
                             const PreHash& hashed) {
  auto copies = bdl_store::list_library_copies(*input.library);
  if (!copies) return kRemovalExecutionStoreFailed;
  const bdl_store::LibraryCopyRow* copy = nullptr;
  for (const auto& row : *copies) {
    if (row.copy.copy_id() == file.copy_id) {
      copy = &row;
      break;
    }
  }
  if (copy == nullptr || copy->copy.stored_path() != file.stored_path ||
      copy->copy.warehouse_item_id() != file.entry_id ||
      copy->copy.artifact_sha256() != file.artifact_sha256 || copy->size_bytes != file.size_bytes) {
    return "copy_changed";
  }
  const fs::path key = removal_path_key(core::path_from_utf8(file.stored_path));
  for (const auto& row : *copies) {
    if (row.copy.artifact_sha256() != file.artifact_sha256 &&
        removal_path_key(core::path_from_utf8(row.copy.stored_path())) == key) {
      return "copy_changed";
    }
  }
  const auto now = stat_stored_file(core::path_from_utf8(file.stored_path));
  if (!now) return now.error().not_found ? "already_missing" : "file_unreadable";
  if (now->type != StoredFileStat::Type::regular || now->size != copy->size_bytes) {
    return "file_changed";
  }
  const auto root = core::canonical_path(input.managed_root);
  if (!root) return "file_unreadable";
  const auto canonical = core::canonical_path(core::path_from_utf8(file.stored_path));
  if (!canonical) return "file_unreadable";
  if (!core::path_within_by_components(*canonical, *root)) return "outside_managed_root";
  if (!hashed.before) return "file_changed";  // it was no regular file when hashed
  if (!hashed.digest) return "file_unreadable";
  if (hashed.after != hashed.before || *now != *hashed.before) return "file_changed";
  if (*hashed.digest != file.artifact_sha256) return "file_changed";
  // Flushed with its folder before it is reported removed: a power loss never brings it back.
  if (!core::remove_file_flushed(core::path_from_utf8(file.stored_path))) return "file_remove_failed";
  return "removed";
}

bool effective(std::string_view outcome) {
  return outcome == "removed" || outcome == "already_missing";
}

json::Value progress_payload(const PlannedFile& file, const std::string& outcome) {
  json::Object object;
  object.set("operation", kOperation);
  object.set("copyId", file.copy_id);
  if (effective(outcome)) {
    object.set("phase", outcome);
    object.set("errorCode", nullptr);
  } else {
    object.set("phase", "failed");
    object.set("errorCode", outcome);
  }
  return json::Value(std::move(object));
}

const json::Value* member_of(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.as_object().find(key) : nullptr;
}

bool text_equals(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

core::AppErrorV1 copy_writes_poisoned() {
  return orchestrator::runtime_errors::invariant_broken("copy writes poisoned");
}

}  // namespace

WarehouseTaskOutcome run_removal_task(const RemovalTaskInput& input, WarehouseTaskContext& task) {
  TELVO_CHECK(input.locks != nullptr && input.library != nullptr,
              "removal task without its locks or library");
  if (task.cancellation_requested()) return std::optional<json::Value>();
  std::uint64_t effective_count = 0;
  std::uint64_t failed_count = 0;
  for (const auto& file : input.files) {
    const PreHash hashed = prehash(file);
    if (input.after_hash) input.after_hash(file);
    auto writes = input.locks->copy_writes.lock();
    if (!writes) return unexpected(copy_writes_poisoned());
    if (task.cancellation_requested()) return std::optional<json::Value>();
    const std::string outcome = judge_and_remove(input, file, hashed);
    if (effective(outcome)) {
      ++effective_count;
    } else {
      ++failed_count;
    }
    task.record_progress(progress_payload(file, outcome));
  }
  if (failed_count > 0) task.flag_warnings();
  if (failed_count > 0 && effective_count == 0) {
    return unexpected(core::new_app_error(std::string(kLibraryRemovalFailed),
                                          core::ErrorCategory::validation,
                                          "errors.library.removalFailed", input.task_id));
  }
  json::Object result;
  result.set("operation", kOperation);
  result.set("effectiveCount", effective_count);
  result.set("failedCount", failed_count);
  return std::optional<json::Value>(json::Value(std::move(result)));
}

orchestrator::TaskBody removal_task_body(RemovalTaskInput input) {
  auto shared = std::make_shared<RemovalTaskInput>(std::move(input));
  return [shared](const orchestrator::TaskHandle& handle) -> orchestrator::TaskBodyOutcome {
    class Context final : public WarehouseTaskContext {
     public:
      explicit Context(const orchestrator::TaskHandle& handle) : handle_(handle) {}
      void record_progress(json::Value payload) override {
        handle_.record_task_progress(std::move(payload));
      }
      bool cancellation_requested() override { return handle_.task_cancellation_requested(); }
      void flag_warnings() override { handle_.flag_task_warnings(); }

     private:
      const orchestrator::TaskHandle& handle_;
    } context(handle);
    RemovalTaskInput input = *shared;
    input.task_id = handle.task_id();
    return run_removal_task(input, context);
  };
}

json::Array collect_removal_file_status(std::span<const PlannedFile> files,
                                        std::span<const orchestrator::TaskEvent> events,
                                        std::uint64_t task_revision,
                                        const json::Value* inspection_result) {
  const json::Value* inspected =
      inspection_result != nullptr ? member_of(*inspection_result, "files") : nullptr;
  json::Array entries;
  for (const auto& file : files) {
    if (inspected != nullptr && inspected->is_array()) {
      const json::Value* kept = nullptr;
      for (const auto& entry : inspected->as_array()) {
        if (entry.is_object() && text_equals(member_of(entry, "copyId"), file.copy_id)) {
          kept = &entry;
          break;
        }
      }
      if (kept != nullptr) {
        entries.push_back(*kept);
        continue;
      }
    }
    const orchestrator::TaskEvent* latest = nullptr;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->revision <= task_revision && text_equals(member_of(it->payload, "operation"), kOperation) &&
          text_equals(member_of(it->payload, "copyId"), file.copy_id)) {
        latest = &*it;
        break;
      }
    }
    json::Object entry;
    entry.set("copyId", file.copy_id);
    entry.set("entryId", file.entry_id);
    entry.set("fileName", file.file_name);
    if (latest == nullptr) {
      entry.set("phase", "pending");
      entry.set("errorCode", nullptr);
    } else {
      const json::Value* phase = member_of(latest->payload, "phase");
      const json::Value* code = member_of(latest->payload, "errorCode");
      entry.set("phase", phase != nullptr ? *phase : json::Value(nullptr));
      entry.set("errorCode", code != nullptr ? *code : json::Value(nullptr));
    }
    entries.emplace_back(std::move(entry));
  }
  return entries;
}

Result<json::Value, std::string> build_removal_status(const LibraryMaintenanceContext& context,
                                                      std::string_view task_id,
                                                      const RemovalPlan& plan) {
  auto task = context.task_store->load_task(task_id);
  if (!task || !*task) return unexpected(kRemovalExecutionStoreFailed);
  auto events = context.task_store->list_task_events_after(task_id, 0);
  if (!events) return unexpected(kRemovalExecutionStoreFailed);
  const orchestrator::StoredTask& stored = **task;
  const json::Value* inspection = nullptr;
  if (stored.result && text_equals(member_of(*stored.result, "operation"), kOperation)) {
    const json::Value* resolved = member_of(*stored.result, "inspectionResolved");
    if (resolved != nullptr && resolved->is_bool() && resolved->as_bool()) inspection = &*stored.result;
  }
  json::Array files = collect_removal_file_status(plan.files, *events, stored.revision, inspection);

  bool inspect_required = false;
  if (inspection == nullptr) {
    std::optional<orchestrator::RuntimeTaskStatus> held;
    if (context.task_runtime) held = context.task_runtime->read_task_handle_status(task_id);
    inspect_required = !held || held->must_stop || held->persistence_failed;
  }
  std::string state;
  if (inspect_required && orchestrator::is_active_state(stored.state)) {
    state = "unconfirmed";
  } else if (orchestrator::is_terminal_state(stored.state)) {
    state = std::string(orchestrator::task_state_name(stored.state));
  } else {
    state = "running";
  }
  json::Object document;
  document.set("schemaVersion", "0.1");
  document.set("removalId", plan.request.removal_id);
  document.set("target", serialize_removal_target(plan.request.target));
  document.set("taskId", std::string(task_id));
  document.set("taskState", orchestrator::task_state_name(stored.state));
  document.set("revision", stored.revision);
  document.set("cancelRequested", stored.cancel_requested);
  document.set("recoveryDisposition", inspect_required ? "inspect_required" : "none");
  document.set("state", state);
  document.set("files", json::Value(std::move(files)));
  if (inspection != nullptr) document.set("inspectionResolved", true);
  return json::Value(std::move(document));
}

Result<json::Value, std::string> resolve_removal_inspection(const LibraryMaintenanceContext& context,
                                                            std::string_view removal_id,
                                                            std::uint64_t observed_revision) {
  TELVO_CHECK(context.locks != nullptr, "removal resolution without the library locks");
  auto writes = context.locks->copy_writes.lock();
  if (!writes) core::fatal("copy writes poisoned");
  TELVO_TRY(auto record, find_removal_record(*context.task_store, removal_id));
  if (!record) return unexpected(std::string("removal_not_found"));
  TELVO_TRY(json::Value status, build_removal_status(context, record->task_id, record->plan));
  const json::Value* resolved = member_of(status, "inspectionResolved");
  if (resolved != nullptr && resolved->is_bool() && resolved->as_bool()) return status;
  if (!text_equals(member_of(status, "state"), "unconfirmed")) {
    return unexpected(std::string("inspection_not_required"));
  }
  const json::Value* revision = member_of(status, "revision");
  if (revision == nullptr || !revision->is_unsigned() || revision->as_unsigned() != observed_revision) {
    return unexpected(std::string("removal_conflict"));
  }
  auto copies = bdl_store::list_library_copies(*context.library);
  if (!copies) return unexpected(kRemovalExecutionStoreFailed);
  json::Value* files = status.as_object().find("files");
  if (files == nullptr || !files->is_array()) return unexpected(kRemovalExecutionStoreFailed);
  PresenceContext presence(context.warehouse_root);
  for (auto& entry : files->as_array()) {
    if (!text_equals(member_of(entry, "phase"), "pending")) continue;
    const json::Value* copy_id = member_of(entry, "copyId");
    const PlannedFile* planned = nullptr;
    for (const auto& file : record->plan.files) {
      if (text_equals(copy_id, file.copy_id)) {
        planned = &file;
        break;
      }
    }
    if (planned == nullptr) return unexpected(kRemovalExecutionStoreFailed);
    const bdl_store::LibraryCopyRow* copy = nullptr;
    for (const auto& row : *copies) {
      if (row.copy.copy_id() == planned->copy_id) {
        copy = &row;
        break;
      }
    }
    std::optional<std::string> outcome;
    std::string phase;
    if (copy == nullptr || copy->copy.stored_path() != planned->stored_path ||
        copy->copy.warehouse_item_id() != planned->entry_id ||
        copy->copy.artifact_sha256() != planned->artifact_sha256 ||
        copy->size_bytes != planned->size_bytes) {
      outcome = "copy_changed";
    } else {
      switch (check_copy_presence_in_root(context.warehouse_root, *copy)) {
        case CopyPresence::present: phase = "kept"; break;
        case CopyPresence::missing: phase = "missing_after_inspection"; break;
        case CopyPresence::changed: outcome = "file_changed"; break;
        case CopyPresence::unreadable: outcome = "file_unreadable"; break;
      }
    }
    auto& object = entry.as_object();
    if (outcome) {
      object.set("phase", "failed");
      object.set("errorCode", *outcome);
    } else {
      object.set("phase", phase);
      object.set("errorCode", nullptr);
    }
  }
  json::Object result;
  result.set("operation", kOperation);
  result.set("inspectionResolved", true);
  result.set("files", std::move(*files));
  if (!context.task_runtime) return unexpected(kRemovalExecutionStoreFailed);
  auto finished = context.task_runtime->finish_task_at_revision(record->task_id, observed_revision,
                                                                json::Value(std::move(result)));
  if (!finished) {
    return unexpected(std::string(finished.error().category == core::ErrorCategory::conflict
                                      ? "removal_conflict"
                                      : "store_failed"));
  }
  return build_removal_status(context, record->task_id, record->plan);
}

}  // namespace telvo::acquisition
