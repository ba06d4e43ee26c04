// A process runner whose children all belong to one kill-on-close job for the whole test or
// benchmark program, so an editor a failed run left behind dies with the program.
#pragma once

#include <memory>

#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"

namespace telvo::testing {

// The program's one kill-on-close job (none when it cannot be made).
inline std::shared_ptr<platform::KillOnCloseJob> shared_job() {
  static const std::shared_ptr<platform::KillOnCloseJob> job = [] {
    auto created = platform::KillOnCloseJob::create();
    return created ? *created : nullptr;
  }();
  return job;
}

inline std::shared_ptr<platform::ProcessRunner> job_process_runner() {
  return std::make_shared<platform::SystemProcessRunner>(shared_job());
}

}  // namespace telvo::testing
