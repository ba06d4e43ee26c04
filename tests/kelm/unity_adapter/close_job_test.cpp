#include "kelm/unity_adapter/close_job.hpp"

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
namespace close_job_test {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct CloseFixture {
  testing::TempDir dir;
  testing::FakeClock clock{"2026-03-01T10:00:00.000Z"};
  orchestrator::ProductionRun run;
  bool cancel = false;
  std::optional<platform::ExclusiveFileLock> editor_lock;

  CloseFixture() {
    run.run_id = "run-3";
    run.project_root = dir.path() / "project";
    write(run.project_root / ".telvo" / "kelm-run.txt", "run-3\n");
    write(run.project_root / "Temp" / "UnityLockfile", "");
    editor_lock.emplace(std::move(platform::ExclusiveFileLock::acquire(run.project_root / "Temp" / "UnityLockfile")).value());
  }
  fs::path bridge(const std::string& name) const { return run.project_root / ".telvo" / "bridge" / name; }
  std::string close_id() const {
    return json::parse_json_value_text(read(bridge("kelm-close.json")))->get("closeId")->as_string();
  }
  // After `sleeps` polls: the editor answers with `fields` (closeId filled in) and, when `exits`,
  // lets go of its lock.
  void editor_answers(int sleeps, std::string fields, bool exits, bool other_close = false) {
    clock.set_on_sleep([this, sleeps, fields, exits, other_close](int count) {
      if (count != sleeps) return;
      const std::string id = other_close ? std::string("0190-other") : close_id();
      write(bridge("kelm-close.result.json"), R"({"schemaVersion":"0.1","runId":"run-3","closeId":")" + id +
                                                  R"(",)" + fields + "}");
      if (exits) editor_lock.reset();
    });
  }
  Result<orchestrator::EditorCloseResult, core::AppErrorV1> close() {
    InteractiveTask task{[this]() -> Result<void, core::AppErrorV1> {
                           if (cancel) return unexpected(core::new_app_error("telvo.task.cancelled",
                                                                             core::ErrorCategory::cancelled,
                                                                             "errors.task.cancelled", "kelm-production"));
                           return {};
                         },
                         {}};
    return close_editor_via_bridge(run, task, clock);
  }
};

constexpr const char* kSaved =
    R"("outcome":"saved","scenesSaved":true,"assetsSaved":true,"editorClosed":false,"reason":"","detail":"")";

