#include "acquisition/library_views/removal_commands.hpp"

#include <algorithm>
#include <set>

#include "acquisition/library_views/removal_execution.hpp"
#include "acquisition/library_views/removal_paths.hpp"
#include "acquisition/library_views/removal_planning.hpp"
#include "core/ascii.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {
namespace {

const std::string kInvalid = "invalid_params";
const std::string kRemovalCommandStoreFailed = "store_failed";
constexpr std::uint64_t kMaxObservedRevision = (1ull << 53) - 1;

using Answer = Result<json::Value, std::string>;

std::set<std::string> collect_plan_path_keys(std::span<const PlannedFile> files) {
  std::set<std::string> keys;
  for (const auto& file : files) keys.insert(removal_path_key(core::path_from_utf8(file.stored_path)).generic_string());
  return keys;
}

bool plan_touches_path_keys(std::span<const PlannedFile> files, const std::set<std::string>& keys) {
  return std::ranges::any_of(files, [&](const PlannedFile& file) {
    return keys.contains(removal_path_key(core::path_from_utf8(file.stored_path)).generic_string());
  });
}

Answer preview(json::Value params, const LibraryMaintenanceContext& context) {
  if (params.is_object()) {
    const json::Value* ids = params.as_object().find("copyIds");
    if (ids != nullptr && ids->is_null()) return unexpected(kInvalid);
  }
  auto request = deserialize_removal_preview_request(std::move(params));
  if (!request || request->schema_version != "0.1") return unexpected(kInvalid);
  TELVO_TRY(RemovalPreview planned, plan_removal_preview(context, request->target, request->copy_ids));
  return std::move(planned.preview);
}

Answer remove_files(json::Value params, const LibraryMaintenanceContext& context) {
  auto request = deserialize_remove_request(std::move(params));
  if (!request || request->schema_version != "0.1" || !is_valid_removal_id(request->removal_id) ||
      !removal_target_is_valid(request->target) ||
      !removal_copy_ids_are_valid(request->copy_ids)) {
    return unexpected(kInvalid);
  }
  TELVO_CHECK(context.locks != nullptr, "removal command without the library locks");
  auto writes = context.locks->copy_writes.lock();
  if (!writes) core::fatal("copy writes poisoned");

  TELVO_TRY(auto existing, find_removal_record(*context.task_store, request->removal_id));
  if (existing) {
    if (!remove_requests_equal(existing->plan.request, *request)) {
      return unexpected(std::string("removal_conflict"));
    }
    return build_removal_status(context, existing->task_id, existing->plan);
  }
  TELVO_TRY(RemovalPreview planned,
            plan_removal_preview(context, request->target, request->copy_ids));
  const json::Value* hash = planned.preview.as_object().find("previewHash");
  if (hash == nullptr || !hash->is_string() || hash->as_string() != request->preview_hash) {
    return unexpected(std::string("preview_changed"));
  }

  std::vector<std::string> product_ids;
  std::vector<std::string> affected;
  for (const auto& file : planned.files) {
    product_ids.insert(product_ids.end(), file.product_ids.begin(), file.product_ids.end());
    affected.insert(affected.end(), file.affected_copy_ids.begin(), file.affected_copy_ids.end());
  }
  if (context.downloads_touch_removal) {
    TELVO_TRY(DownloadBusy busy, context.downloads_touch_removal(affected, product_ids));
    if (busy == DownloadBusy::busy) return unexpected(std::string("file_busy"));
  }

  const std::set<std::string> keys = collect_plan_path_keys(planned.files);
  auto records = context.task_store->list_command_idempotency_keys(kRemoveFilesCommandKind);
  if (!records) return unexpected(kRemovalCommandStoreFailed);
  for (const auto& record : *records) {
    auto task = context.task_store->load_task(record.task_id);
    if (!task) return unexpected(kRemovalCommandStoreFailed);
    if (!*task || orchestrator::is_terminal_state((*task)->state)) continue;
    auto plan = decode_removal_plan_json(record.request_fingerprint);
    if (!plan) return unexpected(kRemovalCommandStoreFailed);
    if (plan_touches_path_keys(plan->files, keys)) return unexpected(std::string("file_busy"));
  }

  RemovalPlan plan{*request, planned.files};
  const std::string plan_text = write_removal_plan_json(plan);
  if (!context.task_runtime) return unexpected(kRemovalCommandStoreFailed);
  RemovalTaskInput input;
  input.managed_root = context.warehouse_root;
  input.files = plan.files;
  input.library = context.library;
  input.locks = context.locks;
  orchestrator::TaskSpec spec;
  spec.body = removal_task_body(std::move(input));
  auto receipt = context.task_runtime->submit_task_idempotent(
      std::move(spec), orchestrator::IdempotencyRequest{std::string(kRemoveFilesCommandKind),
                                                        request->removal_id, plan_text});
  if (!receipt) {
    // The task database's own refusals go up as their codes (orchestrator::task_journal_refusal_of_code).
    return unexpected(orchestrator::is_task_journal_refusal(receipt.error()) ? receipt.error().code
                                                                             : kRemovalCommandStoreFailed);
  }
  return build_removal_status(context, receipt->task_id, plan);
}

Answer removal_status(json::Value params, const LibraryMaintenanceContext& context) {
  auto request = deserialize_removal_status_request(std::move(params));
  if (!request || request->schema_version != "0.1" || !is_valid_removal_id(request->removal_id)) {
    return unexpected(kInvalid);
  }
  TELVO_TRY(auto record, find_removal_record(*context.task_store, request->removal_id));
  if (!record) return unexpected(std::string("removal_not_found"));
  return build_removal_status(context, record->task_id, record->plan);
}

Answer resolve(json::Value params, const LibraryMaintenanceContext& context) {
  auto request = deserialize_resolve_removal_request(std::move(params));
  if (!request || request->schema_version != "0.1" || !is_valid_removal_id(request->removal_id) ||
      request->observed_revision < 1 || request->observed_revision > kMaxObservedRevision) {
    return unexpected(kInvalid);
  }
  return resolve_removal_inspection(context, request->removal_id, request->observed_revision);
}

Answer pending(json::Value params, const LibraryMaintenanceContext& context) {
  auto request = deserialize_pending_removals_request(std::move(params));
  if (!request || request->schema_version != "0.1" || !removal_target_is_valid(request->target)) {
    return unexpected(kInvalid);
  }
  auto records = context.task_store->list_command_idempotency_keys(kRemoveFilesCommandKind);
  if (!records) return unexpected(kRemovalCommandStoreFailed);
  json::Array items;
  for (const auto& record : *records) {
    auto plan = decode_removal_plan_json(record.request_fingerprint);
    if (!plan) return unexpected(kRemovalCommandStoreFailed);
    if (!removal_targets_equal(plan->request.target, request->target) &&
        !plan_refers_to_target(plan->files, request->target)) {
      continue;
    }
    TELVO_TRY(json::Value status, build_removal_status(context, record.task_id, *plan));
    const json::Value* state = status.as_object().find("state");
    if (state != nullptr && state->is_string() && state->as_string() == "unconfirmed") {
      items.push_back(std::move(status));
    }
  }
  json::Object answer;
  answer.set("schemaVersion", "0.1");
  answer.set("target", serialize_removal_target(request->target));
  answer.set("items", json::Value(std::move(items)));
  return json::Value(std::move(answer));
}

}  // namespace

