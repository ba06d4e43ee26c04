#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"
#include "orchestrator/task_test_support.hpp"

namespace telvo::orchestrator::test {
namespace release_record_store_test {

namespace fs = std::filesystem;

UploadRecord upload(std::string id) {
  UploadRecord record;
  record.upload_id = std::move(id);
  record.avatar_name = "Kit";
  record.started_at = "2026-01-01T00:00:00.000Z";
  record.state = "running";
  record.stage = "starting";
  return record;
}

class ReleaseRecordStore : public RuntimeFixture {
 protected:
  fs::path store() { return dir / "store"; }
};

TEST_F(ReleaseRecordStore, UpdatesLoadChangeAndStoreTheWholeRecordWithoutAPendingFile) {
  auto stored = update_release_record(store(), "n3-run", [](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    record.uploads.push_back(upload("upload-1"));
    return {};
  });
  ASSERT_TRUE(stored);
  EXPECT_EQ(load_release_record(store(), "n3-run").value(), *stored);
  EXPECT_EQ(stored->uploads.size(), 1u);
  EXPECT_FALSE(fs::exists(store() / "releases" / "n3-run.pending"));
  auto text = core::read_file(store() / "releases" / "n3-run.json", 1 << 20);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->back(), '}');

  // A failing change stores nothing; a bad run id touches nothing.
  auto refused = update_release_record(store(), "n3-run", [](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    record.uploads.clear();
    return unexpected(build_kelm_production_error(std::string_view("release_busy"), "Busy."));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(load_release_record(store(), "n3-run")->uploads.size(), 1u);
  auto bad = update_release_record(store(), "../x", [](ReleaseRecord&) -> Result<void, core::AppErrorV1> { return {}; });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "telvo.kelm_production.run_invalid");
  EXPECT_EQ(update_release_record(store(), "a/b", [](ReleaseRecord&) -> Result<void, core::AppErrorV1> { return {}; })
                .error()
                .code,
            "telvo.kelm_production.run_invalid");
}

TEST_F(ReleaseRecordStore, WritesTheWholeRecordUnderItsRunIdAndKeepsTheEarlierOneWhenAWriteFails) {
  ReleaseRecord record{"0.1", "n3-run", std::nullopt, {upload("upload-1")}, {}};
  ASSERT_TRUE(write_release_record(store(), record));
  EXPECT_EQ(load_release_record(store(), "n3-run").value(), record);
  auto text = core::read_file(store() / "releases" / "n3-run.json", 1 << 20);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("{\n  \"schemaVersion\": \"0.1\",\n  \"runId\": \"n3-run\",\n  \"turntable\": null,"))
      << *text;
  EXPECT_FALSE(fs::exists(store() / "releases" / "n3-run.pending"));

  // A folder where the pending file goes: store_failed, and the stored record is the earlier one.
  fs::create_directories(store() / "releases" / "n3-run.pending" / "x");
  record.uploads.clear();
  auto failed = write_release_record(store(), record);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "telvo.kelm_production.store_failed");
  EXPECT_EQ(load_release_record(store(), "n3-run")->uploads.size(), 1u);
  record.run_id = "../n3-run";
  EXPECT_EQ(write_release_record(store(), record).error().code, "telvo.kelm_production.run_invalid");
}

TEST_F(ReleaseRecordStore, ConcurrentUpdatesOfOneRunLoseNoEntry) {
  constexpr int kPerThread = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto stored = update_release_record(store(), "n3-run", [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
          if (t == 0) record.uploads.push_back(upload("upload-" + std::to_string(i)));
          if (t == 1) record.turntable = Turntable{"bake-" + std::to_string(i), 60, 512, "2026-01-01T00:00:00.000Z", "fp"};
          return {};
        });
        EXPECT_TRUE(stored);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  auto record = load_release_record(store(), "n3-run");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->uploads.size(), static_cast<std::size_t>(kPerThread));
  ASSERT_TRUE(record->turntable);
  EXPECT_EQ(record->turntable->command_id, "bake-" + std::to_string(kPerThread - 1));
}

TEST_F(ReleaseRecordStore, EligibilityIsStoredWhenKnownAndAFailedWriteBecomesTheLastWarning) {
  auto g = gate();
  const std::string id = submit([g](const TaskHandle&) -> TaskBodyOutcome {
    g->wait();
    return std::optional<json::Value>(json::Value());
  });
  ASSERT_TRUE(eventually([&] { return status(id).state == TaskState::running; }));
  const TaskHandle task = handle(id);

  std::vector<std::string> warnings{"sdk error"};
  write_upload_eligibility_file(store(), std::nullopt, task, *clock, warnings);
  EXPECT_FALSE(fs::exists(store() / "upload-eligibility.json"));
  write_upload_eligibility_file(store(), true, task, *clock, warnings);
  auto text = core::read_file(store() / "upload-eligibility.json", 4096);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(warnings, std::vector<std::string>{"sdk error"});

  // The target is a folder now: the write fails, the list is cut to 31 and the warning appended.
  fs::remove(store() / "upload-eligibility.json");
  fs::create_directories(store() / "upload-eligibility.json" / "x");
  std::vector<std::string> many(40, "e");
  write_upload_eligibility_file(store(), false, task, *clock, many);
  ASSERT_EQ(many.size(), kMaxReleaseErrors);
  EXPECT_EQ(many.back(), kEligibilityNotSavedWarning);
  EXPECT_EQ(many[30], "e");
  std::vector<std::string> few{"one"};
  write_upload_eligibility_file(store(), false, task, *clock, few);
  EXPECT_EQ(few, (std::vector<std::string>{"one", std::string(kEligibilityNotSavedWarning)}));

  g->open();
  EXPECT_TRUE(eventually([&] { return status(id).state == TaskState::succeeded_with_warnings; }));
}

}  // namespace release_record_store_test
}  // namespace telvo::orchestrator::test
