#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "project_manager/deployment/deployment_activity.hpp"
#include "project_manager/deployment/deployment_errors.hpp"
#include "project_manager/deployment/deployment_execution.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_deployment_adapter.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;
using orchestrator::DeploymentIntent;
using orchestrator::DeploymentObservation;
using orchestrator::DeploymentPurpose;
using orchestrator::DeploymentReason;
using orchestrator::DeploymentTool;
using orchestrator::TaskState;
using Observations = std::vector<DeploymentObservation>;

std::string text(const json::Value& v) { return json::to_compact_string(v); }

Observations all(DeploymentReason presence, std::initializer_list<const char*> components) {
  Observations out;
  for (const char* c : components) out.push_back(DeploymentObservation{c, presence, std::nullopt, std::nullopt});
  return out;
}

Observations join(Observations a, const Observations& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Ended {
  TaskState state = TaskState::queued;
  std::optional<core::AppErrorV1> error;
  std::optional<json::Value> result;
  std::vector<std::string> progress;  // compact payloads of the progress events
};

class DeploymentExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = orchestrator::open_task_store(dir_.path() / "tasks.db");
    ASSERT_TRUE(store.has_value());
    store_ = *store;
    auto runtime = orchestrator::open_task_runtime(store_, std::make_shared<::telvo::testing::FakeClock>(),
                                                   std::make_shared<core::SequentialTaskIdGenerator>());
    ASSERT_TRUE(runtime.has_value());
    adapter_ = std::make_shared<telvo::test::FakeDeploymentAdapter>();
    service_ = orchestrator::new_deployment_service(adapter_, *runtime);
  }

  // The digest the user confirms: a plan over the first scripted observation.
  std::string confirmed(const DeploymentIntent& intent) {
    auto plan = orchestrator::plan_deployment(*service_, intent);
    EXPECT_TRUE(plan.has_value());
    return plan ? plan->digest : std::string();
  }

  Ended run(const DeploymentIntent& intent, const std::string& digest, const std::string& command = "cmd-1") {
    auto receipt = execute_deployment(*service_, intent, digest, command, "corr-d");
    EXPECT_TRUE(receipt.has_value()) << (receipt ? "" : receipt.error().code);
    return receipt ? wait(receipt->task_id) : Ended{};
  }

  Ended wait(const std::string& task_id) {
    for (;;) {
      auto status = service_->runtime->read_task_handle_status(task_id);
      if (status && orchestrator::is_terminal_state(status->state)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Ended ended;
    auto stored = store_->load_task(task_id);
    EXPECT_TRUE(stored && *stored);
    if (!stored || !*stored) return ended;
    ended.state = (*stored)->state;
    ended.error = (*stored)->error;
    ended.result = (*stored)->result;
    auto events = store_->list_task_events_after(task_id, 0);
    EXPECT_TRUE(events.has_value());
    for (const auto& e : *events) {
      if (e.kind == orchestrator::TaskEventKind::progressed) ended.progress.push_back(text(e.payload));
    }
    return ended;
  }

  ::telvo::testing::TempDir dir_;
  std::shared_ptr<orchestrator::SqliteTaskStore> store_;
  std::shared_ptr<telvo::test::FakeDeploymentAdapter> adapter_;
  std::shared_ptr<orchestrator::DeploymentService> service_;
};

DeploymentIntent desktop_with(std::vector<DeploymentTool> tools = {}) {
  DeploymentIntent intent;
  intent.purposes = {DeploymentPurpose::desktop_play};
  intent.tools = std::move(tools);
  intent.editor_root = "C:\\Unity";
  return intent;
}

const Observations kDesktopReady = all(DeploymentReason::verified, {"steam", "vrchat"});

TEST_F(DeploymentExecution, StepsActivitiesAndVerification) {
  const auto before = join(kDesktopReady, all(DeploymentReason::missing, {"vrcx"}));
  const auto after = join(kDesktopReady, all(DeploymentReason::verified, {"vrcx"}));
  adapter_->observation_answers = {before, before, after};
  adapter_->step_activities["vrcx"] = {
      DeploymentActivity{DeploymentActivityPhase::downloading, {}, {}, 300, 900, {}},
      DeploymentActivity{DeploymentActivityPhase::source_failed, {}, {}, {}, {}, "offline"}};
  const DeploymentIntent intent = desktop_with({DeploymentTool::vrcx});
  const Ended ended = run(intent, confirmed(intent));
  ASSERT_EQ(ended.state, TaskState::succeeded);
  EXPECT_EQ(text(*ended.result), R"({"schemaVersion":"telvo.environment-deployment/v0.1",)"
                                 R"("operation":"environment.executeDeployment","outcome":"prerequisites_verified",)"
                                 R"("editor":null,"prerequisitesReady":true,"functionalVerification":"not_run"})");
  const std::string head = R"({"completed":)";
  auto event = [&](int completed, const char* component, const char* action, const std::string& rest) {
    return head + std::to_string(completed) + R"(,"total":3,"messageKey":"deployment.actions.)" + action +
           R"(","params":{"operation":"environment.executeDeployment","component":")" + component +
           R"(","action":")" + action + R"(","phase":)" + rest + "}}";
  };
  EXPECT_EQ(ended.progress, (std::vector<std::string>{
                                event(0, "steam", "retain", R"("started")"),
                                event(1, "steam", "retain", R"("verified")"),
                                event(1, "vrchat", "retain", R"("started")"),
                                event(2, "vrchat", "retain", R"("verified")"),
                                event(2, "vrcx", "install_official_tool", R"("started")"),
                                event(2, "vrcx", "install_official_tool", R"("downloading","completedBytes":300,"totalBytes":900)"),
                                event(2, "vrcx", "install_official_tool", R"("source_failed","cause":"offline")"),
                                event(3, "vrcx", "install_official_tool", R"("verified")"),
                            }));
  EXPECT_FALSE(service_->busy->load());
}

