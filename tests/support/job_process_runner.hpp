// A process runner whose children all belong to one kill-on-close job for the whole test or
// benchmark program, so an editor a failed run left behind dies with the program. A run whose
// program Wine failed to start (support/test_os.hpp) is started once more.
#pragma once

#include <memory>
#include <utility>

#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {

// The program's one kill-on-close job (none when it cannot be made).
inline std::shared_ptr<platform::KillOnCloseJob> shared_job() {
  static const std::shared_ptr<platform::KillOnCloseJob> job = [] {
    auto created = platform::KillOnCloseJob::create();
    return created ? *created : nullptr;
  }();
  return job;
}

// `inner`, with a second start for a run that Wine failed to start: nothing of that run ran, so
// the second start is the run. Every other answer is the inner runner's own.
class WineStartRetryingRunner final : public platform::ProcessRunner {
 public:
  explicit WineStartRetryingRunner(std::shared_ptr<platform::ProcessRunner> inner) : inner_(std::move(inner)) {}

  Result<platform::ProcessOutcome, core::IoError> run_process_cancellable(
      const platform::ProcessSpec& spec, const platform::IsCancelled& is_cancelled) override {
    auto ran = inner_->run_process_cancellable(spec, is_cancelled);
    if (!ran && is_wine_start_failure(ran.error())) return inner_->run_process_cancellable(spec, is_cancelled);
    return ran;
  }

 private:
  std::shared_ptr<platform::ProcessRunner> inner_;
};

inline std::shared_ptr<platform::ProcessRunner> job_process_runner() {
  return std::make_shared<WineStartRetryingRunner>(std::make_shared<platform::SystemProcessRunner>(shared_job()));
}

}  // namespace telvo::testing
