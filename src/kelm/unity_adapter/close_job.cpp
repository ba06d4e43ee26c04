#include "kelm/unity_adapter/close_job.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"
#include "kelm/unity_adapter/project_guard.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::kelm {
namespace {

using orchestrator::build_kelm_production_error;
using orchestrator::EditorCloseResult;

core::AppErrorV1 close_failed(const core::IoError& error) { return kelm_error_from_io(orchestrator::kelm_codes::editor_close_failed, error); }

bool known_reason(const std::string& reason) {
  for (const char* word : {"", "expired", "cancelled", "editor_busy", "save_failed", "untitled_scene",
                           "scene_save_failed", "asset_save_failed"}) {
    if (reason == word) return true;
  }
  return false;
}

bool facts_consistent(const EditorCloseResult& receipt) {
  if (receipt.schema_version != "0.1" || receipt.editor_closed) return false;
  if (receipt.outcome != "saved" && receipt.outcome != "failed") return false;
  if (core::count_code_points(receipt.detail) > 1000 || receipt.detail.find('\0') != std::string::npos) return false;
  if (!known_reason(receipt.reason)) return false;
  if (receipt.outcome == "failed") return !receipt.reason.empty();
  return receipt.reason.empty() && receipt.scenes_saved && receipt.assets_saved;
}

// The receipt for this close when one is there; none while there is none (or another close's).
Result<std::optional<EditorCloseResult>, core::AppErrorV1> look_at_receipt(const std::filesystem::path& path,
                                                                           const std::string& run_id,
                                                                           const std::string& close_id) {
  auto status = core::link_status(path);
  if (!status) {
    if (status.error().is_not_found()) return std::optional<EditorCloseResult>();
    return unexpected(close_failed(status.error()));
  }
  if (status->type != core::EntryType::File || status->size > kCloseReceiptLimit) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::receipt_invalid, "Unity's save receipt is not a bounded regular file."));
  }
  auto file = core::open_regular_file(path, core::LinkPolicy::Refuse);
  if (!file) return unexpected(close_failed(file.error()));
  auto bytes = core::read_up_to(*file, kCloseReceiptLimit + 1);
  if (!bytes) return unexpected(close_failed(bytes.error()));
  auto value = json::parse_json_value_text(*bytes);
  if (!value) return unexpected(kelm_error_from_json(orchestrator::kelm_codes::receipt_invalid, value.error()));
  const json::Value* run = value->get("runId");
  const json::Value* close = value->get("closeId");
  if (run == nullptr || !run->is_string() || run->as_string() != run_id || close == nullptr || !close->is_string() ||
      close->as_string() != close_id) {
    return std::optional<EditorCloseResult>();
  }
  auto receipt = json::from_value<EditorCloseResult>(std::move(*value));
  if (!receipt) return unexpected(kelm_error_from_json(orchestrator::kelm_codes::receipt_invalid, receipt.error()));
  if (bytes->size() > kCloseReceiptLimit || !facts_consistent(*receipt)) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::receipt_invalid,
                                                  "Unity's save receipt has invalid or contradictory saving facts."));
  }
  return std::optional<EditorCloseResult>(std::move(*receipt));
}

}  // namespace

Result<EditorCloseResult, core::AppErrorV1> await_editor_close_result(const std::filesystem::path& bridge,
                                                                      const std::string& run_id,
                                                                      const std::string& close_id,
                                                                      const std::filesystem::path& project_root,
                                                                      const InteractiveTask& task,
                                                                      const core::Clock& clock) {
  const auto start = clock.monotonic_now();
  std::optional<EditorCloseResult> accepted;
  for (bool first = true;; first = false) {
    if (!first) clock.sleep_for(std::chrono::milliseconds(250));
    if (!accepted) {
      TELVO_TRY(accepted, look_at_receipt(bridge / "kelm-close.result.json", run_id, close_id));
    }
    const bool held = is_project_locked_by_unity(project_root);
    if (accepted && (accepted->outcome == "failed" || !held)) {
      accepted->editor_closed = !held;
      return std::move(*accepted);
    }
    if (task.cancelled) TELVO_TRY_VOID(task.cancelled());
    if (std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic_now() - start).count() > 119) {
      EditorCloseResult result;
      if (accepted) {
        result = std::move(*accepted);
      } else {
        result.schema_version = "0.1";
        result.run_id = run_id;
        result.close_id = close_id;
        result.outcome = "failed";
      }
      result.reason = "timeout";
      result.detail = result.scenes_saved && result.assets_saved
                          ? "Unity saved the scenes and assets but still holds the project. Finish any dialog in "
                            "Unity, then try again."
                          : "Unity did not report saving within two minutes. Keep Unity open and check its scenes "
                            "and save errors; reopen the project to update an older Bridge.";
      result.editor_closed = !held;
      return result;
    }
  }
}

Result<EditorCloseResult, core::AppErrorV1> close_editor_via_bridge(const orchestrator::ProductionRun& run,
                                                                    const InteractiveTask& task,
                                                                    const core::Clock& clock) {
  auto marker = core::read_file(run.project_root / ".telvo" / "kelm-run.txt", 4096);
  if (!marker) return unexpected(close_failed(marker.error()));
  if (core::trim_unicode_white_space(*marker) != run.run_id) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::editor_close_failed, "The work project's run marker changed."));
  }
  const auto bridge = run.project_root / ".telvo" / "bridge";
  if (auto made = core::ensure_directories(bridge); !made) return unexpected(close_failed(made.error()));
  for (const char* name : {"kelm-close.json", "kelm-close.result.json", "kelm-close.cancel"}) {
    if (auto removed = core::remove_file_if_exists(bridge / name); !removed) {
      return unexpected(close_failed(removed.error()));
    }
  }
  const std::string close_id = orchestrator::new_uuid_v7_text();
  json::Object request;
  request.set("schemaVersion", json::Value(std::string("0.1")));
  request.set("runId", json::Value(run.run_id));
  request.set("closeId", json::Value(close_id));
  request.set("confirmed", json::Value(true));
  request.set("expiresAt", json::Value(core::format_timestamp(clock.now() + std::chrono::seconds(120))));
  const auto pending = bridge / "kelm-close.json.pending";
  if (auto written = core::write_file_flushed(pending, json::to_compact_string(json::Value(std::move(request))));
      !written) {
    return unexpected(close_failed(written.error()));
  }
  if (auto moved = core::replace_file(pending, bridge / "kelm-close.json"); !moved) {
    return unexpected(close_failed(moved.error()));
  }
  auto waited = await_editor_close_result(bridge, run.run_id, close_id, run.project_root, task, clock);
  if (!waited || !close_receipt_accepted(&*waited)) {
    // Written before the request is removed, so an editor that already read it does not exit.
    (void)core::write_file_flushed(bridge / "kelm-close.cancel", close_id);
  }
  auto removed = core::remove_file_if_exists(bridge / "kelm-close.json");
  if (!waited) return unexpected(std::move(waited).error());
  if (!removed) return unexpected(close_failed(removed.error()));
  return waited;
}

}  // namespace telvo::kelm