TEST_F(DeploymentExecution, EndingsOfTheRun) {
  struct Case {
    const char* name;
    Observations before;
    Observations after;
    std::optional<std::string> step_answer;
    TaskState state;
    const char* error_code;
    std::optional<std::string> component;
    std::size_t progress_events;
  };
  const auto missing_vrchat = join(all(DeploymentReason::verified, {"steam"}), all(DeploymentReason::missing, {"vrchat"}));
  const auto missing_steam = join(all(DeploymentReason::missing, {"steam"}), all(DeploymentReason::verified, {"vrchat"}));
  const auto unsuitable = join(all(DeploymentReason::unsuitable, {"steam"}), all(DeploymentReason::verified, {"vrchat"}));
  const Case cases[] = {
      {"manual first", missing_vrchat, missing_vrchat, {}, TaskState::succeeded_with_warnings, "", {}, 3},
      {"inspect", unsuitable, unsuitable, {}, TaskState::failed, "telvo.deployment.inspect_required", {}, 0},
      {"step code", missing_steam, missing_steam, std::string("telvo.deployment.install_failed"), TaskState::failed,
       "telvo.deployment.install_failed", std::string("steam"), 1},
      {"verification", missing_steam, missing_steam, {}, TaskState::failed, "telvo.deployment.verification_failed", {}, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter_->observation_answers = {c.before, c.before, c.after};
    adapter_->step_answers["steam"] = c.step_answer;
    const Ended ended = run(desktop_with(), confirmed(desktop_with()), "cmd-" + std::to_string(++n));
    EXPECT_EQ(ended.state, c.state);
    EXPECT_EQ(ended.error ? ended.error->code : std::string(), c.error_code);
    if (ended.error) {
      EXPECT_EQ(ended.error->correlation_id, "corr-d");
      EXPECT_EQ(ended.error->params.has_value(), c.component.has_value());
      if (c.component) {
        EXPECT_EQ(ended.error->params->at("component").as_text(), *c.component);
      }
    }
    EXPECT_EQ(ended.progress.size(), c.progress_events);
    EXPECT_FALSE(service_->busy->load());
  }
  // The manual form names the step where the run stopped.
  adapter_->observation_answers = {missing_vrchat};
  const Ended manual = run(desktop_with(), confirmed(desktop_with()), "cmd-manual");
  EXPECT_EQ(text(*manual.result),
            R"({"schemaVersion":"telvo.environment-deployment/v0.1","operation":"environment.executeDeployment",)"
            R"("outcome":"manual_required","nextStep":{"component":"vrchat","action":"manual_install","reason":"missing",)"
            R"("location":null,"version":null,"officialUrl":"https://store.steampowered.com/app/438100/"},)"
            R"("prerequisitesReady":false,"functionalVerification":"not_run"})");
}

TEST_F(DeploymentExecution, PlanChangedAndBusy) {
  adapter_->observation_answers = {kDesktopReady};
  const Ended changed = run(desktop_with(), std::string(64, 'a'));
  EXPECT_EQ(changed.error->code, "telvo.deployment.plan_changed");
  EXPECT_EQ(changed.error->category, core::ErrorCategory::conflict);

  service_->busy->store(true);
  const Ended busy = run(desktop_with(), confirmed(desktop_with()), "cmd-busy");
  EXPECT_EQ(busy.error->code, "telvo.deployment.busy");
  EXPECT_TRUE(service_->busy->load());  // a refused body leaves the flag to its holder
  service_->busy->store(false);
  EXPECT_EQ(run(desktop_with(), confirmed(desktop_with()), "cmd-after").state, TaskState::succeeded);
}

TEST_F(DeploymentExecution, HubFallbackOfTheEditor) {
  DeploymentIntent intent;
  intent.purposes = {DeploymentPurpose::pc_avatar};
  intent.editor_root = "C:\\Unity";
  adapter_->installer =
      orchestrator::DeploymentInstaller{orchestrator::InstallerKind::unity_cli, "C:\\cli.exe", "1", std::string(64, 'b'),
                                        "C:\\Unity"};
  adapter_->observation_answers = {join(all(DeploymentReason::verified, {"unity_cli"}),
                                        all(DeploymentReason::missing, {"unity_editor"}))};
  adapter_->step_activities["unity_editor"] = {
      DeploymentActivity{DeploymentActivityPhase::source_failed, {}, orchestrator::EditorSource::official, {}, {}, "a"},
      DeploymentActivity{DeploymentActivityPhase::installation_failed, {}, {}, {}, {}, "b"},
      DeploymentActivity{DeploymentActivityPhase::cache_rejected, {}, {}, {}, {}, {}}};
  adapter_->step_answers["unity_editor"] = std::string("telvo.deployment.hub_fallback_required");
  const Ended ended = run(intent, confirmed(intent));
  EXPECT_EQ(ended.state, TaskState::succeeded_with_warnings);
  EXPECT_EQ(text(*ended.result),
            R"({"schemaVersion":"telvo.environment-deployment/v0.1","operation":"environment.executeDeployment",)"
            R"("outcome":"manual_required","sourceFailures":[{"phase":"source_failed","source":"official","cause":"a"}],)"
            R"("installationFailures":[{"phase":"installation_failed","cause":"b"}],"handoff":"unity_hub",)"
            R"("handoffUrl":"unityhub://2022.3.22f1/887be4894c44","nextStep":{"component":"unity_hub",)"
            R"("action":"manual_install","reason":"missing","location":null,"version":null,)"
            R"("officialUrl":"https://unity.com/download"},"prerequisitesReady":false,"functionalVerification":"not_run"})");
}

TEST_F(DeploymentExecution, CancelMidStep) {
  const auto before = join(kDesktopReady, all(DeploymentReason::missing, {"vrcx"}));
  adapter_->observation_answers = {before};
  // The cancellation arrives while the tool step runs; the step itself still answers none.
  adapter_->during_step = [this](const orchestrator::DeploymentStep&) {
    auto tasks = service_->runtime->list_active_runtime_tasks();
    ASSERT_TRUE(tasks.has_value());
    for (const auto& t : *tasks) {
      if (!orchestrator::is_terminal_state(t.state)) (void)service_->runtime->request_task_cancellation(t.task_id);
    }
  };
  const DeploymentIntent intent = desktop_with({DeploymentTool::vrcx});
  const Ended ended = run(intent, confirmed(intent), "cmd-cancel");
  EXPECT_EQ(ended.state, TaskState::cancelled);
  EXPECT_EQ(ended.progress.size(), 5u);  // no "verified" event for the cancelled step
  EXPECT_FALSE(service_->busy->load());
}

TEST_F(DeploymentExecution, SinkOfAStoppedTaskKeepsNothing) {
  // A task the runtime does not know must stop.
  const orchestrator::TaskHandle handle("task-unknown", service_->runtime);
  const auto step = orchestrator::DeploymentStep{"vrcx", orchestrator::DeploymentAction::install_official_tool,
                                                 DeploymentReason::missing, {}, {}, {}};
  TaskDeploymentActivitySink sink(handle, step, 0, 1);
  EXPECT_EQ(sink.report_activity_by_value(DeploymentActivity{DeploymentActivityPhase::source_failed, {}, {}, {}, {}, {}}),
            "telvo.deployment.cancelled");
  EXPECT_TRUE(sink.source_failures().empty());
}

TEST_F(DeploymentExecution, AcceptanceChecksAndIdempotency) {
  adapter_->observation_answers = {kDesktopReady};
  DeploymentIntent intent = desktop_with({DeploymentTool::vrcx, DeploymentTool::vrct});
  adapter_->observation_answers = {join(kDesktopReady, all(DeploymentReason::verified, {"vrcx", "vrct"}))};
  const std::string digest = confirmed(intent);
  struct Bad {
    std::string command;
    std::string digest;
  };
  for (const Bad& bad : {Bad{"", digest}, Bad{std::string(129, 'c'), digest}, Bad{"a\x01", digest},
                         Bad{"ok", std::string(64, 'A')}, Bad{"ok", digest.substr(1)}}) {
    auto refused = execute_deployment(*service_, intent, bad.digest, bad.command, "corr-d");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.deployment.invalid_confirmation");
    EXPECT_EQ(refused.error().category, core::ErrorCategory::validation);
  }
  DeploymentIntent bad_root = intent;
  bad_root.editor_root = "C:\\";
  EXPECT_EQ(execute_deployment(*service_, bad_root, digest, "ok", "c").error().code, "telvo.deployment.invalid_location");
  EXPECT_TRUE(adapter_->calls.size() == 2u);  // only the confirming plan observed the machine

  auto first = execute_deployment(*service_, intent, digest, "same", "corr-d");
  ASSERT_TRUE(first.has_value());
  DeploymentIntent reordered = intent;
  std::swap(reordered.tools[0], reordered.tools[1]);
  auto again = execute_deployment(*service_, reordered, digest, "same", "corr-d");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->task_id, first->task_id);
  auto conflict = execute_deployment(*service_, intent, std::string(64, 'e'), "same", "corr-d");
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().code, "telvo.task.idempotency_conflict");
  wait(first->task_id);
}

