// A bridge runner for the bridge runs' tests: answers each bridge operation from a script, a
// result (its command id set to the command's): the operation's own, else `answer`, else the
// runner error "result_missing"; records every command and the project it ran in. Safe to call
// from the task's worker thread while the test reads after the task has ended.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "unity_bridge/bridge_runner.hpp"

namespace telvo::unity_bridge::testing {

class ScriptedBridge final : public BridgeRunner {
 public:
  std::map<BridgeCommandKind, UnityResult> answers;
  std::optional<UnityResult> answer;  // for every operation `answers` lacks
  std::vector<BridgeCommand> seen;
  std::vector<std::string> projects;  // "{project id}@{project root}"

  Result<UnityResult, UnityRunError> run_bridge_command_cancellable(const MaterialTargetProject& project,
                                                                    const BridgeCommand& command,
                                                                    const platform::IsCancelled&) override {
    std::lock_guard lock(mutex_);
    seen.push_back(command);
    projects.push_back(project.project_id + "@" + project.project_root.string());
    auto it = answers.find(command.operation);
    const UnityResult* scripted = it != answers.end() ? &it->second : answer ? &*answer : nullptr;
    if (scripted == nullptr) {
      UnityRunError missing;
      missing.kind = UnityRunErrorKind::result_missing;
      return unexpected(missing);
    }
    UnityResult result = *scripted;
    result.command_id = command.command_id;
    return result;
  }

 private:
  std::mutex mutex_;
};

}  // namespace telvo::unity_bridge::testing
