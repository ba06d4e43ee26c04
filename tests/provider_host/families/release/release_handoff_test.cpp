#include "provider_host/families/release/release_handoff.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/json_path.hpp"
#include "support/temp_dir.hpp"
#include "support/stored_task_end.hpp"

namespace telvo::provider_host {
namespace {

namespace fs = std::filesystem;
using ::telvo::test::at;
using orchestrator::TaskState;

// The cases name the methods as requests do; the family binds each name to its method value.
constexpr std::string_view kOpenForHandoff = "release.openForHandoff";
constexpr std::string_view kOpenForInspection = "release.openForInspection";

ReleaseHandoffMethod method_named(std::string_view name) {
  EXPECT_TRUE(name == kOpenForHandoff || name == kOpenForInspection) << name;
  return name == kOpenForInspection ? ReleaseHandoffMethod::inspection : ReleaseHandoffMethod::handoff;
}

json::Value parse(std::string_view text) { return json::parse_json_value_from_slice(text).value(); }

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class ScriptedHandoffLauncher final : public ReleaseHandoffLauncher {
 public:
  Result<HandoffOpenOutcome, std::string> answer = HandoffOpenOutcome::ready;
  std::vector<std::pair<fs::path, fs::path>> calls;
  Result<HandoffOpenOutcome, std::string> open_release_project_in_editor(const fs::path& project_root,
                                                                         const fs::path& editor,
                                                                         const std::function<bool()>&) override {
    calls.emplace_back(project_root, editor);
    return answer;
  }
};

class ReleaseHandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    runtime = orchestrator::open_task_runtime(store, clock, std::make_shared<testing::FakeTaskIdGenerator>()).value();
    services.records = dir / "records";
    services.project_root = dir / "project";
    services.editors.detected_executable = "/editors/2022.3.22f1/Editor/Unity";
    services.editors.detected_version = "2022.3.22f1";
    services.runtime = runtime;
    services.launcher = launcher;
    services.clock = clock;
    record("b-ok", R"({"status":"succeeded","projectId":"p-1","unityEditorVersion":" 2022.3.22f1 "})");
    record("b-failed", R"({"status":"failed","projectId":"p-1","unityEditorVersion":"2022.3.22f1"})");
    record("b-odd", R"({"status":"paused","projectId":"p-1"})");
    record("b-noproject", R"({"status":"succeeded"})");
    record("b-other", R"({"status":"succeeded","projectId":"p-1","unityEditorVersion":"2021.3.1f1"})");
  }
  void record(const std::string& id, const std::string& text) { write_file(services.records / (id + ".json"), text); }
  json::Value payload(const std::string& params) const {
    return parse(R"({"contractVersion":"0.1","requestId":"r-1","correlationId":"c-1","kind":"command",)"
                 R"("method":"release.openForHandoff","params":)" +
                 params + "}");
  }
  Result<ReleaseHandoffContext, json::Value> prepare(const std::string& params,
                                                     std::string_view method = kOpenForHandoff,
                                                     const ReleaseHandoffServices* with = nullptr) {
    return prepare_release_handoff(with != nullptr ? with : &services, payload(params), "r-1", "c-1",
                                   method_named(method));
  }
  orchestrator::StoredTask finished(const std::string& task_id) {
    return telvo::testing::wait_for_stored_task_end(*store, task_id);
  }

  testing::TempDir dir;
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>("2026-03-01T10:00:00.000Z");
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<ScriptedHandoffLauncher> launcher = std::make_shared<ScriptedHandoffLauncher>();
  ReleaseHandoffServices services;
};

