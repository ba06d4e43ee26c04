// The open job: hands the finished work scene to the user's interactive Unity editor for the
// VRChat SDK. The request goes into `.telvo/bridge/kelm-open.json` (through a pending file and a
// rename, so the editor never reads a torn request); the editor answers with
// `kelm-open.result.json`, which is polled every 250 ms for up to 600 s of the given clock.
//
// Runs on the task thread of its command and blocks it while it polls.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "kelm/unity_adapter/editor_selection.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "platform/environment.hpp"

namespace telvo::kelm {

// What an interactive job asks of its task.
struct InteractiveTask {
  std::function<Result<void, core::AppErrorV1>()> cancelled;  // the task's cancellation error
  std::function<void(json::Value)> record_progress;
};

struct InteractiveContext {
  const EditorSelection& editors;
  std::shared_ptr<const core::Clock> clock;
  platform::EnvLookup env;
  std::function<void()> start_hub;  // may be empty
  // Starts the interactive editor on the project (detached); the system's text on failure.
  std::function<Result<void, std::string>(const std::filesystem::path& editor,
                                          const std::filesystem::path& project_root)>
      launch_editor;
};

// The non-empty text at `result.facts.avatarGlobalObjectId` of the run, or null.
const std::string* avatar_identity(const orchestrator::ProductionRun& run);

// Starts the interactive editor unless one already holds the project ("open_failed").
Result<void, core::AppErrorV1> start_unity_editor(const orchestrator::ProductionRun& run,
                                                  const InteractiveContext& context);

// The editor's open receipt, or the job's error.
Result<json::Value, core::AppErrorV1> open_project_in_unity(const orchestrator::ProductionRun& run,
                                                            const InteractiveTask& task,
                                                            const InteractiveContext& context);

// The system's editor start: detached, standard streams on /dev/null, credential variables removed.
Result<void, std::string> launch_interactive_editor(const std::filesystem::path& editor,
                                                    const std::filesystem::path& project_root);

}  // namespace telvo::kelm
