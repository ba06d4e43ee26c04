// What the tests of data maintenance commands killed part-way share on both systems: the points
// at which a command is killed and the checks after each kill (the databases must still open and
// pass their quick check, and a retried command must complete). How a command runs in a process
// of its own and is killed is each system's (data_recovery_killed_posix_test.cpp,
// data_recovery_killed_win32_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data_recovery_fixture.hpp"
#include "support/test_os.hpp"

namespace telvo::kelm_provider::data_recovery_testing {

struct KillPoint {
  const char* step;  // the step at which the child ends itself; or, with a delay, the step after
                     // which the parent ends it once the delay has passed
  int delay_ms = -1;
};

// Runs a data maintenance command (its arguments) in a child process ended at the kill point.
// Gives whether the child was ended (a delayed end may come after the command finished).
using KilledRun = std::function<bool(const std::vector<std::string>& args, const KillPoint& point)>;

inline const std::vector<KillPoint> kSnapshotKillPoints = {
    {"folder created"}, {"copy bdl"}, {"copied bdl"}, {"copied tasks"},
    {"record pending prepared"}, {"copy bdl", 0}, {"copy bdl", 2}, {"copy tasks", 1},
};

inline const std::vector<KillPoint> kRestoreKillPoints = {
    {"record pending restoring"}, {"copy bdl"}, {"copied bdl"}, {"side files removed bdl"},
    {"replaced bdl"}, {"copy tasks"}, {"side files removed tasks"}, {"replaced tasks"},
    {"record pending restored"}, {"copy bdl", 0}, {"copy tasks", 1}, {"copy tasks", 3},
};

constexpr int kFillerRows = 3000;  // about 3 MiB per database

class DataRecoveryKilled : public DataRecovery {
 protected:
  // A snapshot killed part-way leaves the live databases intact; its token is spent, and a new
  // token snapshots.
  void check_snapshots_killed_part_way(const KilledRun& run_killed) {
    make_database(bdl(), "bdl", kFillerRows);
    make_database(tasks(), "tasks", kFillerRows);
    int round = 0;
    for (const KillPoint& point : kSnapshotKillPoints) {
      SCOPED_TRACE(std::string(point.step) + " after " + std::to_string(point.delay_ms) + " ms");
      const std::string token = token_of(++round);
      const bool killed = run_killed(snapshot_args(token), point);
      EXPECT_TRUE(killed || point.delay_ms >= 0);
      EXPECT_EQ(checked_marker(bdl()), "bdl");
      EXPECT_EQ(checked_marker(tasks()), "tasks");
      if (killed) {
        Answer again = run(snapshot_args(token));
        EXPECT_EQ(again.code, 1);
        EXPECT_TRUE(again.err.starts_with("KELM data recovery failed: data_backup_exists: a snapshot of this "
                                          "token stopped part-way in "))
            << again.err;
        EXPECT_TRUE(again.err.ends_with("and left no backup; snapshot with a new token\n")) << again.err;
        EXPECT_FALSE(snapshot(token_of(100 + round)).empty());
      }
    }
  }

  // A restore killed part-way leaves databases that open, each the live one or the snapshot's,
  // and the retried restore completes.
  void check_restores_killed_part_way(const KilledRun& run_killed) {
    make_database(bdl(), "bdl-snapshot", kFillerRows);
    make_database(tasks(), "tasks-snapshot", kFillerRows);
    const std::string token = token_of('1');
    const std::string receipt = snapshot(token);
    ASSERT_FALSE(receipt.empty());
    auto either = [](const std::string& marker, const std::string& name) {
      return marker == name + "-snapshot" || marker == name + "-live";
    };
    for (const KillPoint& point : kRestoreKillPoints) {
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
};

}  // namespace telvo::kelm_provider::data_recovery_testing
