// "release.openForHandoff" and "release.openForInspection" through the family: the params the
// binder reads, the checks in their order and their answers, the explicit editor, and the receipt
// of the task the family submits (the task itself is tested in tests/unity_bridge).
#include "provider_host/families/release/release_handoff.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/stored_task_end.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
RouteModulePtr make_release_family(const RouteFacilities& facilities);
}  // namespace telvo::provider_host

namespace telvo::provider_host::test {
namespace release_family_test {

namespace fs = std::filesystem;
using orchestrator::TaskState;
using unity_bridge::HandoffOpenOutcome;

constexpr std::string_view kOpenForHandoff = "release.openForHandoff";
constexpr std::string_view kOpenForInspection = "release.openForInspection";

class ScriptedHandoffLauncher final : public unity_bridge::ReleaseHandoffLauncher {
 public:
  std::vector<std::pair<fs::path, fs::path>> calls;
  Result<HandoffOpenOutcome, std::string> open_release_project_in_editor(const fs::path& project_root,
                                                                         const fs::path& editor,
                                                                         const std::function<bool()>&) override {
    calls.emplace_back(project_root, editor);
    return HandoffOpenOutcome::ready;
  }
};

class ReleaseFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    runtime =
        orchestrator::open_task_runtime(store, clock, std::make_shared<telvo::testing::FakeTaskIdGenerator>()).value();
    services->records = dir / "records";
    services->project_root = dir / "project";
    services->editors.detected_executable = "/editors/2022.3.22f1/Editor/Unity";
    services->editors.detected_version = "2022.3.22f1";
    services->runtime = runtime;
    services->launcher = launcher;
    services->clock = clock;
    // Served: the job stores and a project root.
    facilities.parts.add<JobStoreFolders>(std::make_shared<JobStoreFolders>(
        JobStoreFolders{dir / "recipes", dir / "plans", dir / "evidence", dir / "inspections", services->records}));
    auto runs = std::make_shared<JobRunContext>();
    runs->project_root = services->project_root;
    facilities.parts.add<JobRunContext>(runs);
    facilities.parts.add<ReleaseHandoffServices>(services);
    record("b-ok", R"({"status":"succeeded","projectId":"p-1","unityEditorVersion":" 2022.3.22f1 "})");
    record("b-failed", R"({"status":"failed","projectId":"p-1","unityEditorVersion":"2022.3.22f1"})");
    record("b-odd", R"({"status":"paused","projectId":"p-1"})");
    record("b-noproject", R"({"status":"succeeded"})");
    record("b-other", R"({"status":"succeeded","projectId":"p-1","unityEditorVersion":"2021.3.1f1"})");
  }
  void record(const std::string& id, const std::string& text) { write_file(services->records / (id + ".json"), text); }

  // The answer to `method` with `params` (none when empty).
  json::Value send(std::string_view method, const std::string& params, const RouteFacilities* with = nullptr) {
    json::Object payload;
    if (!params.empty()) payload.insert("params", parse(params));
    held = json::Value(std::move(payload));
    return answer_by_family(make_release_family, with != nullptr ? *with : facilities,
                            RouteRequest{std::string(method), held, "r-1", "c-1"});
  }
  orchestrator::StoredTask finished(const json::Value& answer) {
    return telvo::testing::wait_for_stored_task_end(*store, answer.get("value")->get("taskId")->as_string());
  }

  telvo::testing::TempDir dir;
  std::shared_ptr<telvo::testing::FakeClock> clock =
      std::make_shared<telvo::testing::FakeClock>("2026-03-01T10:00:00.000Z");
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<ScriptedHandoffLauncher> launcher = std::make_shared<ScriptedHandoffLauncher>();
  std::shared_ptr<ReleaseHandoffServices> services = std::make_shared<ReleaseHandoffServices>();
  RouteFacilities facilities;
  json::Value held;
};

