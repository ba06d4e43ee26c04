#include "platform/graceful_close.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/detached_process.hpp"
#include "support/test_os.hpp"

namespace telvo::platform {
namespace {

TEST(GracefulClose, TerminatesOnlyTheSameProcess) {
  auto pid = launch_detached("/bin/sleep", {"30"}, {});
  ASSERT_TRUE(pid.has_value());
  const ProcProcessTable table;
  auto identity = table.read_process_identity(*pid);
  ASSERT_TRUE(identity.has_value());

  ProcessIdentity later = *identity;
  later.creation_time += 1;  // the id now names a process started later
  EXPECT_EQ(request_process_termination(table, later).error(), "process identity changed");
  EXPECT_TRUE(telvo::testing::process_running(*pid));

  ASSERT_TRUE(request_process_termination(table, *identity).has_value());
  while (telvo::testing::process_running(*pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(request_process_termination(table, *identity).has_value());  // gone: nothing to signal
}

}  // namespace
}  // namespace telvo::platform
