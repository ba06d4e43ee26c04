#include "platform/process_runner.hpp"

#include "core/ascii.hpp"
#include "platform/capped_output.hpp"
#include "platform/environment.hpp"

namespace telvo::platform {

const std::vector<std::string>& child_environment_scrub_list() {
  static const std::vector<std::string> names = {
      "GITHUB_TOKEN",          "GH_TOKEN",           "GH_ENTERPRISE_TOKEN",   "GIT_TOKEN",
      "NPM_TOKEN",             "NODE_AUTH_TOKEN",    "CARGO_REGISTRY_TOKEN",  "AWS_ACCESS_KEY_ID",
      "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",  "AZURE_CLIENT_SECRET",   "GOOGLE_APPLICATION_CREDENTIALS",
      "OPENAI_API_KEY",        "ANTHROPIC_API_KEY"};
  return names;
}

ProcessSpec new_process_spec() {
  ProcessSpec spec;
  spec.env_remove = child_environment_scrub_list();
  return spec;
}

Result<std::vector<std::string>, OsError> child_environment(const std::vector<std::string>& env_remove,
                                                           const std::map<std::string, std::string>& env_set) {
  TELVO_TRY(std::vector<std::string> entries, environment_entries());
  std::vector<std::string> env;
  for (std::string& entry : entries) {
    // A leading '=' belongs to the name (Windows' hidden per-drive folders, "=C:=C:\...").
    const std::string_view name = std::string_view(entry).substr(0, entry.find('=', 1));
    bool removed = false;
    for (const auto& r : env_remove) removed = removed || core::ascii_iequals(name, r);
    for (const auto& set : env_set) removed = removed || same_variable_name(name, set.first);
    if (!removed) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : env_set) env.push_back(name + "=" + value);
  return env;
}

void set_captured_output(ProcessOutcome& outcome, const CapturedOutput& out, const CapturedOutput& err) {
  outcome.stdout_text = captured_text(out);
  outcome.stderr_text = captured_text(err);
  outcome.output_truncated = out.truncated || err.truncated;
}

RunWaitEnd wait_for_run_end(const std::function<bool()>& ended, const std::function<void()>& pause,
                            const IsCancelled& is_cancelled, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (ended()) return RunWaitEnd::ended;
    if (is_cancelled()) return RunWaitEnd::cancelled;
    if (std::chrono::steady_clock::now() >= deadline) return RunWaitEnd::timed_out;
    pause();
  }
}

}  // namespace telvo::platform