TEST_F(ReleaseFamilyTest, ChecksAnswerInOrder) {
  RouteFacilities unserved = facilities;
  unserved.parts.add<JobRunContext>(std::make_shared<JobRunContext>());  // no project root
  RouteFacilities no_runtime = facilities;
  auto without_runtime = std::make_shared<ReleaseHandoffServices>(*services);
  without_runtime->runtime = nullptr;
  no_runtime.parts.add<ReleaseHandoffServices>(without_runtime);
  struct Refused {
    const char* code;
    const char* key;
    const char* category;
  };
  const Refused invalid{"telvo.release_handoff.invalid_params", "errors.releaseHandoff.invalidParams", "validation"};
  const Refused unavailable{"telvo.release_handoff.unavailable", "errors.releaseHandoff.unavailable", "unavailable"};
  const Refused unknown{"telvo.release_handoff.build_unknown", "errors.releaseHandoff.buildUnknown", "validation"};
  const Refused blocked{"telvo.release_handoff.record_state_blocked", "errors.releaseHandoff.stateBlocked",
                        "permission"};
  const Refused odd{"telvo.release_handoff.record_state_unknown", "errors.releaseHandoff.stateUnknown", "validation"};
  const Refused no_editor{"telvo.release_handoff.editor_unresolved", "errors.releaseHandoff.editorUnresolved",
                          "dependency"};
  struct Case {
    const char* name;
    std::string params;
    std::string_view method;
    const RouteFacilities* with;
    Refused refused;
    std::vector<EnvelopeParam> envelope_params = {};
  };
  const EnvelopeParam failed_state{"state", core::ParamValue(std::string("failed"))};
  const std::vector<Case> cases = {
      {"second member", R"({"buildId":"b-ok","x":1})", kOpenForHandoff, nullptr, invalid},
      {"empty id", R"({"buildId":""})", kOpenForHandoff, nullptr, invalid},
      {"id not a text", R"({"buildId":7})", kOpenForHandoff, nullptr, invalid},
      {"no id", "{}", kOpenForInspection, nullptr, invalid},
      {"params null", "null", kOpenForHandoff, nullptr, invalid},
      {"no params", "", kOpenForInspection, nullptr, invalid},
      {"params an array", R"(["b-ok"])", kOpenForHandoff, nullptr, invalid},
      {"not served, malformed", R"({"buildId":""})", kOpenForHandoff, &unserved, invalid},
      {"not served (after the params)", R"({"buildId":"b-ok"})", kOpenForInspection, &unserved, unavailable},
      {"no runtime (after the params)", R"({"buildId":"b-ok"})", kOpenForHandoff, &no_runtime, unavailable},
      // An id the record store takes as none is a mistyped id, as record.get calls it.
      {"id with a space", R"({"buildId":"b ok"})", kOpenForHandoff, nullptr, invalid},
      {"id of 129 characters", R"({"buildId":")" + std::string(129, 'b') + R"("})", kOpenForInspection, nullptr,
       invalid},
      {"id with a slash", R"({"buildId":"b/1"})", kOpenForHandoff, nullptr, invalid},
      {"id with a dot", R"({"buildId":"b.1"})", kOpenForInspection, nullptr, invalid},
      {"id with a colon", R"({"buildId":"b:1"})", kOpenForHandoff, nullptr, invalid},
      {"id with a letter beyond ASCII", R"({"buildId":"b\u00e91"})", kOpenForHandoff, nullptr, invalid},
      {"not served, mistyped id", R"({"buildId":"b/1"})", kOpenForHandoff, &unserved, invalid},
      {"no such record", R"({"buildId":"b-missing"})", kOpenForHandoff, nullptr, unknown},
      {"no such record inspected", R"({"buildId":"b-missing"})", kOpenForInspection, nullptr, unknown},
      {"failed build handed off", R"({"buildId":"b-failed"})", kOpenForHandoff, nullptr, blocked, {failed_state}},
      {"unknown status", R"({"buildId":"b-odd"})", kOpenForHandoff, nullptr, odd},
      {"no project id", R"({"buildId":"b-noproject"})", kOpenForHandoff, nullptr, no_editor},
      {"no project id inspected", R"({"buildId":"b-noproject"})", kOpenForInspection, nullptr, no_editor},
      {"other editor version", R"({"buildId":"b-other"})", kOpenForHandoff, nullptr, no_editor},
  };
  for (const auto& c : cases) {
    const json::Value expected =
        error_response("r-1", "c-1", c.refused.code, c.refused.key, c.refused.category, c.envelope_params);
    EXPECT_EQ(compact(send(c.method, c.params, c.with)), compact(expected)) << c.name;
  }
  EXPECT_TRUE(store->list_all_tasks().value().empty());
  EXPECT_TRUE(launcher->calls.empty());  // nothing started by the checks
}

