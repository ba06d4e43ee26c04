// The release handoff's task: what it ends with for each outcome of the open, the editor session's
// launcher (found open, started and awaited, never announced, cancelled mid-wait) and a
// cancellation during the wait ending the task.
#include "unity_bridge/release_handoff_task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/stored_task_end.hpp"
#include "support/temp_dir.hpp"

namespace telvo::unity_bridge {
// Named, as the test files of one unity batch share their anonymous namespace.
namespace release_handoff_task_test {

namespace fs = std::filesystem;
using orchestrator::TaskState;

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

class ReleaseHandoffTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    runtime =
        orchestrator::open_task_runtime(store, clock, std::make_shared<telvo::testing::FakeTaskIdGenerator>()).value();
  }
  // A record the family's checks let through: build "b-ok" of project "p-1", the detected editor.
  ReleaseHandoffInputs inputs(ReleaseHandoffMethod method, std::shared_ptr<ReleaseHandoffLauncher> with) const {
    ReleaseHandoffInputs out;
    out.build_id = "b-ok";
    out.project_id = "p-1";
    out.editor_path = "/editors/2022.3.22f1/Editor/Unity";
    out.editor_version = "2022.3.22f1";
    out.project_root = dir / "project";
    out.launcher = std::move(with);
    out.clock = clock;
    out.method = method;
    out.correlation_id = "c-1";
    return out;
  }
  orchestrator::StoredTask finished(const std::string& task_id) {
    return telvo::testing::wait_for_stored_task_end(*store, task_id);
  }

  telvo::testing::TempDir dir;
  std::shared_ptr<telvo::testing::FakeClock> clock =
      std::make_shared<telvo::testing::FakeClock>("2026-03-01T10:00:00.000Z");
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
};

TEST_F(ReleaseHandoffTaskTest, TaskEndsWithTheResultOrTheLauncherError) {
  auto launcher = std::make_shared<ScriptedHandoffLauncher>();
  struct Case {
    const char* name;
    ReleaseHandoffMethod method;
    Result<HandoffOpenOutcome, std::string> answer;
    TaskState state;
    std::string expected;  // the result, or the error record
  };
  const std::vector<Case> cases = {
      {"handoff", ReleaseHandoffMethod::handoff, HandoffOpenOutcome::ready, TaskState::succeeded,
       R"({"schemaVersion":"0.2","buildId":"b-ok","projectId":"p-1","editor":{"exePath":"/editors/2022.3.22f1/Editor/Unity","version":"2022.3.22f1"},"occurredAt":"2026-03-01T10:00:00.000Z"})"},
      {"inspection", ReleaseHandoffMethod::inspection, HandoffOpenOutcome::ready, TaskState::succeeded,
       R"({"schemaVersion":"0.2","operation":"release.openForInspection","buildId":"b-ok","projectId":"p-1","editor":{"exePath":"/editors/2022.3.22f1/Editor/Unity","version":"2022.3.22f1"},"occurredAt":"2026-03-01T10:00:00.000Z"})"},
      {"launch failure", ReleaseHandoffMethod::handoff, unexpected(std::string("no such program")), TaskState::failed,
       R"({"schemaVersion":1,"code":"telvo.job.handoff_launch_failed","category":"external_failure","messageKey":"errors.releaseHandoff.launchFailed","params":{"detail":"no such program"},"recoverable":false,"retryable":false,"correlationId":"c-1"})"},
      {"time-out", ReleaseHandoffMethod::handoff, HandoffOpenOutcome::timed_out, TaskState::failed,
       R"({"schemaVersion":1,"code":"telvo.task.timeout","category":"external_failure","messageKey":"errors.releaseHandoff.handshakeTimeout","recoverable":false,"retryable":false,"correlationId":"c-1"})"},
  };
  for (const auto& c : cases) {
    launcher->answer = c.answer;
    auto accepted = submit_release_handoff_task(*runtime, inputs(c.method, launcher));
    ASSERT_TRUE(accepted.has_value()) << c.name;
    const orchestrator::StoredTask task = finished(accepted->task_id);
    EXPECT_EQ(task.state, c.state) << c.name;
    EXPECT_EQ(task.correlation_id, "c-1") << c.name;
    if (c.state == TaskState::failed) {
      ASSERT_TRUE(task.error.has_value()) << c.name;
      EXPECT_EQ(core::write_app_error_v1_json(*task.error), c.expected) << c.name;
    } else {
      ASSERT_TRUE(task.result.has_value()) << c.name;
      EXPECT_EQ(json::to_compact_string(*task.result), c.expected) << c.name;
    }
  }
  EXPECT_EQ(launcher->calls.back(), std::make_pair(dir / "project", fs::path("/editors/2022.3.22f1/Editor/Unity")));
}

// The editor session's services as a test drives them.
struct SessionWorld {
  struct Launcher final : EditorLauncher {
    std::vector<std::vector<std::string>> launches;
    Result<std::uint32_t, core::IoError> launch_editor(const fs::path& program,
                                                       const std::vector<std::string>& args) override {
      std::vector<std::string> line{program.string()};
      line.insert(line.end(), args.begin(), args.end());
      launches.push_back(std::move(line));
      return 4242u;
    }
  };
  struct Holding final : EditorPresence {
    bool holds_project_open(std::uint32_t, const fs::path&) override { return true; }
  };
  struct Focuser final : WindowFocuser {
    std::vector<std::uint32_t> focused;
    Result<void, FocusError> bring_process_window_to_front(std::uint32_t pid) override {
      focused.push_back(pid);
      return {};
    }
  };
  std::shared_ptr<Launcher> launcher = std::make_shared<Launcher>();
  std::shared_ptr<Focuser> focuser = std::make_shared<Focuser>();
  EditorSession session(std::shared_ptr<core::Clock> clock) const {
    return EditorSession{launcher, std::move(clock), std::make_shared<Holding>(), focuser};
  }
};

const std::string kHandshake = R"({"schemaVersion":"1.0","pid":777,"editorVersion":"2022.3.22f1","occurredAt":"x"})";

TEST_F(ReleaseHandoffTaskTest, SessionLauncherFindsOpensWaitsAndFocuses) {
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
    EXPECT_EQ(open.open_release_project_in_editor(project, "/e/Unity", no_cancel).value(),
              HandoffOpenOutcome::timed_out);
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

TEST_F(ReleaseHandoffTaskTest, CancellationDuringTheWaitEndsTheTaskCancelled) {
  SessionWorld world;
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
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto accepted = submit_release_handoff_task(
        *runtime,
        inputs(ReleaseHandoffMethod::handoff, std::make_shared<EditorSessionHandoffLauncher>(world.session(clock))));
    ASSERT_TRUE(accepted.has_value());
    task_id = accepted->task_id;
  }
  const orchestrator::StoredTask task = finished(task_id);
  clock->set_on_sleep({});
  EXPECT_EQ(task.state, TaskState::cancelled);
  EXPECT_EQ(world.launcher->launches.size(), 1u);
  EXPECT_LT(clock->sleeps(), 1800);
}

}  // namespace release_handoff_task_test
}  // namespace telvo::unity_bridge
