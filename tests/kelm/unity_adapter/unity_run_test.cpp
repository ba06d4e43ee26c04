#include "kelm/unity_adapter/unity_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace {

namespace fs = std::filesystem;
using unity_bridge::UnityRunError;
using unity_bridge::UnityRunErrorKind;

TEST(UnityRunObserverTest, PollsAtMostTwiceASecond) {
  testing::TempDir dir;
  auto clock = std::make_shared<testing::FakeClock>();
  int reports = 0;
  bool cancelled = false;
  UnityStepLink link{[&](orchestrator::UnityProgress) -> Result<void, core::AppErrorV1> {
                       ++reports;
                       return {};
                     },
                     [&] { return cancelled; }};
  UnityRunObserver observer(link, unity_bridge::new_unity_log_tracker(dir.path(), "cmd-1", std::nullopt, clock),
                            clock);
  EXPECT_FALSE(observer.poll_unity_progress());  // the first poll reads at once
  EXPECT_EQ(reports, 1);
  cancelled = true;
  clock->advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(observer.poll_unity_progress());  // not due: no read, no cancellation
  EXPECT_EQ(reports, 1);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(observer.poll_unity_progress());
  EXPECT_EQ(reports, 2);
  EXPECT_FALSE(observer.failure().has_value());
}

TEST(UnityRunObserverTest, FailedProgressReportStopsTheRun) {
  testing::TempDir dir;
  auto clock = std::make_shared<testing::FakeClock>();
  UnityStepLink link{[](orchestrator::UnityProgress) -> Result<void, core::AppErrorV1> {
                       return unexpected(core::new_app_error("telvo.internal", core::ErrorCategory::internal,
                                                             "errors.internal", "kelm-production"));
                     },
                     [] { return false; }};
  UnityRunObserver observer(link, unity_bridge::new_unity_log_tracker(dir.path(), "cmd-1", std::nullopt, clock),
                            clock);
  EXPECT_TRUE(observer.poll_unity_progress());
  ASSERT_TRUE(observer.failure().has_value());
  EXPECT_EQ(observer.failure()->code, "telvo.internal");
}

TEST(UnityRunFailureTest, ClassificationFromTheLogTail) {
  const std::string compile_message =
      "Unity could not compile the prepared project. Resolve the reported package or script dependency, then "
      "reinspect the retained project.";
  std::string repeated;
  for (int i = 0; i < 20; ++i) repeated += "Assets/A.cs(1,1): error CS0246: missing\n";
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "  Assets/B" + std::to_string(i) + ".cs(2,2): error CS1002: x \r\n";
  std::string eight_lines;
  for (int i = 0; i < 8; ++i) eight_lines += "\nAssets/B" + std::to_string(i) + ".cs(2,2): error CS1002: x";
  const std::string long_line = "X: error CS1" + std::string(1300, 'y');
  // A Package Manager line before the tail's last 512 KiB is not seen.
  const std::string far_away = "UpmClient::Connect -- Could not connect to IPC stream\n" + std::string(524288, '.');

  const struct {
    const char* name;
    std::optional<std::string> log;
    UnityRunError error;
    const char* code;
    std::string detail;
  } rows[] = {
      {"time-out without a log", std::nullopt, {UnityRunErrorKind::timed_out, {}, {}, {}}, "bridge_failed",
       "Unity did not finish within the budget"},
      {"exit code", "nothing useful\n", {UnityRunErrorKind::exited_unsuccessfully, {}, 3, {}}, "bridge_failed",
       "Unity exited unsuccessfully (Some(3))"},
      {"package manager wins over compile errors",
       "a: error CS0001: x\nFailed to start the Unity Package Manager local server process\n",
       {UnityRunErrorKind::result_missing, {}, {}, {}}, "unity_package_manager_unavailable",
       "Unity's Package Manager service did not start. Allow UnityPackageManager.exe in antivirus software if it is "
       "blocked, then reinspect the retained project. Selected materials are retained."},
      {"twenty identical lines", repeated, {UnityRunErrorKind::result_missing, {}, {}, {}}, "unity_compile_failed",
       compile_message + "\nAssets/A.cs(1,1): error CS0246: missing"},
      {"nine distinct lines", nine, {UnityRunErrorKind::result_invalid, {}, {}, "x"}, "unity_compile_failed",
       compile_message + eight_lines},
      {"long line cut", long_line, {UnityRunErrorKind::result_missing, {}, {}, {}}, "unity_compile_failed",
       compile_message + "\n" + long_line.substr(0, 1200)},
      {"outside the tail", far_away, {UnityRunErrorKind::result_missing, {}, {}, {}}, "bridge_failed",
       "Unity did not write a bridge result"},
      {"cleanup", std::nullopt, {UnityRunErrorKind::cleanup_unverified, {}, {}, {}}, "process_cleanup_unverified",
       "Close the dedicated Editor and any creator helper before reviewing a manual restore. The protected snapshot "
       "is retained."},
  };
  const core::AppErrorV1 cancelled = core::new_app_error("telvo.task.cancelled", core::ErrorCategory::cancelled,
                                                         "errors.task.cancelled", "kelm-production");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    if (row.log) {
      fs::create_directories(dir / ".telvo" / "logs");
      std::ofstream(dir / ".telvo" / "logs" / "cmd-1.log", std::ios::binary) << *row.log;
    }
    const core::AppErrorV1 error = classify_unity_run_failure(cancelled, dir.path(), "cmd-1", row.error);
    EXPECT_EQ(error.code, std::string("telvo.kelm_production.") + row.code);
    EXPECT_EQ(orchestrator::kelm_error_detail(error), row.detail);
  }
  testing::TempDir dir;
  EXPECT_EQ(classify_unity_run_failure(cancelled, dir.path(), "cmd-1", {UnityRunErrorKind::stopped, {}, {}, {}}).code,
            "telvo.task.cancelled");
}

}  // namespace
}  // namespace telvo::kelm
