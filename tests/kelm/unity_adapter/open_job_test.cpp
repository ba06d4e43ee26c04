#include "kelm/unity_adapter/open_job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "platform/file_lock.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace open_job_test {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct OpenFixture {
  testing::TempDir dir;
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  EditorSelection editors{[](const fs::path& path) -> std::optional<VerifiedEditor> {
                            return VerifiedEditor{path.string(), "2022.3.22f1"};
                          },
                          {},
                          std::nullopt};
  orchestrator::ProductionRun run;
  std::map<std::string, std::string, std::less<>> env;
  int launches = 0;
  int hub_starts = 0;
  bool cancel = false;
  std::vector<json::Value> progress;

  OpenFixture() {
    run.run_id = "run-7";
    run.project_root = dir.path() / "project";
    run.editor.path = "/editors/2022.3.22f1/Editor/Unity";
    run.result = *json::parse_json_value_text(R"({"facts":{"avatarGlobalObjectId":"GlobalObjectId_V1-2-abc"}})");
    fs::create_directories(run.project_root / ".telvo" / "bridge");
  }
  fs::path bridge(const std::string& name) const { return run.project_root / ".telvo" / "bridge" / name; }
  // Writes `text` as the editor's receipt after `sleeps` polls.
  void answer_after(int sleeps, std::string text) {
    clock->set_on_sleep([this, sleeps, text](int count) {
      if (count == sleeps) write(bridge("kelm-open.result.json"), text);
    });
  }
  Result<json::Value, core::AppErrorV1> open() {
    InteractiveTask task{[this]() -> Result<void, core::AppErrorV1> {
                           if (cancel) return unexpected(core::new_app_error("telvo.task.cancelled",
                                                                             core::ErrorCategory::cancelled,
                                                                             "errors.task.cancelled", "kelm-production"));
                           return {};
                         },
                         [this](json::Value value) { progress.push_back(std::move(value)); }};
    InteractiveContext context{editors, clock, platform::fixed_environment(env), [this] { ++hub_starts; },
                               [this](const fs::path&, const fs::path&) -> Result<void, std::string> {
                                 ++launches;
                                 return {};
                               }};
    return open_project_in_unity(run, task, context);
  }
  std::chrono::nanoseconds elapsed(core::Clock::Monotonic since) const { return clock->monotonic_now() - since; }
};

std::string code_of(const core::AppErrorV1& error) {
  return error.code.substr(orchestrator::kKelmProductionCodePrefix.size());
}

