// A bridge runner for the avatar inspection run's tests: answers each bridge operation from a
// script, a result (its command id set to the command's) or, for an operation the script lacks,
// the runner error "result_missing"; records every command and the project it ran in. Safe to
// call from the task's worker thread while the test reads after the task has ended.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "unity_bridge/bridge_runner.hpp"

namespace telvo::unity_bridge::testing {

class ScriptedBridge final : public BridgeRunner {
 public:
  std::map<BridgeCommandKind, UnityResult> answers;
  std::vector<BridgeCommand> seen;
  std::vector<std::string> projects;  // "{project id}@{project root}"

  Result<UnityResult, UnityRunError> run_bridge_command_cancellable(const MaterialTargetProject& project,
                                                                    const BridgeCommand& command,
                                                                    const platform::IsCancelled&) override {
    std::lock_guard lock(mutex_);
    seen.push_back(command);
    projects.push_back(project.project_id + "@" + project.project_root.string());
    auto it = answers.find(command.operation);
    if (it == answers.end()) {
      UnityRunError missing;
      missing.kind = UnityRunErrorKind::result_missing;
      return unexpected(missing);
    }
    UnityResult result = it->second;
    result.command_id = command.command_id;
    return result;
  }

 private:
  std::mutex mutex_;
};

}  // namespace telvo::unity_bridge::testing
