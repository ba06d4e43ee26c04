// The release handoff's task: opens a Unity project in the editor for one stored job build record.
// It finds the project already open (the handshake of an editor holding it) or starts the editor,
// waits up to 900 s for the handshake, brings the editor window to the front and ends with the
// result document (orchestrator/kelm_production/handoff_probes.hpp). The record, its status and
// the editor are checked before the task is submitted, by the caller.
//
// A cancellation requested while the task waits for the handshake ends it "cancelled" at the next
// 500 ms check (without that the task would run on to the handshake or the 900 s).
//
// submit_release_handoff_task may be called from any thread (the "release." family calls it on the
// frame loop's); the task body runs on its worker thread. The launcher keeps no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "unity_bridge/editor_session.hpp"

namespace telvo::orchestrator {
class TaskHandle;
class TaskRuntime;
}  // namespace telvo::orchestrator

namespace telvo::unity_bridge {

// The two methods that start a handoff.
enum class ReleaseHandoffMethod : std::uint8_t {
  handoff,     // "release.openForHandoff": the build record's status is checked
  inspection,  // "release.openForInspection": any status
};

// The method's name, which is also the task's command record and the receipt's operation.
std::string_view release_handoff_method_name(ReleaseHandoffMethod method);

enum class HandoffOpenOutcome : std::uint8_t { ready, timed_out, cancelled };

// Opens the project in an editor, or finds it open; a failure is a text.
class ReleaseHandoffLauncher {
 public:
  virtual ~ReleaseHandoffLauncher() = default;
  virtual Result<HandoffOpenOutcome, std::string> open_release_project_in_editor(
      const std::filesystem::path& project_root, const std::filesystem::path& editor,
      const std::function<bool()>& is_cancelled) = 0;
};

// Over the interactive editor session: the handshake checked first (trusted only while its editor
// holds the project), else the editor started on the project and its handshake awaited (500 ms
// checks, `wait` in all); the window of the handshake's process is brought to the front (its
// outcome ignored).
class EditorSessionHandoffLauncher final : public ReleaseHandoffLauncher {
 public:
  explicit EditorSessionHandoffLauncher(EditorSession session, std::chrono::nanoseconds wait = kEditorHandshakeWait)
      : session_(std::move(session)), wait_(wait) {}
  Result<HandoffOpenOutcome, std::string> open_release_project_in_editor(
      const std::filesystem::path& project_root, const std::filesystem::path& editor,
      const std::function<bool()>& is_cancelled) override;

 private:
  EditorSession session_;
  std::chrono::nanoseconds wait_;
};

// What the task is given when it is submitted: the checked record's ids and the chosen editor.
struct ReleaseHandoffInputs {
  std::string build_id;
  std::string project_id;
  std::string editor_path;
  std::string editor_version;
  std::filesystem::path project_root;
  std::shared_ptr<ReleaseHandoffLauncher> launcher;
  std::shared_ptr<const core::Clock> clock;
  ReleaseHandoffMethod method = ReleaseHandoffMethod::handoff;
  std::string correlation_id;
};

// The task body: no result when cancelled (before the open or during the wait), the method's
// result document once the editor holds the project, else "telvo.job.handoff_launch_failed"
// (the launcher's text as "detail") or "telvo.task.timeout".
Result<std::optional<json::Value>, core::AppErrorV1> run_release_handoff_task(const ReleaseHandoffInputs& inputs,
                                                                              const orchestrator::TaskHandle& handle);

// Submits the handoff as a plain task under the inputs' correlation id, with the method's name
// and the build id as its command record (the wait for the editor ends with this process: the
// record lets the next one close the task); the receipt, or the runtime's refusal.
Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_release_handoff_task(
    orchestrator::TaskRuntime& runtime, ReleaseHandoffInputs inputs);

}  // namespace telvo::unity_bridge
