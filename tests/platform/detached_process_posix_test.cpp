// The Linux stand-in for the two ways a program is left running: in the kill-on-close job (a
// process group of the job's own, ended with it) or detached (a session of its own, out of reach
// of the job).
#include "platform/detached_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/kill_on_close_job.hpp"
#include "support/test_os.hpp"

namespace telvo::platform {
namespace {

// Gone, or ended and not yet reaped, within a generous deadline.
bool ends_soon(std::uint32_t pid) {
  for (int i = 0; i < 3000 && telvo::testing::process_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !telvo::testing::process_running(pid);
}

TEST(LaunchInJobPosix, AProgramInTheJobEndsWithItWhileADetachedOneRunsOn) {
  auto created = KillOnCloseJob::create();
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const std::shared_ptr<KillOnCloseJob> job = *created;
  auto in_job = launch_in_job(job, "/bin/sleep", {"600"}, {});
  ASSERT_TRUE(in_job.has_value()) << in_job.error().to_string();
  auto detached = launch_detached("/bin/sleep", {"600"}, {});
  ASSERT_TRUE(detached.has_value()) << detached.error().to_string();
  const auto in_job_pid = static_cast<pid_t>(*in_job);
  const auto detached_pid = static_cast<pid_t>(*detached);

  // The job's program leads a group of its own in this session; the detached one a session.
  EXPECT_EQ(::getpgid(in_job_pid), in_job_pid);
  EXPECT_EQ(::getsid(in_job_pid), ::getsid(0));
  EXPECT_EQ(::getsid(detached_pid), detached_pid);

  job->kill_all();
  EXPECT_TRUE(ends_soon(*in_job));
  EXPECT_TRUE(telvo::testing::process_running(*detached));
  ::kill(detached_pid, SIGKILL);
  EXPECT_TRUE(ends_soon(*detached));
}

TEST(LaunchInJobPosix, WithoutAJobNothingStarts) {
  auto started = launch_in_job(nullptr, "/bin/sleep", {"600"}, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, core::IoErrc::InvalidInput);
}

}  // namespace
}  // namespace telvo::platform
