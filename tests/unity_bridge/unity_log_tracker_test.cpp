#include "unity_bridge/unity_log_tracker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::unity_bridge {
namespace unity_log_tracker_test {

using orchestrator::UnityStage;

struct LineCase {
  UnityStage before;
  std::string line;
  UnityStage after;
  std::uint32_t counted;
};

TEST(ParseUnityLogLine, RulesInOrderAndStageLevels) {
  const LineCase cases[] = {
      {UnityStage::starting, "[Package Manager] Resolving packages", UnityStage::packages, 0},
      {UnityStage::starting, "Start importing Assets/A.prefab using Guid(1)", UnityStage::importing, 1},
      {UnityStage::starting, "Start importing Packages/x/y.cs", UnityStage::importing, 0},
      {UnityStage::starting, "Rebuilding Library because the asset database could not be found!",
       UnityStage::importing, 0},
      {UnityStage::importing, "- Starting compile [ScriptCompilation] x", UnityStage::compiling, 0},
      {UnityStage::compiling, "Start importing Assets/B.mat", UnityStage::importing, 1},
      {UnityStage::compiling, "Reloading assemblies after script compilation.", UnityStage::compiling, 0},
      {UnityStage::importing, "[Package Manager] late", UnityStage::importing, 0},
      {UnityStage::bridge, "Start importing Assets/C.mat", UnityStage::bridge, 0},
      {UnityStage::packages, "Loaded scene 'Assets/TELVO/Production.unity'", UnityStage::bridge, 0},
      {UnityStage::bridge, "Exiting batchmode successfully now!", UnityStage::finishing, 0},
      {UnityStage::starting, "Application will terminate with return code 0", UnityStage::finishing, 0},
      {UnityStage::starting, "Batchmode quit successfully invoked - shutting down!", UnityStage::finishing, 0},
      {UnityStage::importing, "[TELVO] stage=bridge", UnityStage::bridge, 0},
      {UnityStage::bridge, "[TELVO] stage=\u3000previews\tmore", UnityStage::previews, 0},
      {UnityStage::previews, "[TELVO] stage=finishing", UnityStage::finishing, 0},
      {UnityStage::finishing, "[TELVO] stage=bridge", UnityStage::finishing, 0},
      // An unknown word ends the line's handling: later rules are not tried.
      {UnityStage::starting, "[TELVO] stage=face_tracking Exiting batchmode", UnityStage::starting, 0},
      {UnityStage::starting, "[TELVO] stage=bridges", UnityStage::starting, 0},
      {UnityStage::starting, "[TELVO] stage=", UnityStage::starting, 0},
      // The word is read only up to the marker's next occurrence.
      {UnityStage::starting, "[TELVO] stage=[TELVO] stage=bridge", UnityStage::starting, 0},
      {UnityStage::starting, "exiting batchmode", UnityStage::starting, 0},
      {UnityStage::starting, "Start importingAssets/x", UnityStage::starting, 0},
  };
  for (const LineCase& c : cases) {
    std::uint32_t count = 0;
    UnityStage stage = c.before;
    parse_unity_log_line(count, stage, c.line);
    EXPECT_EQ(stage, c.after) << c.line;
    EXPECT_EQ(count, c.counted) << c.line;
  }
}

TEST(ParseUnityLogLine, ImportCountStopsAtItsLargestValue) {
  std::uint32_t count = 4'294'967'294U;
  UnityStage stage = UnityStage::importing;
  parse_unity_log_line(count, stage, "Start importing Assets/a");
  parse_unity_log_line(count, stage, "Start importing Assets/b");
  EXPECT_EQ(count, 4'294'967'295U);
}

class UnityLogTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<telvo::testing::FakeClock>("2026-03-01T10:00:00.000Z");
    std::filesystem::create_directories(dir_.path() / ".telvo" / "logs");
  }
  std::filesystem::path log() const { return dir_.path() / ".telvo" / "logs" / "cmd-1.log"; }
  void append(const std::string& text) {
    std::ofstream out(log(), std::ios::binary | std::ios::app);
    out << text;
  }
  UnityLogTracker tracker(std::optional<std::uint32_t> expected = std::nullopt) {
    return new_unity_log_tracker(dir_.path(), "cmd-1", expected, clock_);
  }

  telvo::testing::TempDir dir_;
  std::shared_ptr<telvo::testing::FakeClock> clock_;
};

