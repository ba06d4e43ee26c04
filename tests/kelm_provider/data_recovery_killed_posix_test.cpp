// Data maintenance commands killed with SIGKILL part-way (in a forked child, at the steps the
// command reports): the databases must still open and pass their quick check, and a retried
// command must complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "data_recovery_fixture.hpp"

namespace telvo::kelm_provider {
namespace {

using namespace data_recovery_testing;

class DataRecoveryKilled : public DataRecovery {};

struct KillPoint {
  const char* step;  // the step at which the child kills itself; or, with a delay, the step
                     // after which the parent kills it once the delay has passed
  int delay_ms = -1;
};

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

constexpr int kFillerRows = 3000;  // about 3 MiB per database

TEST_F(DataRecoveryKilled, SnapshotKilledPartWayLeavesTheLiveDatabasesIntact) {
  const std::vector<KillPoint> points = {
      {"folder created"}, {"copy bdl"}, {"copied bdl"}, {"copied tasks"},
      {"record pending prepared"}, {"copy bdl", 0}, {"copy bdl", 2}, {"copy tasks", 1},
  };
  make_database(bdl(), "bdl", kFillerRows);
  make_database(tasks(), "tasks", kFillerRows);
  int round = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(std::string(point.step) + " after " + std::to_string(point.delay_ms) + " ms");
    const std::string token = token_of(++round);
    const bool killed = run_killed(snapshot_args(token), point);
    EXPECT_TRUE(killed || point.delay_ms >= 0);
    EXPECT_EQ(checked_marker(bdl()), "bdl");
    EXPECT_EQ(checked_marker(tasks()), "tasks");
    if (killed) {
      // A token whose snapshot was cut short is spent; a new token snapshots.
      Answer again = run(snapshot_args(token));
      EXPECT_EQ(again.code, 1);
      EXPECT_EQ(again.err, "KELM data recovery failed: File exists (os error 17)\n");
      EXPECT_FALSE(snapshot(token_of(100 + round)).empty());
    }
  }
}

TEST_F(DataRecoveryKilled, RestoreKilledPartWayLeavesUsableDatabasesAndCompletesWhenRetried) {
  const std::vector<KillPoint> points = {
      {"record pending restoring"}, {"copy bdl"}, {"copied bdl"}, {"side files removed bdl"},
      {"replaced bdl"}, {"copy tasks"}, {"side files removed tasks"}, {"replaced tasks"},
      {"record pending restored"}, {"copy bdl", 0}, {"copy tasks", 1}, {"copy tasks", 3},
  };
  make_database(bdl(), "bdl-snapshot", kFillerRows);
  make_database(tasks(), "tasks-snapshot", kFillerRows);
  const std::string token = token_of('1');
  const std::string receipt = snapshot(token);
  ASSERT_FALSE(receipt.empty());
  auto either = [](const std::string& marker, const std::string& name) {
    return marker == name + "-snapshot" || marker == name + "-live";
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(std::string(point.step) + " after " + std::to_string(point.delay_ms) + " ms");
    // Live databases that differ from the snapshot.
    make_database(bdl(), "bdl-live");
    make_database(tasks(), "tasks-live");
    const bool killed = run_killed(args("--data-restore", token, receipt), point);
    EXPECT_TRUE(killed || point.delay_ms >= 0);
    const std::string bdl_marker = checked_marker(bdl());
    const std::string tasks_marker = checked_marker(tasks());
    EXPECT_TRUE(either(bdl_marker, "bdl")) << bdl_marker;
    EXPECT_TRUE(either(tasks_marker, "tasks")) << tasks_marker;

    Answer retried = run(args("--data-restore", token, receipt));
    EXPECT_EQ(retried.code, 0) << retried.err;
    EXPECT_EQ(checked_marker(bdl()), "bdl-snapshot");
    EXPECT_EQ(checked_marker(tasks()), "tasks-snapshot");
    // The next round needs a restorable snapshot again: put the state back to "prepared".
    const fs::path manifest = backups() / token / "snapshot.json";
    std::string text = *core::read_file(manifest, 1 << 16);
    text.replace(text.find("\"restored\""), 10, "\"prepared\"");
    ASSERT_TRUE(core::write_file_atomic(manifest, text).has_value());
  }
}

}  // namespace
}  // namespace telvo::kelm_provider
