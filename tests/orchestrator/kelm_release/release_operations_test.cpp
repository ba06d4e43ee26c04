// Upload, local test and turntable bake on the scripted adapter: the outcome and error tables,
// the progress handler, the entry's life in the release record and the bake's clean-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"
#include "orchestrator/kelm_release/local_test.hpp"
#include "orchestrator/kelm_release/release_helpers.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"
#include "orchestrator/kelm_release/sdk_upload.hpp"
#include "orchestrator/kelm_release/turntable_bake.hpp"

namespace telvo::orchestrator {
namespace {

namespace fs = std::filesystem;
using test::outcome_text;

constexpr const char* kAvatarId = "avtr_0123abcd-0123-4567-89AB-0123456789ab";

class ReleaseOperations : public test::KelmEngineFixture {
 protected:
  void SetUp() override {
    KelmEngineFixture::SetUp();
    assemble_line();
    adapter->calls.clear();
  }
  ReleaseRecord record() {
    auto loaded = load_release_record(service->root(), kRunId);
    EXPECT_TRUE(loaded.has_value());
    return loaded ? *loaded : ReleaseRecord{};
  }
  void store_record(const ReleaseRecord& record) {
    auto stored = update_release_record(service->root(), record.run_id,
                                        [&](ReleaseRecord& current) -> Result<void, core::AppErrorV1> {
                                          current = record;
                                          return {};
                                        });
    ASSERT_EQ(outcome_text(stored), "ok");
  }
  std::vector<json::Value> progress_payloads() {
    std::vector<json::Value> out;
    for (json::Value& payload : drain_progress()) {
      if (payload.get("upload") != nullptr || payload.get("localTest") != nullptr) out.push_back(std::move(payload));
    }
    return out;
  }
  std::string last_step() {
    const ProductionRun run = stored();
    return run.steps.back().key + ":" + run.steps.back().state + ":" + run.steps.back().detail;
  }
};

TEST_F(ReleaseOperations, UploadOutcomesAndErrorsSetStateReasonAndAnswer) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string state;
    std::optional<std::string> reason;
    std::string answer;
  };
  auto outcome = [&](SdkUploadOutcome o) { return [this, o] { adapter->upload_outcome = o; }; };
  const Case cases[] = {
      {"succeeded", outcome({"succeeded", kAvatarId, true, {}, "Done", {}, {}, {}, {}}), "succeeded", std::nullopt,
       "ok"},
      {"succeeded without an avatar id", outcome({"succeeded", "avtr_1234", true, {}, "", {}, {}, {}, {}}), "failed",
       "unknown", "receipt_invalid: The SDK reported success without a VRChat Avatar ID."},
      {"failed with a known reason",
       outcome({"failed", {}, false, "no_publish_permission", "Not allowed", {}, {}, {}, {}}), "failed",
       "no_publish_permission", "upload_failed: no_publish_permission: Not allowed"},
      {"failed with another reason", outcome({"failed", {}, false, "oops", "Bad", {}, {}, {}, {}}), "failed", "unknown",
       "upload_failed: unknown: Bad"},
      {"cancelled in the editor", outcome({"cancelled", {}, false, {}, "", {}, {}, {}, {}}), "cancelled", "cancelled",
       "upload_cancelled: The upload was stopped."},
      {"timed out", [&] { adapter->fail("start_sdk_upload", test::kelm_error("upload_timeout", "Too slow.")); },
       "failed", "timeout", "upload_timeout: Too slow."},
      {"task cancelled",
       [&] {
         core::AppErrorV1 cancelled = test::kelm_error("x");
         cancelled.category = core::ErrorCategory::cancelled;
         adapter->fail("start_sdk_upload", cancelled);
       },
       "cancelled", "cancelled", "x: Scripted failure."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter->clear_failures();
    c.script();
    EXPECT_EQ(outcome_text(upload_avatar(*service, kRunId, "Kit", task())), c.answer);
    const UploadRecord entry = record().uploads.back();
    EXPECT_EQ(entry.state, c.state);
    EXPECT_EQ(entry.reason, c.reason);
    EXPECT_TRUE(entry.ended_at.has_value());
    EXPECT_EQ(entry.upload_id, upload_id_from_task_id(task_id));
    const ProductionStep step = stored().steps.back();
    EXPECT_EQ(step.key, "upload");
    EXPECT_EQ(step.state, c.answer == "ok" ? "succeeded" : "failed");
    if (c.answer != "ok") {
      EXPECT_TRUE(step.detail.starts_with("telvo.")) << step.detail;
    }
    if (c.answer == "ok") {
      EXPECT_EQ(entry.blueprint_id, std::optional<std::string>(kAvatarId));
      EXPECT_EQ(entry.stage, "finishing");
      EXPECT_EQ(entry.progress, std::optional<double>(1.0));
      EXPECT_EQ(entry.detail, "Done");
    }
  }
}

TEST_F(ReleaseOperations, UploadKeepsTwentyEntriesAndClosesAnInterruptedOne) {
  ReleaseRecord seeded{"0.1", kRunId, std::nullopt, {}, {}};
  for (int i = 0; i < 20; ++i) {
    UploadRecord entry;
    entry.upload_id = "upload-old-" + std::to_string(i);
    entry.avatar_name = "Kit";
    entry.started_at = "2026-01-01T00:00:00.000Z";
    entry.state = i == 19 ? "running" : "succeeded";
    entry.stage = "uploading";
    seeded.uploads.push_back(entry);
  }
  store_record(seeded);
  ASSERT_EQ(outcome_text(upload_avatar(*service, kRunId, "Kit", task())), "ok");
  const ReleaseRecord now = record();
  ASSERT_EQ(now.uploads.size(), 20u);
  EXPECT_EQ(now.uploads.front().upload_id, "upload-old-1");
  EXPECT_EQ(now.uploads[18].state, "failed");
  EXPECT_EQ(now.uploads[18].reason, std::optional<std::string>("interrupted"));
  EXPECT_TRUE(now.uploads[18].ended_at.has_value());
  EXPECT_EQ(now.uploads.back().upload_id, upload_id_from_task_id(task_id));
}

TEST_F(ReleaseOperations, UploadStoresOnlyChangedReportsAndPublishesThem) {
  adapter->sdk_reports = {{std::nullopt, "idle", "ignored"},
                          {0.25, "building", "Build\x01ing"},
                          {0.25, "building", "Build\x01ing"},
                          {1.5, "uploading", "Sending"}};
  // A failed upload keeps what the last report stored.
  adapter->upload_outcome = {"failed", {}, false, "build", "Broke", {}, {}, {}, {}};
  EXPECT_EQ(outcome_text(upload_avatar(*service, kRunId, "Kit", task())), "upload_failed: build: Broke");
  const UploadRecord entry = record().uploads.back();
  EXPECT_EQ(entry.stage, "uploading");
  EXPECT_EQ(entry.status, "Sending");
  EXPECT_EQ(entry.progress, std::nullopt) << "1.5 is published, never stored";
  const std::vector<json::Value> published = progress_payloads();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(json::to_compact_string(published[0]),
            R"({"operation":"kelm.production","runId":"n3-run1","stage":"upload",)"
            R"("name":"Build and upload with the VRChat SDK","upload":{"stage":"building","progress":0.25}})");
  EXPECT_EQ(json::to_compact_string(*published[1].get("upload")), R"({"stage":"uploading","progress":1.5})");
}

TEST_F(ReleaseOperations, UploadSendsTheFirstFrontPreviewAndKeepsACheckedReview) {
  ProductionRun run = stored();
  json::Object& facts = run.result.as_object().find("facts")->as_object();
  facts.set("previews", test::parse_json(R"([{"view":"front","path":".telvo/previews/p1/front.png"},
                                            {"view":"front","path":".telvo/previews/p2/front.png"}])"));
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  adapter->upload_outcome.sdk_review = test::parse_json(R"({"state":"checked","issues":[]})");
  adapter->upload_outcome.can_publish_avatars = true;
  ASSERT_EQ(outcome_text(upload_avatar(*service, kRunId, "Kit", task())), "ok");
  ASSERT_EQ(adapter->uploads_given.size(), 1u);
  EXPECT_EQ(adapter->uploads_given[0].thumbnail, std::optional<std::string>(".telvo/previews/p1/front.png"));
  EXPECT_EQ(json::to_compact_string(*stored().result.get("facts")->get("sdkReview")),
            R"({"state":"checked","issues":[]})");
  EXPECT_TRUE(fs::exists(service->root() / "upload-eligibility.json"));

  // An invalid first front preview sends none, even with a valid one after it.
  run = stored();
  run.result.as_object().find("facts")->as_object().set(
      "previews", test::parse_json(R"([{"view":"front","path":"../front.png"},
                                       {"view":"front","path":".telvo/previews/p2/front.png"}])"));
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  adapter->upload_outcome.sdk_review = test::parse_json(R"({"state":"failed"})");
  ASSERT_EQ(outcome_text(upload_avatar(*service, kRunId, "Kit", task())), "ok");
  EXPECT_EQ(adapter->uploads_given[1].thumbnail, std::nullopt);
  EXPECT_EQ(json::to_compact_string(*stored().result.get("facts")->get("sdkReview")),
            R"({"state":"checked","issues":[]})");
}

TEST_F(ReleaseOperations, ReleasePreconditions) {
  EXPECT_EQ(outcome_text(check_release_request(*service, kRunId, " Kit")),
            "avatar_name_invalid: Give the Avatar a name of 1 to 64 characters.");
  adapter->content++;
  EXPECT_EQ(outcome_text(require_release_unchanged(*service, kRunId)),
            "project_drift: The work project changed since its last check. Check it again before building with the "
            "SDK.");
  adapter->locked = true;
  EXPECT_EQ(outcome_text(require_release_unchanged(*service, kRunId)), "ok") << "no fingerprint while Unity holds it";
  adapter->editor.version = "2022.3.22f1c1";
  EXPECT_EQ(outcome_text(require_release_unchanged(*service, kRunId)),
            "editor_drift: The selected Editor identity changed.");
  EXPECT_EQ(record().uploads.size(), 0u);
}

TEST_F(ReleaseOperations, LocalTestOutcomesAndErrors) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string state;
    std::optional<std::string> reason;
    std::string answer;
  };
  auto outcome = [&](SdkLocalTestOutcome o) { return [this, o] { adapter->local_test_outcome = o; }; };
  const Case cases[] = {
      {"succeeded", outcome({"succeeded", {}, "Fine", {}, {}, {}, {}}), "succeeded", std::nullopt, "ok"},
      {"sign in needed", outcome({"failed", "sign_in_required", "Sign in", {}, {}, {}, {}}), "failed",
       "sign_in_required", "local_test_failed: sign_in_required: Sign in"},
      {"unknown reason", outcome({"failed", "oops", "Bad", {}, {}, {}, {}}), "failed", "unknown",
       "local_test_failed: unknown: Bad"},
      {"cancelled in the editor", outcome({"cancelled", {}, "", {}, {}, {}, {}}), "cancelled", "cancelled",
       "local_test_cancelled: The local test was stopped."},
      {"timed out", [&] { adapter->fail("start_local_test", test::kelm_error("local_test_timeout", "Slow.")); },
       "failed", "timeout", "local_test_timeout: Slow."},
      {"bridge outdated", [&] { adapter->fail("start_local_test", test::kelm_error("bridge_outdated", "Old.")); },
       "failed", "bridge_outdated", "bridge_outdated: Old."},
      {"editor gone", [&] { adapter->fail("start_local_test", test::kelm_error("open_failed", "Gone.")); }, "failed",
       "editor_unavailable", "open_failed: Gone."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter->clear_failures();
    c.script();
    EXPECT_EQ(outcome_text(run_local_test(*service, kRunId, task())), c.answer);
    const LocalTestRecord entry = record().local_tests.back();
    EXPECT_EQ(entry.state, c.state);
    EXPECT_EQ(entry.reason, c.reason);
    EXPECT_EQ(entry.test_id, local_test_id_from_task_id(task_id));
    EXPECT_EQ(entry.stage, c.answer == "ok" ? "finishing" : "sdk_panel");
    EXPECT_EQ(stored().steps.back().key, "local_test");
    EXPECT_EQ(stored().steps.back().state, c.answer == "ok" ? "succeeded" : "failed");
  }
}

