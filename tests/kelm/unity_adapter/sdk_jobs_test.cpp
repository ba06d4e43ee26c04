#include "kelm/unity_adapter/sdk_jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/fake_clock.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/editor_package.hpp"

namespace telvo::kelm {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string code_of(const core::AppErrorV1& error) {
  return error.code.substr(orchestrator::kKelmProductionCodePrefix.size());
}

// One SDK job on the virtual clock; `editor` changes the bridge folder after each poll's sleep.
struct SdkFixture {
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
  bool launch_fails = false;
  bool cancel = false;
  std::vector<orchestrator::SdkJobProgress> reports;

  SdkFixture() {
    run.run_id = "run-7";
    run.project_root = dir.path() / "project";
    run.editor.path = "/editors/2022.3.22f1/Editor/Unity";
    run.result = *json::parse_json_value_text(R"({"facts":{"avatarGlobalObjectId":"GlobalObjectId_V1-2-abc"}})");
    fs::create_directories(run.project_root / ".telvo" / "bridge");
  }
  fs::path bridge(const std::string& name) const { return run.project_root / ".telvo" / "bridge" / name; }
  void editor(std::function<void(int)> step) { clock->set_on_sleep(std::move(step)); }

  InteractiveTask task() {
    return InteractiveTask{[this]() -> Result<void, core::AppErrorV1> {
                             if (cancel) {
                               return unexpected(core::new_app_error("telvo.task.cancelled",
                                                                     core::ErrorCategory::cancelled,
                                                                     "errors.task.cancelled", "kelm-production"));
                             }
                             return {};
                           },
                           {}};
  }
  InteractiveContext context() {
    return InteractiveContext{editors, clock, platform::fixed_environment(env), {},
                              [this](const fs::path&, const fs::path&) -> Result<void, std::string> {
                                ++launches;
                                if (launch_fails) return unexpected(std::string("No such file or directory"));
                                return {};
                              }};
  }
  Result<orchestrator::SdkUploadOutcome, core::AppErrorV1> upload(std::string upload_id = "up-1") {
    orchestrator::UploadJobRequest request{std::move(upload_id), "Dressed", std::string(".telvo/previews/c/front.png")};
    return start_sdk_upload(run, request, task(), [this](const auto& r) { reports.push_back(r); }, context());
  }
  Result<orchestrator::SdkLocalTestOutcome, core::AppErrorV1> local_test() {
    return start_local_test(run, "test-1", task(), [this](const auto& r) { reports.push_back(r); }, context());
  }
  std::chrono::nanoseconds since(core::Clock::Monotonic start) const { return clock->monotonic_now() - start; }
};

std::string upload_doc(const std::string& rest, const std::string& upload_id = "up-1") {
  return R"({"schemaVersion":"0.1","runId":"run-7","uploadId":")" + upload_id + "\"" + rest + "}";
}
std::string test_doc(const std::string& rest) {
  return R"({"schemaVersion":"0.1","runId":"run-7","testId":"test-1")" + rest + "}";
}

TEST(SdkUploadJobTest, RequestDocumentAndStaleFilesBeforeTheEditorStarts) {
  SdkFixture f;
  for (const char* stale : {"kelm-upload.result.json", "kelm-upload.progress.json", "kelm-upload.cancel"}) {
    write(f.bridge(stale), upload_doc(R"(,"outcome":"succeeded")"));
  }
  std::string seen_request;
  f.editor([&](int count) {
    if (count == 1) {
      seen_request = read_file_bytes(f.bridge("kelm-upload.json"));
      EXPECT_FALSE(fs::exists(f.bridge("kelm-upload.result.json")));
      EXPECT_FALSE(fs::exists(f.bridge("kelm-upload.cancel")));
      write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"succeeded","blueprintId":"avtr_1")"));
    }
  });
  auto outcome = f.upload();
  ASSERT_TRUE(outcome.has_value()) << orchestrator::kelm_error_detail(outcome.error());
  EXPECT_EQ(outcome->blueprint_id, std::optional<std::string>("avtr_1"));
  EXPECT_EQ(seen_request,
            "{\n  \"schemaVersion\": \"0.1\",\n  \"runId\": \"run-7\",\n  \"uploadId\": \"up-1\",\n"
            "  \"avatarGlobalObjectId\": \"GlobalObjectId_V1-2-abc\",\n  \"avatarName\": \"Dressed\",\n"
            "  \"thumbnail\": \".telvo/previews/c/front.png\",\n  \"rightsConfirmed\": true\n}");
  EXPECT_FALSE(fs::exists(f.bridge("kelm-upload.json")));
  EXPECT_FALSE(fs::exists(f.bridge("kelm-upload.pending")));
  EXPECT_EQ(f.launches, 1);
  // The editor package was written (Unity did not hold the project).
  EXPECT_TRUE(fs::exists(f.run.project_root / "Packages" / "com.dwex.telvo" / "package.json"));
}