TEST(CloseJobTest, OutcomesOnTheVirtualClock) {
  const struct {
    const char* name;
    int answer_after;  // 0: never
    std::string fields;
    bool exits;
    bool other_close;
    const char* outcome;
    const char* reason;
    bool closed;
    bool cancel_file;
    std::chrono::milliseconds elapsed;
  } rows[] = {
      {"clean save and exit", 2, kSaved, true, false, "saved", "", true, false, std::chrono::milliseconds(500)},
      {"saved but still open", 1, kSaved, false, false, "saved", "timeout", false, true, std::chrono::seconds(120)},
      {"refused save", 1,
       R"("outcome":"failed","scenesSaved":false,"assetsSaved":false,"editorClosed":false,"reason":"editor_busy","detail":"x")",
       false, false, "failed", "editor_busy", false, true, std::chrono::milliseconds(250)},
      {"no receipt", 0, "", false, false, "failed", "timeout", false, true, std::chrono::seconds(120)},
      {"receipt of another close", 1, kSaved, false, true, "failed", "timeout", false, true, std::chrono::seconds(120)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CloseFixture f;
    if (row.answer_after > 0) f.editor_answers(row.answer_after, row.fields, row.exits, row.other_close);
    const auto start = f.clock.monotonic_now();
    auto closed = f.close();
    ASSERT_TRUE(closed.has_value()) << orchestrator::kelm_error_detail(closed.error());
    EXPECT_EQ(f.clock.monotonic_now() - start, row.elapsed);
    EXPECT_EQ(closed->outcome, row.outcome);
    EXPECT_EQ(closed->reason, row.reason);
    EXPECT_EQ(closed->editor_closed, row.closed);
    EXPECT_EQ(fs::exists(f.bridge("kelm-close.cancel")), row.cancel_file);
    EXPECT_FALSE(fs::exists(f.bridge("kelm-close.json")));
    EXPECT_FALSE(fs::exists(f.bridge("kelm-close.json.pending")));
    if (std::string(row.reason) == "timeout") {
      EXPECT_EQ(closed->detail, std::string(row.outcome) == "saved"
                                    ? "Unity saved the scenes and assets but still holds the project. Finish any "
                                      "dialog in Unity, then try again."
                                    : "Unity did not report saving within two minutes. Keep Unity open and check its "
                                      "scenes and save errors; reopen the project to update an older Bridge.");
    }
  }
}

TEST(CloseJobTest, RequestDocument) {
  CloseFixture f;
  std::string request;
  f.clock.set_on_sleep([&](int count) {
    if (count == 1) request = read(f.bridge("kelm-close.json"));
    f.cancel = true;
  });
  auto closed = f.close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code, "telvo.task.cancelled");
  const json::Value value = *json::parse_json_value_text(request);
  std::string keys;
  for (const auto& member : value.as_object()) keys += member.key + ",";
  EXPECT_EQ(keys, "schemaVersion,runId,closeId,confirmed,expiresAt,");
  EXPECT_EQ(value.get("expiresAt")->as_string(), "2026-03-01T10:02:00.000Z");
  EXPECT_EQ(value.get("closeId")->as_string().size(), 36U);
  EXPECT_EQ(read(f.bridge("kelm-close.cancel")), value.get("closeId")->as_string());
  EXPECT_FALSE(fs::exists(f.bridge("kelm-close.json")));
}

TEST(CloseJobTest, RefusedReceiptsAndMarker) {
  const struct {
    const char* name;
    std::string fields;
  } rows[] = {
      {"saved with a reason",
       R"("outcome":"saved","scenesSaved":true,"assetsSaved":true,"editorClosed":false,"reason":"expired","detail":"")"},
      {"failed without a reason",
       R"("outcome":"failed","scenesSaved":false,"assetsSaved":false,"editorClosed":false,"reason":"","detail":"")"},
      {"claims it closed",
       R"("outcome":"saved","scenesSaved":true,"assetsSaved":true,"editorClosed":true,"reason":"","detail":"")"},
      {"unknown reason",
       R"("outcome":"failed","scenesSaved":false,"assetsSaved":false,"editorClosed":false,"reason":"tired","detail":"")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CloseFixture f;
    f.editor_answers(1, row.fields, false);
    auto closed = f.close();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().code, "telvo.kelm_production.receipt_invalid");
    EXPECT_EQ(orchestrator::kelm_error_detail(closed.error()),
              "Unity's save receipt has invalid or contradictory saving facts.");
    EXPECT_TRUE(fs::exists(f.bridge("kelm-close.cancel")));
  }
  {
    SCOPED_TRACE("oversized receipt");
    CloseFixture f;
    f.editor_answers(1, R"("outcome":"failed","detail":")" + std::string(17000, 'x') + "\"", false);
    auto closed = f.close();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(orchestrator::kelm_error_detail(closed.error()), "Unity's save receipt is not a bounded regular file.");
  }
  {
    SCOPED_TRACE("marker of another run");
    CloseFixture f;
    write(f.run.project_root / ".telvo" / "kelm-run.txt", "run-4");
    auto closed = f.close();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().code, "telvo.kelm_production.editor_close_failed");
    EXPECT_EQ(orchestrator::kelm_error_detail(closed.error()), "The work project's run marker changed.");
    EXPECT_FALSE(fs::exists(f.bridge("kelm-close.json")));
  }
}

}  // namespace close_job_test
}  // namespace telvo::kelm
