// The tests' process runner starts a run once more when Wine failed to start its program, and then
// only once; every other answer, a failed start of another kind included, is the inner runner's.
#include "support/job_process_runner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"

namespace telvo::testing {
namespace {

using Answer = Result<platform::ProcessOutcome, core::IoError>;

// Answers each run with the next answer of its script.
class ScriptedRunner final : public platform::ProcessRunner {
 public:
  explicit ScriptedRunner(std::vector<Answer> script) : script_(std::move(script)) {}
  Answer run_process_cancellable(const platform::ProcessSpec&, const platform::IsCancelled&) override {
    return script_.at(runs++);
  }
  std::size_t runs = 0;

 private:
  std::vector<Answer> script_;
};

Answer exited(std::int32_t code) {
  platform::ProcessOutcome outcome;
  outcome.exit_code = code;
  return outcome;
}

// What the system runner answers when CreateProcessW fails with ERROR_INTERNAL_ERROR (1359).
core::IoError wine_start_failure() { return platform::io_error_of(platform::OsError::from_code(1359)); }

std::string text_of(const Answer& answer) {
  if (!answer) return answer.error().to_string();
  return "exit " + std::to_string(answer->exit_code.value_or(-1));
}

struct Case {
  const char* name;
  std::vector<Answer> script;
  std::size_t runs;  // the runs the inner runner was asked for
  Answer expected;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<ScriptedRunner>(c.script);
    WineStartRetryingRunner runner(inner);
    EXPECT_EQ(text_of(runner.run_process(platform::new_process_spec())), text_of(c.expected));
    EXPECT_EQ(inner->runs, c.runs);
  }
}

TEST(JobProcessRunner, ARunThatRanOrFailedToStartOtherwiseIsAnsweredAsItWas) {
  const core::IoError missing = core::IoError::from_errno(ENOENT);
  check({
      {"a run that ran", {exited(3), exited(0)}, 1, exited(3)},
      {"a start that failed otherwise", {unexpected(missing), exited(0)}, 1, unexpected(missing)},
  });
}

TEST(JobProcessRunner, ARunWineFailedToStartIsStartedOnceMore) {
  if (!is_wine_start_failure(wine_start_failure())) GTEST_SKIP() << "only Wine fails a start so";
  check({
      {"then the run", {unexpected(wine_start_failure()), exited(0)}, 2, exited(0)},
      {"twice", {unexpected(wine_start_failure()), unexpected(wine_start_failure()), exited(0)}, 2,
       unexpected(wine_start_failure())},
  });
}

}  // namespace
}  // namespace telvo::testing