TEST(SdkUploadJobTest, ReceiptMembersAreReadByTheirRules) {
  SdkFixture f;
  std::string errors;
  for (int i = 0; i < 40; ++i) errors += (i ? "," : "") + (i == 3 ? std::string("7") : "\"e" + std::to_string(i) + "\"");
  f.editor([&](int count) {
    if (count == 1) write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"succeeded")", "up-0"));
    if (count == 2) {
      write(f.bridge("kelm-upload.result.json"),
            upload_doc(R"(,"outcome":"failed","blueprintId":"","firstUpload":true,"reason":"upload","detail":7,)"
                       R"("errors":[)" + errors +
                       R"(],"sdkSignIn":"other","canPublishAvatars":true,"canPublishAvatarsObserved":false,)"
                       R"("sdkReview":{"state":"not_run"})"));
    }
  });
  auto outcome = f.upload();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->outcome, "failed");
  EXPECT_FALSE(outcome->blueprint_id.has_value());
  EXPECT_TRUE(outcome->first_upload);
  EXPECT_EQ(outcome->reason, std::optional<std::string>("upload"));
  EXPECT_EQ(outcome->detail, "");
  ASSERT_EQ(outcome->errors.size(), 32U);
  EXPECT_EQ(outcome->errors[3], "e4");
  EXPECT_FALSE(outcome->sdk_sign_in.has_value());
  EXPECT_FALSE(outcome->can_publish_avatars.has_value());
  EXPECT_FALSE(outcome->sdk_review.has_value());
}

TEST(SdkUploadJobTest, TimelinesOnTheVirtualClock) {
  const struct {
    const char* name;
    std::function<void(SdkFixture&, int)> editor;
    const char* code;  // nullptr: the editor's receipt
    std::chrono::nanoseconds elapsed;
    bool request_left;
    bool cancel_written;
  } rows[] = {
      {"no pick-up", [](SdkFixture&, int) {}, "editor_unavailable", milliseconds(600250), false, false},
      {"an unknown stage is no pick-up",
       [](SdkFixture& f, int) { write(f.bridge("kelm-upload.progress.json"), upload_doc(R"(,"stage":"compiling")")); },
       "editor_unavailable", milliseconds(600250), false, false},
      {"picked up, never finished",
       [](SdkFixture& f, int count) {
         if (count == 1) write(f.bridge("kelm-upload.progress.json"), upload_doc(R"(,"stage":"building")"));
         if (count == 2) fs::remove(f.bridge("kelm-upload.progress.json"));  // seen once is picked up
       },
       "upload_timeout", milliseconds(5400250), false, true},
      {"cancelled before pick-up", [](SdkFixture& f, int count) { f.cancel = count == 4; }, "cancelled",
       milliseconds(1000), false, false},
      {"cancelled after pick-up, no answer",
       [](SdkFixture& f, int count) {
         if (count == 1) write(f.bridge("kelm-upload.progress.json"), upload_doc(R"(,"stage":"uploading")"));
         f.cancel = count == 2;
       },
       "cancelled", milliseconds(30750), false, true},
      {"cancelled after pick-up, answered",
       [](SdkFixture& f, int count) {
         if (count == 1) write(f.bridge("kelm-upload.progress.json"), upload_doc(R"(,"stage":"uploading")"));
         f.cancel = count == 2;
         if (count == 10) write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"cancelled")"));
       },
       nullptr, milliseconds(2500), false, true},
      {"an unknown outcome",
       [](SdkFixture& f, int count) {
         if (count == 2) write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"done")"));
       },
       "receipt_invalid", milliseconds(500), true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SdkFixture f;
    f.editor([&f, &row](int count) { row.editor(f, count); });
    const auto start = f.clock->monotonic_now();
    auto outcome = f.upload();
    EXPECT_EQ(f.since(start), row.elapsed);
    if (row.code == nullptr) {
      ASSERT_TRUE(outcome.has_value()) << orchestrator::kelm_error_detail(outcome.error());
    } else if (std::string(row.code) == "cancelled") {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, "telvo.task.cancelled");
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(code_of(outcome.error()), row.code);
    }
    EXPECT_EQ(fs::exists(f.bridge("kelm-upload.json")), row.request_left);
    EXPECT_EQ(fs::exists(f.bridge("kelm-upload.cancel")), row.cancel_written);
  }
}