TEST_F(ReleaseHandoffTest, RouteChecksAnswerInOrder) {
  ReleaseHandoffServices no_runtime = services;
  no_runtime.runtime = nullptr;
  struct Case {
    const char* name;
    std::string params;
    std::string_view method;
    const ReleaseHandoffServices* services;
    std::string code;
  };
  const std::string kNoParams = "null";
  const std::vector<Case> cases = {
      {"second member", R"({"buildId":"b-ok","x":1})", kOpenForHandoff, nullptr, "telvo.release_handoff.invalid_params"},
      {"empty id", R"({"buildId":""})", kOpenForHandoff, nullptr, "telvo.release_handoff.invalid_params"},
      {"id not a text", R"({"buildId":7})", kOpenForHandoff, nullptr, "telvo.release_handoff.invalid_params"},
      {"params not an object", kNoParams, kOpenForHandoff, nullptr, "telvo.release_handoff.invalid_params"},
      {"no runtime (after the params)", R"({"buildId":"b-ok"})", kOpenForHandoff, &no_runtime,
       "telvo.release_handoff.unavailable"},
      {"id the store refuses", R"({"buildId":"b ok!"})", kOpenForHandoff, nullptr, "telvo.release_handoff.unavailable"},
      {"no such record", R"({"buildId":"b-missing"})", kOpenForHandoff, nullptr,
       "telvo.release_handoff.build_unknown"},
      {"failed build handed off", R"({"buildId":"b-failed"})", kOpenForHandoff, nullptr,
       "telvo.release_handoff.record_state_blocked"},
      {"unknown status", R"({"buildId":"b-odd"})", kOpenForHandoff, nullptr,
       "telvo.release_handoff.record_state_unknown"},
      {"no project id", R"({"buildId":"b-noproject"})", kOpenForHandoff, nullptr,
       "telvo.release_handoff.editor_unresolved"},
      {"other editor version", R"({"buildId":"b-other"})", kOpenForHandoff, nullptr,
       "telvo.release_handoff.editor_unresolved"},
  };
  for (const auto& c : cases) {
    auto prepared = prepare(c.params, c.method, c.services);
    ASSERT_FALSE(prepared.has_value()) << c.name;
    EXPECT_EQ(at(prepared.error(), {"error", "code"}).as_string(), c.code) << c.name;
    EXPECT_EQ(at(prepared.error(), {"error", "correlationId"}).as_string(), "c-1") << c.name;
    EXPECT_EQ(at(prepared.error(), {"error", "recoverable"}).as_bool(), true) << c.name;
  }
  auto blocked = prepare(R"({"buildId":"b-failed"})");
  EXPECT_EQ(json::to_compact_string(at(blocked.error(), {"error", "params"})), R"({"state":"failed"})");
  EXPECT_EQ(at(blocked.error(), {"error", "category"}).as_string(), "permission");
  EXPECT_TRUE(at(prepare(R"({"buildId":"b-ok","x":1})").error(), {"error", "params"}).is_null());

  // Inspection skips the status; a version differing by surrounding spaces still matches.
  auto inspected = prepare(R"({"buildId":"b-failed"})", kOpenForInspection);
  ASSERT_TRUE(inspected.has_value());
  EXPECT_EQ(inspected->editor_path, "/editors/2022.3.22f1/Editor/Unity");
  ASSERT_TRUE(prepare(R"({"buildId":"b-ok"})").has_value());
  EXPECT_TRUE(launcher->calls.empty());  // nothing started by the checks
}

TEST_F(ReleaseHandoffTest, ExplicitEditorIsVerifiedAndItsVersionNotCompared) {
  std::vector<fs::path> verified;
  services.editors = ReleaseEditorSelection{"/opt/unity/2021.3.1f1/Editor/Unity", {}, {}};
  services.verify_editor = [&](const fs::path& path)
      -> Result<orchestrator::EditorVerification, orchestrator::EditorVerifyError> {
    verified.push_back(path);
    orchestrator::EditorVerification v;
    v.executable = path.string();
    v.version = "2021.3.1f1";
    return v;
  };
  auto chosen = prepare(R"({"buildId":"b-ok"})");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->editor_version, "2021.3.1f1");
  EXPECT_EQ(verified, std::vector<fs::path>{"/opt/unity/2021.3.1f1/Editor/Unity"});

  services.verify_editor = [](const fs::path&) -> Result<orchestrator::EditorVerification, orchestrator::EditorVerifyError> {
    return unexpected(orchestrator::EditorVerifyError{"telvo.editor_verify.exe_missing", "missing", {}});
  };
  EXPECT_EQ(at(prepare(R"({"buildId":"b-ok"})").error(), {"error", "code"}).as_string(),
            "telvo.release_handoff.editor_unresolved");
}