TEST_F(ReleaseOperations, LocalTestCutsItsTextsAndDropsUnknownSignIns) {
  adapter->local_test_outcome = {"succeeded", {}, std::string(3000, 'd'), {"e\x02rr"}, {}, "account",
                                 test::parse_json(R"({"state":"failed"})")};
  adapter->sdk_reports = {{std::nullopt, "building", "Building"}, {std::nullopt, "building", "Building"}};
  ASSERT_EQ(outcome_text(run_local_test(*service, kRunId, task())), "ok");
  const LocalTestRecord entry = record().local_tests.back();
  EXPECT_EQ(entry.detail.size(), 2000u);
  EXPECT_EQ(entry.errors, std::vector<std::string>{"err"});
  EXPECT_EQ(entry.sdk_sign_in, std::nullopt);
  EXPECT_EQ(entry.sdk_review, std::nullopt);
  const std::vector<json::Value> published = progress_payloads();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(json::to_compact_string(published[0]),
            R"({"operation":"kelm.production","runId":"n3-run1","stage":"local_test",)"
            R"("name":"Build and test with the VRChat SDK","localTest":{"stage":"building"}})");
}

class TurntableBake : public ReleaseOperations {
 protected:
  fs::path turntables() { return stored().project_root / ".telvo" / "turntables"; }
  void bake_writes(const std::string& folder, int frames = 60) {
    json::Value facts = adapter->facts;
    facts.as_object().set("turntable", test::parse_json(R"({"folder":".telvo/turntables/)" + folder +
                                                        R"(","frames":60,"size":512})"));
    adapter->facts_by_slot["run_turntable_operation"] = facts;
    adapter->reported_unity_fingerprint = stored().unity_fingerprint;
    const fs::path target = turntables() / folder;
    adapter->on_call = [target, frames](std::string_view slot) {
      if (slot != "run_turntable_operation") return;
      fs::create_directories(target);
      for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%02d.png", i);
        std::ofstream(target / name, std::ios::binary) << std::string("\x89PNG\r\n\x1a\nframe", 13);
      }
    };
  }
};

