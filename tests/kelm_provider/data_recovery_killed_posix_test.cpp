// Data maintenance commands killed with SIGKILL part-way, in a forked child at the steps the
// command reports (the points and checks: data_recovery_killed_fixture.hpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "data_recovery_killed_fixture.hpp"

namespace telvo::kelm_provider {
namespace {

using namespace data_recovery_testing;

// Runs the command in a child process and kills it with SIGKILL at the kill point. Gives whether
// the child died by the signal (a delayed kill may come after the command finished).
bool run_killed(const std::vector<std::string>& args, const KillPoint& point) {
  int reached[2];
  if (::pipe(reached) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(reached[0]);
    std::ostringstream out;
    auto outcome = run_data_maintenance(args, out, [&](std::string_view step) {
      if (step != point.step) return;
      if (point.delay_ms < 0) ::raise(SIGKILL);
      (void)!::write(reached[1], "x", 1);
    });
    ::_exit(outcome.kind == DataMaintenanceOutcome::Kind::Done ? 0 : 1);
  }
  ::close(reached[1]);
  char byte;
  if (point.delay_ms >= 0 && ::read(reached[0], &byte, 1) == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(point.delay_ms));
    ::kill(child, SIGKILL);
  }
  ::close(reached[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(DataRecoveryKilled, SnapshotKilledPartWayLeavesTheLiveDatabasesIntact) {
  check_snapshots_killed_part_way(run_killed);
}

TEST_F(DataRecoveryKilled, RestoreKilledPartWayLeavesUsableDatabasesAndCompletesWhenRetried) {
  check_restores_killed_part_way(run_killed);
}

}  // namespace
}  // namespace telvo::kelm_provider