TEST(SdkUploadJobTest, ProgressReportsAndDocumentsThatDoNotBind) {
  SdkFixture f;
  testing::CasesNotRun not_run;
  const bool links = not_run.can_run("a receipt that is a link", testing::Plant::link);
  f.editor([&](int count) {
    const char* lines[] = {
        R"(,"stage":"building","progress":-1,"status":"a\u0007b\nc")", R"(,"stage":"uploading","progress":0.0)",
        R"(,"stage":"uploading","progress":1.5)", R"(,"stage":"finishing","progress":1)",
    };
    if (count <= 4) write(f.bridge("kelm-upload.progress.json"), upload_doc(lines[count - 1]));
    // Another upload's receipt, a link, an oversized one and one with trailing text are no receipt.
    if (count == 5) write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"succeeded")", "up-other"));
    // Without links here the other upload's receipt stays for this pass.
    if (count == 6 && links) {
      fs::remove(f.bridge("kelm-upload.result.json"));
      write(f.dir.path() / "elsewhere.json", upload_doc(R"(,"outcome":"succeeded")"));
      fs::create_symlink(f.dir.path() / "elsewhere.json", f.bridge("kelm-upload.result.json"));
    }
    if (count == 7) {
      fs::remove(f.bridge("kelm-upload.result.json"));
      write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"succeeded","detail":")" +
                                                            std::string(262144, 'x') + "\""));
    }
    if (count == 8) write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"succeeded"} {)"));
    if (count == 9) write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"succeeded")"));
  });
  auto outcome = f.upload();
  ASSERT_TRUE(outcome.has_value());
  // The sink hears every pass with a bound progress document: the four lines, then the fourth
  // again while the receipts do not bind.
  ASSERT_EQ(f.reports.size(), 8U);
  EXPECT_EQ(f.reports[0], (orchestrator::SdkJobProgress{std::nullopt, "building", "ab\nc"}));
  EXPECT_EQ(f.reports[1].fraction, std::optional<double>(0.0));
  EXPECT_EQ(f.reports[2].fraction, std::nullopt);
  EXPECT_EQ(f.reports[3].fraction, std::optional<double>(1.0));
  EXPECT_EQ(f.reports[7].stage, "finishing");
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST(SdkUploadJobTest, PreconditionsBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::function<void(SdkFixture&)> setup;
    const char* code;
  } rows[] = {
      {"no avatar identity",
       [](SdkFixture& f) { f.run.result = *json::parse_json_value_text(R"({"facts":{"avatarGlobalObjectId":""}})"); },
       "result_invalid"},
      {"a local test's journal", [](SdkFixture& f) { write(f.bridge("kelm-test.started"), "{}"); }, "sdk_busy"},
      {"an upload request", [](SdkFixture& f) { fs::create_directories(f.bridge("kelm-upload.json")); }, "sdk_busy"},
      {"the editor cannot start", [](SdkFixture& f) { f.launch_fails = true; }, "open_failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SdkFixture f;
    row.setup(f);
    const bool had_request = fs::exists(f.bridge("kelm-upload.json"));
    auto outcome = f.upload();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(code_of(outcome.error()), row.code);
    // A request the editor never started on is withdrawn: it would block every later SDK job.
    EXPECT_EQ(fs::exists(f.bridge("kelm-upload.json")), had_request);
  }
}

TEST(SdkUploadJobTest, HandoffFromTheDesktopStartsNoEditor) {
  SdkFixture f;
  f.env["TELVO_KELM_HANDOFF_FROM_DESKTOP"] = "1";
  f.editor([&](int count) {
    if (count == 1) write(f.bridge("kelm-upload.result.json"), upload_doc(R"(,"outcome":"succeeded")"));
  });
  ASSERT_TRUE(f.upload().has_value());
  EXPECT_EQ(f.launches, 0);
}