TEST_F(ReleaseHandoffTest, TaskEndsWithTheResultOrTheLauncherError) {
  struct Case {
    const char* name;
    std::string_view method;
    Result<HandoffOpenOutcome, std::string> answer;
    TaskState state;
    std::string expected;  // the result, or the error record
  };
  const std::vector<Case> cases = {
      {"handoff", kOpenForHandoff, HandoffOpenOutcome::ready, TaskState::succeeded,
       R"({"schemaVersion":"0.2","buildId":"b-ok","projectId":"p-1","editor":{"exePath":"/editors/2022.3.22f1/Editor/Unity","version":"2022.3.22f1"},"occurredAt":"2026-03-01T10:00:00.000Z"})"},
      {"inspection", kOpenForInspection, HandoffOpenOutcome::ready, TaskState::succeeded,
       R"({"schemaVersion":"0.2","operation":"release.openForInspection","buildId":"b-ok","projectId":"p-1","editor":{"exePath":"/editors/2022.3.22f1/Editor/Unity","version":"2022.3.22f1"},"occurredAt":"2026-03-01T10:00:00.000Z"})"},
      {"launch failure", kOpenForHandoff, unexpected(std::string("no such program")), TaskState::failed,
       R"({"schemaVersion":1,"code":"telvo.job.handoff_launch_failed","category":"external_failure","messageKey":"errors.releaseHandoff.launchFailed","params":{"detail":"no such program"},"recoverable":false,"retryable":false,"correlationId":"c-1"})"},
      {"time-out", kOpenForHandoff, HandoffOpenOutcome::timed_out, TaskState::failed,
       R"({"schemaVersion":1,"code":"telvo.task.timeout","category":"external_failure","messageKey":"errors.releaseHandoff.handshakeTimeout","recoverable":false,"retryable":false,"correlationId":"c-1"})"},
  };
  for (const auto& c : cases) {
    launcher->answer = c.answer;
    auto context = prepare(R"({"buildId":"b-ok"})", c.method);
    ASSERT_TRUE(context.has_value()) << c.name;
    const json::Value response = submit_release_handoff_task(*context, "r-1");
    const json::Value& receipt = at(response, {"value"});
    EXPECT_EQ(at(receipt, {"schemaVersion"}).as_string(), "0.2") << c.name;
    EXPECT_EQ(at(receipt, {"operation"}).as_string(), c.method) << c.name;
    EXPECT_EQ(at(receipt, {"correlationId"}).as_string(), "c-1") << c.name;
    const orchestrator::StoredTask task = finished(at(receipt, {"taskId"}).as_string());
    EXPECT_EQ(task.state, c.state) << c.name;
    if (c.state == TaskState::succeeded) {
      EXPECT_EQ(json::to_compact_string(*task.result), c.expected) << c.name;
    } else {
      EXPECT_EQ(core::write_app_error_v1_json(*task.error), c.expected) << c.name;
    }
  }
  EXPECT_EQ(launcher->calls.back(), std::make_pair(services.project_root, fs::path("/editors/2022.3.22f1/Editor/Unity")));
}

// The editor session's services as a test drives them.
struct SessionWorld {
  struct Launcher final : unity_bridge::EditorLauncher {
    std::vector<std::vector<std::string>> launches;
    Result<std::uint32_t, core::IoError> launch_editor(const fs::path& program,
                                                       const std::vector<std::string>& args) override {
      std::vector<std::string> line{program.string()};
      line.insert(line.end(), args.begin(), args.end());
      launches.push_back(std::move(line));
      return 4242u;
    }
  };
  struct Holding final : unity_bridge::EditorPresence {
    bool holds_project_open(std::uint32_t, const fs::path&) override { return true; }
  };
  struct Focuser final : unity_bridge::WindowFocuser {
    std::vector<std::uint32_t> focused;
    Result<void, unity_bridge::FocusError> bring_process_window_to_front(std::uint32_t pid) override {
      focused.push_back(pid);
      return {};
    }
  };
  std::shared_ptr<Launcher> launcher = std::make_shared<Launcher>();
  std::shared_ptr<Focuser> focuser = std::make_shared<Focuser>();
  unity_bridge::EditorSession session(std::shared_ptr<core::Clock> clock) const {
    return unity_bridge::EditorSession{launcher, std::move(clock), std::make_shared<Holding>(), focuser};
  }
};

