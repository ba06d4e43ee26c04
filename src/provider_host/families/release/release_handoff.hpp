// The release handoff's checks: "release.openForHandoff" and "release.openForInspection" open the
// job store's Unity project in the editor for one stored job build record, as a task
// (unity_bridge/release_handoff_task.hpp). Before the task is submitted the family checks, in
// order, that it has a runtime and a launcher, that the record reads and exists, its status (for
// the handoff only), that it names a project and that an editor of its version (or the explicit
// one) can be used; each failed check answers its own refusal.
//
// The checks run on the frame loop's thread. The services are built once at start-up and
// read-only afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/environment/editor_verification.hpp"
#include "orchestrator/kelm_production/handoff_probes.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/routing/route_module.hpp"
#include "unity_bridge/release_handoff_task.hpp"

namespace telvo::provider_host {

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
  std::shared_ptr<unity_bridge::ReleaseHandoffLauncher> launcher;
  std::shared_ptr<const core::Clock> clock;
  HandoffEditorVerifier verify_editor = [](const std::filesystem::path& p) { return orchestrator::verify_editor_install(p); };
};

// The handoff's invalid-params answer, and its "unavailable": no runtime or launcher, a record
// store that cannot be read, a task the runtime refuses.
RouteError release_handoff_invalid_params();
RouteError release_handoff_unavailable();

// At most one candidate (the explicit editor's is verified, so its version is not compared by
// orchestrator::select_handoff_editor); a refused explicit editor is a failure (its text).
Result<std::vector<orchestrator::HandoffEditorCandidate>, std::string> list_release_editor_candidates(
    const ReleaseHandoffServices& services);

// The checks in order (the status check for the handoff only) of the build record `build_id`;
// what the task is given, or the refusal of the first check that fails.
Result<unity_bridge::ReleaseHandoffInputs, Refusal> prepare_release_handoff(const ReleaseHandoffServices* services,
                                                                            const std::string& build_id,
                                                                            std::string_view correlation_id,
                                                                            unity_bridge::ReleaseHandoffMethod method);

}  // namespace telvo::provider_host