TEST_F(UnityLogTrackerTest, MissingLogYieldsStartingAtCreationTime) {
  UnityLogTracker t = tracker(3);
  EXPECT_EQ(t.log_file, log());
  clock_->advance(std::chrono::seconds(5));
  auto progress = track_unity_log_progress(t);
  EXPECT_EQ(progress.stage, UnityStage::starting);
  EXPECT_EQ(progress.last_activity_at, "2026-03-01T10:00:00.000Z");
  EXPECT_FALSE(progress.current.has_value());
  EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(UnityLogTrackerTest, LinesAcrossPollsCountImportsAgainstTheExpectedTotal) {
  UnityLogTracker t = tracker(4);
  append("Resolving packages\r\nStart importing Assets/a.png\nStart imp");
  clock_->advance(std::chrono::seconds(1));
  auto p1 = track_unity_log_progress(t);
  EXPECT_EQ(p1.stage, UnityStage::importing);
  EXPECT_EQ(p1.current, 1U);
  EXPECT_EQ(p1.total, 4U);
  EXPECT_EQ(p1.last_activity_at, "2026-03-01T10:00:01.000Z");
  EXPECT_EQ(t.pending_line, "Start imp");

  clock_->advance(std::chrono::seconds(1));
  auto idle = track_unity_log_progress(t);  // nothing new: activity time stays
  EXPECT_EQ(idle.last_activity_at, "2026-03-01T10:00:01.000Z");

  append("orting Assets/b.png\n[ScriptCompilation] go\n");
  auto p2 = track_unity_log_progress(t);
  EXPECT_EQ(p2.stage, UnityStage::compiling);
  EXPECT_FALSE(p2.current.has_value());  // counts only while importing
  EXPECT_EQ(t.imported_assets, 2U);
  EXPECT_EQ(p2.last_activity_at, "2026-03-01T10:00:02.000Z");

  // Without an expected count the total is absent.
  UnityLogTracker u = new_unity_log_tracker(dir_.path(), "cmd-2", std::nullopt, clock_);
  std::ofstream(dir_.path() / ".telvo" / "logs" / "cmd-2.log") << "Start importing Assets/x\nStart importing Assets/y\n";
  auto p3 = track_unity_log_progress(u);
  EXPECT_EQ(p3.stage, UnityStage::importing);
  EXPECT_EQ(p3.current, 2U);
  EXPECT_FALSE(p3.total.has_value());
}

TEST_F(UnityLogTrackerTest, ShrunkLogIsReadAgainFromTheStart) {
  UnityLogTracker t = tracker();
  append("[TELVO] stage=bridge\npartial");
  EXPECT_EQ(track_unity_log_progress(t).stage, UnityStage::bridge);
  std::filesystem::remove(log());
  append("x\n");
  track_unity_log_progress(t);
  EXPECT_EQ(t.read_offset, 2U);
  EXPECT_TRUE(t.pending_line.empty());
}

TEST_F(UnityLogTrackerTest, PendingLineIsCappedAndInvalidBytesAreReplaced) {
  UnityLogTracker t = tracker();
  append(std::string(kUnityLogPendingLineLimit + 100, 'x'));
  track_unity_log_progress(t);
  EXPECT_EQ(t.pending_line.size(), kUnityLogPendingLineLimit);
  append("\n\xff[TELVO] stage=previews\n");
  EXPECT_EQ(track_unity_log_progress(t).stage, UnityStage::previews);
}

TEST_F(UnityLogTrackerTest, PreviewsFolderAndResultFileMoveTheStageOn) {
  UnityLogTracker t = tracker(2);
  append("Start importing Assets/a\n");
  EXPECT_EQ(track_unity_log_progress(t).stage, UnityStage::importing);
  std::filesystem::create_directories(dir_.path() / ".telvo" / "previews" / "cmd-1");
  EXPECT_EQ(track_unity_log_progress(t).stage, UnityStage::previews);
  std::filesystem::create_directories(dir_.path() / ".telvo" / "bridge");
  std::ofstream(dir_.path() / ".telvo" / "bridge" / "cmd-1.result.json") << "{}";
  auto done = track_unity_log_progress(t);
  EXPECT_EQ(done.stage, UnityStage::finishing);
  EXPECT_FALSE(done.current.has_value());

  // A result file while importing: finishing, no counts.
  UnityLogTracker u = tracker(2);
  std::filesystem::remove_all(dir_.path() / ".telvo" / "previews");
  auto p = track_unity_log_progress(u);
  EXPECT_EQ(p.stage, UnityStage::finishing);
  EXPECT_FALSE(p.total.has_value());
}

}  // namespace unity_log_tracker_test
}  // namespace telvo::unity_bridge