TEST(SdkLocalTestJobTest, TimelinesOnTheVirtualClock) {
  const struct {
    const char* name;
    std::function<void(SdkFixture&, int)> editor;
    const char* code;
    std::chrono::nanoseconds elapsed;
    bool request_left;
    bool cancel_written;
  } rows[] = {
      {"no pick-up", [](SdkFixture&, int) {}, "editor_unavailable", seconds(600), false, true},
      {"an upload stage is no pick-up",
       [](SdkFixture& f, int) { write(f.bridge("kelm-test.progress.json"), test_doc(R"(,"stage":"uploading")")); },
       "editor_unavailable", seconds(600), false, true},
      {"signing in, never built",
       [](SdkFixture& f, int count) {
         if (count == 1) write(f.bridge("kelm-test.progress.json"), test_doc(R"(,"stage":"sign_in")"));
         if (count == 2) fs::remove(f.bridge("kelm-test.progress.json"));  // seen once is picked up
       },
       "local_test_timeout", seconds(3600), false, true},
      {"in build, never finished",
       [](SdkFixture& f, int count) {
         if (count == 1) write(f.bridge("kelm-test.started"), test_doc(""));
         if (count == 2) fs::remove(f.bridge("kelm-test.started"));  // seen once is in build
       },
       "local_test_timeout",
       seconds(3600), true, false},
      {"cancelled before pick-up", [](SdkFixture& f, int count) { f.cancel = count == 4; }, "cancelled",
       milliseconds(31000), false, true},
      {"cancelled while signing in",
       [](SdkFixture& f, int count) {
         write(f.bridge("kelm-test.progress.json"), test_doc(R"(,"stage":"sign_in")"));
         f.cancel = count == 1;
       },
       "cancelled", milliseconds(30250), false, true},
      {"cancelled in build is not acted on",
       [](SdkFixture& f, int count) {
         write(f.bridge("kelm-test.progress.json"), test_doc(R"(,"stage":"building")"));
         f.cancel = count >= 1;
         if (count == 200) write(f.bridge("kelm-test.result.json"), test_doc(R"(,"outcome":"succeeded")"));
       },
       nullptr, milliseconds(50000), false, false},
      {"a receipt while the journal stays",
       [](SdkFixture& f, int count) {
         write(f.bridge("kelm-test.started"), test_doc(""));
         if (count == 3) write(f.bridge("kelm-test.result.json"), test_doc(R"(,"outcome":"failed","reason":"build")"));
       },
       nullptr, milliseconds(750), true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SdkFixture f;
    f.editor([&f, &row](int count) { row.editor(f, count); });
    const auto start = f.clock->monotonic_now();
    auto outcome = f.local_test();
    EXPECT_EQ(f.since(start), row.elapsed);
    if (row.code == nullptr) {
      ASSERT_TRUE(outcome.has_value()) << orchestrator::kelm_error_detail(outcome.error());
    } else if (std::string(row.code) == "cancelled") {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, "telvo.task.cancelled");
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(code_of(outcome.error()), row.code);
    }
    EXPECT_EQ(fs::exists(f.bridge("kelm-test.json")), row.request_left);
    EXPECT_EQ(fs::exists(f.bridge("kelm-test.cancel")), row.cancel_written);
  }
}

TEST(SdkLocalTestJobTest, StartFailureWithdrawsTheRequestOnlyWithoutAJournal) {
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "no journal");
    SdkFixture f;
    f.launch_fails = true;
    // The journal appears as the editor fails to start (an editor still recovering).
    InteractiveContext context = f.context();
    auto launch = context.launch_editor;
    context.launch_editor = [&](const fs::path& editor, const fs::path& root) {
      if (journal) write(f.bridge("kelm-test.started"), "{}");
      return launch(editor, root);
    };
    auto outcome = start_local_test(f.run, "test-1", f.task(), {}, context);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(code_of(outcome.error()), "open_failed");
    EXPECT_EQ(fs::exists(f.bridge("kelm-test.json")), journal);
  }
}

TEST(SdkJobsTest, BridgeWriterNamesItsPendingFileAfterTheTarget) {
  testing::TempDir dir;
  ASSERT_TRUE(write_bridge_json_atomically(dir.path() / "kelm-upload.cancel", json::Value(json::Object())).has_value());
  EXPECT_EQ(read_file_bytes(dir.path() / "kelm-upload.cancel"), "{}");
  fs::create_directories(dir.path() / "kelm-test.json");  // a folder in the target's place
  auto refused = write_bridge_json_atomically(dir.path() / "kelm-test.json", json::Value(json::Object()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "upload_failed");
  EXPECT_TRUE(fs::exists(dir.path() / "kelm-test.pending"));
}

}  // namespace
}  // namespace telvo::kelm
