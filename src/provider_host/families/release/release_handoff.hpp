// The release handoff: "release.openForHandoff" and "release.openForInspection" open the job
// store's Unity project in the editor for one stored job build record. The route checks the
// request, the record and the editor choice at once and answers a receipt naming a new task; the
// task finds the project already open (the handshake of an editor holding it) or starts the
// editor, waits up to 900 s for the handshake, brings the editor window to the front and ends with
// the result document.
//
// A cancellation requested while the task waits for the handshake ends it "cancelled" at the next
// 500 ms check (without that the task would run on to the handshake or the 900 s).
//
// The route runs on the frame loop's thread; the task body on its worker thread. The services are
// built once at start-up and read-only afterwards; the launcher keeps no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/environment/editor_verification.hpp"
#include "orchestrator/kelm_production/handoff_probes.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "unity_bridge/editor_session.hpp"

namespace telvo::provider_host {

// The two handoff methods, each bound to its own handler by the family.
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
  explicit EditorSessionHandoffLauncher(unity_bridge::EditorSession session,
                                        std::chrono::nanoseconds wait = unity_bridge::kEditorHandshakeWait)
      : session_(std::move(session)), wait_(wait) {}
  Result<HandoffOpenOutcome, std::string> open_release_project_in_editor(
      const std::filesystem::path& project_root, const std::filesystem::path& editor,
      const std::function<bool()>& is_cancelled) override;

 private:
  unity_bridge::EditorSession session_;
  std::chrono::nanoseconds wait_;
};

// The editor selection made at start-up: an explicitly configured editor (verified again at each
// request), else an editor detected then, else none.
struct ReleaseEditorSelection {
  std::filesystem::path explicit_editor;
  std::filesystem::path detected_executable;
  std::string detected_version;
};

using HandoffEditorVerifier = std::function<Result<orchestrator::EditorVerification, orchestrator::EditorVerifyError>(
    const std::filesystem::path&)>;

// The job store's part the handoff uses.
struct ReleaseHandoffServices {
  std::filesystem::path records;       // the job build records' folder
  std::filesystem::path project_root;  // the Unity project that is opened
  ReleaseEditorSelection editors;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<ReleaseHandoffLauncher> launcher;
  std::shared_ptr<const core::Clock> clock;
  HandoffEditorVerifier verify_editor = [](const std::filesystem::path& p) { return orchestrator::verify_editor_install(p); };
};

struct ReleaseHandoffContext {
  std::string build_id;
  std::string project_id;
  std::string editor_path;
  std::string editor_version;
  std::filesystem::path project_root;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<ReleaseHandoffLauncher> launcher;
  std::shared_ptr<const core::Clock> clock;
  ReleaseHandoffMethod method = ReleaseHandoffMethod::handoff;
  std::string correlation_id;
};

// The route checks in order (the status check for the handoff only); the context, or the
// finished error response.
Result<ReleaseHandoffContext, json::Value> prepare_release_handoff(const ReleaseHandoffServices* services,
                                                                   const json::Value& payload,
                                                                   std::string_view request_id,
                                                                   std::string_view correlation_id,
                                                                   ReleaseHandoffMethod method);

// At most one candidate (the explicit editor's is verified, so its version is not compared by
// orchestrator::select_handoff_editor); a refused explicit editor is a failure (its text).
Result<std::vector<orchestrator::HandoffEditorCandidate>, std::string> list_release_editor_candidates(
    const ReleaseHandoffServices& services);

// Submits the task; the success response with the receipt, or the unavailable answer.
json::Value submit_release_handoff_task(const ReleaseHandoffContext& context, std::string_view request_id);

orchestrator::TaskBodyOutcome run_release_handoff_task(const ReleaseHandoffContext& context,
                                                       const orchestrator::TaskHandle& handle);

}  // namespace telvo::provider_host