const std::string kHandshake = R"({"schemaVersion":"1.0","pid":777,"editorVersion":"2022.3.22f1","occurredAt":"x"})";

TEST_F(ReleaseHandoffTest, SessionLauncherFindsOpensWaitsAndFocuses) {
  const fs::path project = dir / "project";
  const fs::path handshake = project / ".telvo/bridge/handshake.json";
  const auto no_cancel = [] { return false; };
  {
    SCOPED_TRACE("already open");
    SessionWorld world;
    write_file(handshake, kHandshake);
    EditorSessionHandoffLauncher open(world.session(clock));
    EXPECT_EQ(open.open_release_project_in_editor(project, "/e/Unity", no_cancel).value(), HandoffOpenOutcome::ready);
    EXPECT_TRUE(world.launcher->launches.empty());
    EXPECT_EQ(world.focuser->focused, std::vector<std::uint32_t>{777});
    fs::remove(handshake);
  }
  {
    SCOPED_TRACE("started, announced after three checks");
    SessionWorld world;
    clock->reset_sleeps();
    clock->set_on_sleep([&](int sleeps) {
      if (sleeps == 3) write_file(handshake, kHandshake);
    });
    EditorSessionHandoffLauncher open(world.session(clock));
    EXPECT_EQ(open.open_release_project_in_editor(project, "/e/Unity", no_cancel).value(), HandoffOpenOutcome::ready);
    EXPECT_EQ(world.launcher->launches,
              (std::vector<std::vector<std::string>>{{"/e/Unity", "-projectPath", project.string()}}));
    EXPECT_EQ(world.focuser->focused, std::vector<std::uint32_t>{777});
    clock->set_on_sleep({});
    fs::remove(handshake);
  }
  {
    SCOPED_TRACE("never announced: 900 s of 500 ms checks");
    SessionWorld world;
    clock->reset_sleeps();
    EditorSessionHandoffLauncher open(world.session(clock));
    EXPECT_EQ(open.open_release_project_in_editor(project, "/e/Unity", no_cancel).value(), HandoffOpenOutcome::timed_out);
    EXPECT_EQ(clock->sleeps(), 1800);
    EXPECT_TRUE(world.focuser->focused.empty());
  }
  {
    SCOPED_TRACE("cancelled mid-wait");
    SessionWorld world;
    clock->reset_sleeps();
    EditorSessionHandoffLauncher open(world.session(clock));
    const auto cancelled_after_ten = [&] { return clock->sleeps() >= 10; };
    EXPECT_EQ(open.open_release_project_in_editor(project, "/e/Unity", cancelled_after_ten).value(),
              HandoffOpenOutcome::cancelled);
    EXPECT_EQ(clock->sleeps(), 10);
  }
}

TEST_F(ReleaseHandoffTest, CancellationDuringTheWaitEndsTheTaskCancelled) {
  SessionWorld world;
  services.launcher = std::make_shared<EditorSessionHandoffLauncher>(world.session(clock));
  std::mutex mutex;
  std::string task_id;
  bool requested = false;
  clock->set_on_sleep([&](int sleeps) {
    std::lock_guard<std::mutex> lock(mutex);
    if (sleeps >= 5 && !requested && !task_id.empty()) {
      requested = true;
      (void)runtime->request_task_cancellation(task_id);
    }
  });
  auto context = prepare(R"({"buildId":"b-ok"})");
  ASSERT_TRUE(context.has_value());
  {
    std::lock_guard<std::mutex> lock(mutex);
    task_id = at(submit_release_handoff_task(*context, "r-1"), {"value", "taskId"}).as_string();
  }
  const orchestrator::StoredTask task = finished(task_id);
  clock->set_on_sleep({});
  EXPECT_EQ(task.state, TaskState::cancelled);
  EXPECT_EQ(world.launcher->launches.size(), 1u);
  EXPECT_LT(clock->sleeps(), 1800);
}

}  // namespace
}  // namespace telvo::provider_host