TEST_F(TurntableBake, ABakeIsRecordedAndOnlyItsFolderRemains) {
  fs::create_directories(turntables() / "old-bake");
  std::ofstream(turntables() / "notes.txt") << "kept";
  bake_writes("cmd-1");
  ASSERT_EQ(outcome_text(bake_turntable(*service, kRunId, task())), "ok");
  const ReleaseRecord now = record();
  ASSERT_TRUE(now.turntable.has_value());
  EXPECT_EQ(now.turntable->command_id, "cmd-1");
  EXPECT_EQ(now.turntable->frames, 60u);
  EXPECT_EQ(now.turntable->unity_fingerprint, stored().unity_fingerprint);
  EXPECT_FALSE(fs::exists(turntables() / "old-bake"));
  EXPECT_TRUE(fs::exists(turntables() / "notes.txt"));
  EXPECT_EQ(stored().project_fingerprint, adapter->fingerprint());
  EXPECT_EQ(last_step(), "turntable:succeeded:");
  auto frame = read_turntable_frame(*service, kRunId, 59);
  ASSERT_TRUE(frame.has_value());
}

TEST_F(TurntableBake, AFailedBakeKeepsThePreviousTurntableAndRemovesItsOwnFolder) {
  bake_writes("cmd-1");
  ASSERT_EQ(outcome_text(bake_turntable(*service, kRunId, task())), "ok");
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string answer;
  };
  const Case cases[] = {
      {"another editor ran", [&] { adapter->reported_editor_version = "2022.3.22f1c1"; },
       "editor_drift: The actual Editor version changed."},
      {"the avatar changed", [&] { adapter->reported_unity_fingerprint = "unity-other"; },
       "project_drift: The Avatar changed in Unity since its last check. Check it again, then bake the turntable."},
      {"too few frames", [&] { bake_writes("cmd-2", 59); },
       "receipt_invalid: Frame 59: telvo.kelm_production.turntable_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed bake leaves the project changed: take the change in as a new check would.
    ProductionRun run = stored();
    run.project_fingerprint = adapter->fingerprint();
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    bake_writes("cmd-2");
    c.script();
    EXPECT_EQ(outcome_text(bake_turntable(*service, kRunId, task())), c.answer);
    EXPECT_EQ(record().turntable->command_id, "cmd-1");
    EXPECT_TRUE(fs::exists(turntables() / "cmd-1"));
    EXPECT_FALSE(fs::exists(turntables() / "cmd-2"));
    EXPECT_EQ(stored().steps.back().state, "failed");
    adapter->reported_editor_version = test::FakeKelmUnityAdapter().reported_editor_version;
  }
  adapter->locked = true;
  EXPECT_EQ(outcome_text(require_turntable_bake_ready(*service, kRunId)),
            "project_open: Close Unity for this work project, then bake the turntable. You can save and close Unity "
            "first.");
}

}  // namespace
}  // namespace telvo::orchestrator
