#include "kelm/unity_adapter/open_job.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "kelm/unity_adapter/bridge_install.hpp"
#include "kelm/unity_adapter/project_guard.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "platform/detached_process.hpp"
#include "platform/process_runner.hpp"

namespace telvo::kelm {
namespace {

using orchestrator::build_kelm_production_error;

constexpr std::uint64_t kReceiptLimit = 1024u * 1024u;
constexpr std::string_view kTimeoutMessage =
    "Unity did not report this project open within 10 minutes. Once Unity shows the project, VRChat SDK > Show "
    "Control Panel opens the upload panel.";
constexpr std::string_view kIncompleteMessage =
    "Unity opened the project and kept another scene, or the work scene no longer holds this Avatar. Open again "
    "and keep the TELVO scene, or reinspect the line.";

// The receipt when it can be read whole and parsed; a bridge document that is missing, too
// large, not a regular file or not JSON counts as not there yet.
std::optional<json::Value> read_receipt(const std::filesystem::path& path) {
  auto text = core::read_file(path, kReceiptLimit, core::LinkPolicy::Refuse);
  if (!text) return std::nullopt;
  auto value = json::parse_json_value_text(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

const std::string* avatar_identity(const orchestrator::ProductionRun& run) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* id = facts != nullptr ? facts->get("avatarGlobalObjectId") : nullptr;
  if (id == nullptr || !id->is_string() || id->as_string().empty()) return nullptr;
  return &id->as_string();
}

Result<void, std::string> launch_interactive_editor(const std::filesystem::path& editor,
                                                    const std::filesystem::path& project_root) {
  auto started = platform::launch_detached(editor, {"-projectPath", core::path_utf8_lossy(project_root)},
                                           platform::child_environment_scrub_list());
  if (!started) return unexpected(started.error().to_string());
  return {};
}

Result<void, core::AppErrorV1> start_unity_editor(const orchestrator::ProductionRun& run,
                                                  const InteractiveContext& context) {
  if (is_project_locked_by_unity(run.project_root)) return {};
  auto launch = context.launch_editor ? context.launch_editor : launch_interactive_editor;
  auto started = launch(core::path_from_utf8(run.editor.path), run.project_root);
  if (!started) return unexpected(build_kelm_production_error(orchestrator::kelm_codes::open_failed, started.error()));
  return {};
}

Result<json::Value, core::AppErrorV1> open_project_in_unity(const orchestrator::ProductionRun& run,
                                                            const InteractiveTask& task,
                                                            const InteractiveContext& context) {
  TELVO_TRY_VOID(context.editors.select_production_editor(run.editor.path));
  const std::string* avatar = avatar_identity(run);
  if (avatar == nullptr) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::result_invalid, "Result has no Avatar identity."));
  }
  const bool held = is_project_locked_by_unity(run.project_root);
  if (!held) TELVO_TRY_VOID(install_bridge_package(run.project_root));

  const auto bridge = run.project_root / ".telvo" / "bridge";
  const auto receipt_path = bridge / "kelm-open.result.json";
  const auto request_path = bridge / "kelm-open.json";
  // A work project that has not been closed yet has no bridge folder: made as the close job makes it.
  if (auto made = core::ensure_directories(bridge); !made) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::open_failed, made.error()));
  if (auto removed = core::remove_file_if_exists(receipt_path); !removed) {
    return unexpected(kelm_error_from_io(orchestrator::kelm_codes::open_failed, removed.error()));
  }
  json::Object request;
  request.set("schemaVersion", json::Value(std::string("0.1")));
  request.set("runId", json::Value(run.run_id));
  request.set("avatarGlobalObjectId", json::Value(*avatar));
  // Written aside and renamed, so the watching editor never reads half a request.
  const auto pending = bridge / "kelm-open.pending";
  if (auto written = core::write_file_flushed(pending, json::to_compact_string(json::Value(std::move(request))));
      !written) {
    return unexpected(kelm_error_from_io(orchestrator::kelm_codes::open_failed, written.error()));
  }
  if (auto moved = core::replace_file(pending, request_path); !moved) {
    return unexpected(kelm_error_from_io(orchestrator::kelm_codes::open_failed, moved.error()));
  }
  if (!held && context.start_hub) context.start_hub();

  const std::string started_at = context.clock->now_timestamp();
  json::Object unity;
  unity.set("stage", json::Value(std::string("starting")));
  unity.set("lastActivityAt", json::Value(started_at));
  json::Object progress;
  progress.set("operation", json::Value(std::string("kelm.production")));
  progress.set("runId", json::Value(run.run_id));
  progress.set("step", json::Value(std::string("open")));
  progress.set("name", json::Value(std::string("Open the work project in Unity")));
  progress.set("startedAt", json::Value(started_at));
  progress.set("unity", json::Value(std::move(unity)));
  if (task.record_progress) task.record_progress(json::Value(std::move(progress)));

  const bool handed_off = context.env && context.env("TELVO_KELM_HANDOFF_FROM_DESKTOP") == std::optional<std::string>("1");
  if (!handed_off) TELVO_TRY_VOID(start_unity_editor(run, context));

  const auto start = context.clock->monotonic_now();
  for (bool first = true;; first = false) {
    if (!first) context.clock->sleep_for(std::chrono::milliseconds(250));
    if (context.clock->monotonic_now() - start >= std::chrono::seconds(600)) {
      return unexpected(build_kelm_production_error(orchestrator::kelm_codes::sdk_handoff_timeout, std::string(kTimeoutMessage)));
    }
    if (task.cancelled) {
      if (auto cancelled = task.cancelled(); !cancelled) {
        (void)core::remove_file_if_exists(request_path);
        return unexpected(std::move(cancelled).error());
      }
    }
    std::optional<json::Value> receipt = read_receipt(receipt_path);
    if (!receipt) continue;
    const json::Value* run_id = receipt->get("runId");
    if (run_id == nullptr || !run_id->is_string() || run_id->as_string() != run.run_id) {
      return unexpected(build_kelm_production_error(orchestrator::kelm_codes::open_failed, "Unity answered for another production line."));
    }
    const json::Value* reason = receipt->get("reason");
    if (reason != nullptr && reason->is_string() && reason->as_string() == "editor_unavailable") {
      return unexpected(build_kelm_production_error(
          orchestrator::kelm_codes::editor_unavailable, "Unity could not start. Check the Editor in Unity Hub, then open again."));
    }
    const json::Value* selected = receipt->get("avatarSelected");
    if (selected != nullptr && selected->is_bool() && selected->as_bool()) return std::move(*receipt);
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::sdk_handoff_incomplete, std::string(kIncompleteMessage)));
  }
}

}  // namespace telvo::kelm