TEST(DeploymentErrors, CategoriesFromTheCode) {
  struct Case {
    const char* code;
    core::ErrorCategory category;
  };
  const Case cases[] = {
      {"telvo.deployment.invalid_installer", core::ErrorCategory::validation},
      {"telvo.deployment.installer_unavailable", core::ErrorCategory::dependency},
      {"telvo.deployment.installer_download_failed", core::ErrorCategory::external_failure},
      {"telvo.deployment.verification_failed", core::ErrorCategory::external_failure},
      {"telvo.deployment.busy", core::ErrorCategory::conflict},
      {"telvo.deployment.something_new", core::ErrorCategory::conflict},
  };
  for (const Case& c : cases) {
    const core::AppErrorV1 error = deployment_error(c.code, "corr");
    EXPECT_EQ(error.category, c.category) << c.code;
    EXPECT_TRUE(error.recoverable);
    EXPECT_FALSE(error.retryable);
    EXPECT_EQ(error.message_key, "errors.deployment.failed");
    EXPECT_FALSE(error.params.has_value());
  }
  const auto step = orchestrator::DeploymentStep{"steam", orchestrator::DeploymentAction::install_steam,
                                                 DeploymentReason::missing, {}, {}, {}};
  const core::AppErrorV1 with = deployment_component_error("telvo.deployment.busy", "corr", step);
  ASSERT_TRUE(with.params.has_value());
  EXPECT_EQ(with.params->size(), 1u);
  EXPECT_EQ(with.params->at("component").as_text(), "steam");
}

TEST(DeploymentProgress, StepPayload) {
  const auto step = orchestrator::DeploymentStep{"unity_editor", orchestrator::DeploymentAction::install_editor,
                                                 DeploymentReason::missing, {}, {}, {}};
  EXPECT_EQ(text(deployment_step_progress(step, 1, 3, "started")),
            R"({"completed":1,"total":3,"messageKey":"deployment.actions.install_editor","params":{)"
            R"("operation":"environment.executeDeployment","component":"unity_editor","action":"install_editor",)"
            R"("phase":"started"}})");
}

}  // namespace
}  // namespace telvo::project_manager