TEST(OpenJobTest, ReceiptTimelineOnTheVirtualClock) {
  const struct {
    const char* name;
    int answer_after;  // sleeps; 0: never
    std::string receipt;
    const char* code;  // nullptr: success
    std::chrono::milliseconds elapsed;
  } rows[] = {
      {"selected", 3, R"({"schemaVersion":"0.1","runId":"run-7","avatarSelected":true,"sdkPanelRequested":true})",
       nullptr, std::chrono::milliseconds(750)},
      {"not selected", 1, R"({"schemaVersion":"0.1","runId":"run-7","avatarSelected":false})",
       "sdk_handoff_incomplete", std::chrono::milliseconds(250)},
      {"another line", 1, R"({"runId":"run-8","avatarSelected":true})", "open_failed", std::chrono::milliseconds(250)},
      {"editor unavailable", 2, R"({"runId":"run-7","avatarSelected":false,"reason":"editor_unavailable"})",
       "editor_unavailable", std::chrono::milliseconds(500)},
      {"never", 0, "", "sdk_handoff_timeout", std::chrono::milliseconds(600000)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenFixture f;
    if (row.answer_after > 0) f.answer_after(row.answer_after, row.receipt);
    const auto start = f.clock->monotonic_now();
    auto opened = f.open();
    EXPECT_EQ(f.elapsed(start), row.elapsed);
    if (row.code == nullptr) {
      ASSERT_TRUE(opened.has_value()) << orchestrator::kelm_error_detail(opened.error());
      EXPECT_TRUE(opened->get("sdkPanelRequested")->as_bool());
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(code_of(opened.error()), row.code);
    }
    EXPECT_EQ(read(f.bridge("kelm-open.json")),
              R"({"schemaVersion":"0.1","runId":"run-7","avatarGlobalObjectId":"GlobalObjectId_V1-2-abc"})");
    EXPECT_FALSE(fs::exists(f.bridge("kelm-open.pending")));
    EXPECT_EQ(f.launches, 1);
    EXPECT_EQ(f.hub_starts, 1);
    ASSERT_EQ(f.progress.size(), 1U);
    EXPECT_EQ(f.progress[0].get("step")->as_string(), "open");
    EXPECT_EQ(f.progress[0].get("unity")->get("stage")->as_string(), "starting");
  }
}

TEST(OpenJobTest, HalfWrittenReceiptIsReadAgainAndAnOldOneIsRemoved) {
  OpenFixture f;
  write(f.bridge("kelm-open.result.json"), R"({"runId":"run-7","avatarSelected":true})");  // a leftover
  f.clock->set_on_sleep([&f](int count) {
    if (count == 1) write(f.bridge("kelm-open.result.json"), R"({"runId":"run-7","avatarSel)");
    if (count == 2) write(f.bridge("kelm-open.result.json"), R"({"runId":"run-7","avatarSelected":true})");
  });
  const auto start = f.clock->monotonic_now();
  ASSERT_TRUE(f.open().has_value());
  EXPECT_EQ(f.elapsed(start), std::chrono::milliseconds(500));
}

TEST(OpenJobTest, AWorkProjectWithoutABridgeFolderGetsOne) {
  OpenFixture f;
  fs::remove_all(f.run.project_root / ".telvo");
  f.answer_after(1, R"({"runId":"run-7","avatarSelected":true})");
  auto opened = f.open();
  ASSERT_TRUE(opened.has_value()) << orchestrator::kelm_error_detail(opened.error());
  EXPECT_EQ(read(f.bridge("kelm-open.json")),
            R"({"schemaVersion":"0.1","runId":"run-7","avatarGlobalObjectId":"GlobalObjectId_V1-2-abc"})");
}

TEST(OpenJobTest, CancellationHandoffAndAnOpenEditor) {
  {
    SCOPED_TRACE("cancelled");
    OpenFixture f;
    f.clock->set_on_sleep([&f](int count) { f.cancel = count == 2; });
    auto opened = f.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, "telvo.task.cancelled");
    EXPECT_FALSE(fs::exists(f.bridge("kelm-open.json")));
  }
  for (const char* value : {"1", "true", "0"}) {
    SCOPED_TRACE(value);
    OpenFixture f;
    f.env["TELVO_KELM_HANDOFF_FROM_DESKTOP"] = value;
    f.answer_after(1, R"({"runId":"run-7","avatarSelected":true})");
    ASSERT_TRUE(f.open().has_value());
    EXPECT_EQ(f.launches, std::string(value) == "1" ? 0 : 1);
    EXPECT_EQ(f.hub_starts, 1);
  }
  {
    SCOPED_TRACE("editor holds the project");
    OpenFixture f;
    write(f.run.project_root / "Temp" / "UnityLockfile", "");
    auto held = platform::ExclusiveFileLock::acquire(f.run.project_root / "Temp" / "UnityLockfile");
    ASSERT_TRUE(held.has_value());
    f.answer_after(1, R"({"runId":"run-7","avatarSelected":true})");
    ASSERT_TRUE(f.open().has_value());
    EXPECT_EQ(f.launches, 0);
    EXPECT_EQ(f.hub_starts, 0);
    EXPECT_FALSE(fs::exists(f.run.project_root / "Packages" / "com.dwex.telvo"));
    EXPECT_TRUE(fs::exists(f.bridge("kelm-open.json")));
  }
  {
    SCOPED_TRACE("no avatar identity");
    OpenFixture f;
    f.run.result = json::Value();
    auto opened = f.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(code_of(opened.error()), "result_invalid");
    EXPECT_EQ(orchestrator::kelm_error_detail(opened.error()), "Result has no Avatar identity.");
    EXPECT_FALSE(fs::exists(f.bridge("kelm-open.json")));
  }
}

}  // namespace open_job_test
}  // namespace telvo::kelm