// The answer is the receipt of a task that opens the project in the chosen editor; inspection
// skips the status, and a version differing by surrounding spaces still matches.
TEST_F(ReleaseFamilyTest, OpenAnswersTheReceiptOfItsTask) {
  struct Case {
    std::string_view method;
    std::string build;
  };
  for (const Case& c : {Case{kOpenForHandoff, "b-ok"}, Case{kOpenForInspection, "b-failed"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.build);
    const json::Value answer = send(c.method, R"({"buildId":")" + c.build + R"("})");
    ASSERT_EQ(answer_code(answer), "ok") << compact(answer);
    const orchestrator::StoredTask task = finished(answer);
    const std::string receipt = R"({"schemaVersion":"0.2","operation":")" + std::string(c.method) + R"(","taskId":")" +
                                task.task_id + R"(","correlationId":"c-1"})";
    EXPECT_EQ(compact(answer), R"({"contractVersion":"0.1","requestId":"r-1","ok":true,"value":)" + receipt + "}");
    EXPECT_EQ(task.state, TaskState::succeeded);
    EXPECT_EQ(task.correlation_id, "c-1");
    ASSERT_TRUE(task.result.has_value());
    EXPECT_EQ(task.result->get("buildId")->as_string(), c.build);
    EXPECT_EQ(launcher->calls.back(),
              std::make_pair(services->project_root, fs::path("/editors/2022.3.22f1/Editor/Unity")));
  }
  EXPECT_EQ(launcher->calls.size(), 2u);
}

TEST_F(ReleaseFamilyTest, ExplicitEditorIsVerifiedAndItsVersionNotCompared) {
  std::vector<fs::path> verified;
  services->editors = ReleaseEditorSelection{"/opt/unity/2021.3.1f1/Editor/Unity", {}, {}};
  services->verify_editor =
      [&](const fs::path& path) -> Result<orchestrator::EditorVerification, orchestrator::EditorVerifyError> {
    verified.push_back(path);
    orchestrator::EditorVerification v;
    v.executable = path.string();
    v.version = "2021.3.1f1";
    return v;
  };
  const json::Value answer = send(kOpenForHandoff, R"({"buildId":"b-ok"})");
  ASSERT_EQ(answer_code(answer), "ok") << compact(answer);
  const orchestrator::StoredTask task = finished(answer);
  ASSERT_TRUE(task.result.has_value());
  EXPECT_EQ(compact(*task.result->get("editor")),
            R"({"exePath":"/opt/unity/2021.3.1f1/Editor/Unity","version":"2021.3.1f1"})");
  EXPECT_EQ(verified, std::vector<fs::path>{"/opt/unity/2021.3.1f1/Editor/Unity"});

  services->verify_editor =
      [](const fs::path&) -> Result<orchestrator::EditorVerification, orchestrator::EditorVerifyError> {
    return unexpected(orchestrator::EditorVerifyError{"telvo.editor_verify.exe_missing", "missing", {}});
  };
  EXPECT_EQ(answer_code(send(kOpenForHandoff, R"({"buildId":"b-ok"})")), "telvo.release_handoff.editor_unresolved");
}

}  // namespace release_family_test
}  // namespace telvo::provider_host::test