bool is_valid_removal_id(std::string_view id) {
  constexpr std::string_view prefix = "library-removal-";
  if (!id.starts_with(prefix)) return false;
  const std::string_view rest = id.substr(prefix.size());
  if (rest.empty() || rest.size() > 100) return false;
  return std::ranges::all_of(rest, [](char c) { return core::is_id_char(c) || c == '.' || c == ':'; });
}

bool remove_requests_equal(const RemoveRequest& a, const RemoveRequest& b) { return a == b; }

bool removal_targets_equal(const RemovalTarget& a, const RemovalTarget& b) { return a == b; }

bool plan_refers_to_target(std::span<const PlannedFile> files, const RemovalTarget& target) {
  return std::ranges::any_of(files, [&](const PlannedFile& file) {
    if (target.kind == "entry") return file.entry_id == target.id;
    if (target.kind == "product") {
      return std::ranges::find(file.product_ids, target.id) != file.product_ids.end();
    }
    return false;
  });
}

Result<json::Value, std::string> handle_library_removal_request(
    LibraryRemovalMethod method, json::Value params, const LibraryMaintenanceContext& context) {
  switch (method) {
    case LibraryRemovalMethod::preview: return preview(std::move(params), context);
    case LibraryRemovalMethod::remove_files: return remove_files(std::move(params), context);
    case LibraryRemovalMethod::status: return removal_status(std::move(params), context);
    case LibraryRemovalMethod::pending: return pending(std::move(params), context);
    case LibraryRemovalMethod::resolve: return resolve(std::move(params), context);
  }
  return unexpected(kInvalid);
}

}  // namespace telvo::acquisition
