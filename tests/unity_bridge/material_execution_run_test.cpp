// Material execution tasks on a real task store and real project folders: what each plan outcome
// and each roll-back outcome leaves in the task row, the completion event, the running map, the
// project and the records folder. The plan execution itself is a scripted stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/json_write.hpp"
#include "core/time.hpp"
#include "orchestrator/build_record.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/snapshots.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/material_execution_run.hpp"
#include "unity_bridge/recording_production_state.hpp"

namespace telvo::unity_bridge {
namespace material_execution_run_test {

namespace fs = std::filesystem;
using orchestrator::BuildRecordV01;
using orchestrator::TaskState;
using testing::RecordingProductionState;

constexpr const char* kNow = "2026-12-14T10:00:00.000Z";
constexpr const char* kTask = "prod-1";

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string text_param(const core::AppErrorV1& error, const std::string& key) {
  if (!error.params) return "<no params>";
  auto it = error.params->find(key);
  return it == error.params->end() ? "<absent>" : it->second.as_text();
}

std::string millis_text() { return std::to_string(*core::parse_utc_timestamp_ms(kNow)); }

// The record of an earlier, failed execution that a roll-back recovers.
BuildRecordV01 earlier_record(std::string id) {
  BuildRecordV01 record;
  record.record_id = std::move(id);
  record.task_id = "prod-0";
  record.correlation_id = "corr-0";
  record.plan_id = "material-p1";
  record.plan_hash = "0123456789abcdef";
  record.status = orchestrator::BuildRecordStatus::failed;
  record.started_at = "2026-12-13T08:00:00.000Z";
  record.completed_at = "2026-12-13T08:05:00.000Z";
  record.project_id = "proj-1";
  record.project_identity = "sha256:" + std::string(64, 'a');
  record.initial_project_fingerprint = "fp-before";
  record.final_project_fingerprint = "fp-after";
  record.unity_editor_version = "2022.3.22f1";
  record.snapshot = orchestrator::BuildSnapshotEvidenceV01{"snap-1", true, true, false};
  record.bridge_jobs.push_back({"cmd-1", "materialize_extracted_package", "failed", {}, {}});
  record.local_vpm = orchestrator::LocalVpmEvidenceV01{"pkg", "Pkg", "1.0.0", "m", "t", "a", "1.0.0"};
  record.validation = orchestrator::BuildValidationEvidenceV01{"unity", false, {}, {}};
  record.result_code = "telvo.material.import_failed";
  return record;
}

class MaterialExecutionRunTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare("default"); }

  // A fresh store, project and host in their own folder (one per table row).
  void prepare(const std::string& name, std::shared_ptr<project_manager::PackageBackend> backend = nullptr) {
    base_ = dir_ / name;
    root_ = base_ / "project";
    calls_ = 0;
    answer_ = MaterialExecutionOutcome{};
    answer_.plan_id = "material-p1";
    write_text(root_ / "Assets" / "a.txt", "original");
    auto store = orchestrator::open_task_store(base_ / "tasks.db");
    ASSERT_TRUE(store) << store.error().to_string();
    store_ = *store;
    // The production routes start the task before its thread; a second task stays queued.
    ASSERT_TRUE(store_->insert_task_with_accepted_event({kTask, "corr-1", "2026-12-14T09:00:00.000Z"}));
    ASSERT_TRUE(store_->insert_task_with_accepted_event({"prod-2", "corr-2", "2026-12-14T09:00:00.000Z"}));
    for (TaskState state : {TaskState::preparing, TaskState::running}) {
      auto row = store_->load_task(kTask);
      ASSERT_TRUE(row && *row);
      ASSERT_TRUE(store_->commit_task_update(kTask, (*row)->revision, kNow,
                                             orchestrator::TaskUpdate::StateChanged{json::Value(json::Object()), state}));
    }
    auto environment = std::make_shared<MaterialEnvironment>();
    environment->records_dir = base_ / "records";
    environment->package_backend = std::move(backend);
    environment_ = environment;
    host_ = std::make_shared<RecordingProductionState>(environment_);
    host_->execute_plan = [this](const MaterialEnvironment& environment,
                                 const MaterialExecutionRequest& request, const fs::path& source,
                                 const MaterialTargetProject& project, const fs::path& artifacts,
                                 const MaterialCancelFlag& cancel) {
      ++calls_;
      EXPECT_EQ(&environment, environment_.get());
      EXPECT_EQ(request.plan.plan_id, "material-p1");
      EXPECT_EQ(source, base_ / "source");
      EXPECT_EQ(project.project_id, "proj-1");
      EXPECT_EQ(project.project_root, root_);
      EXPECT_EQ(artifacts, base_ / "artifacts");
      EXPECT_EQ(cancel, cancel_);
      return answer_;
    };
  }

  MaterialExecutionJob job(MaterialExecutionMode mode, std::string task_id = kTask) {
    MaterialExecutionJob job;
    job.project_root = root_;
    job.provider_instance_id = "inst-a";
    job.task_id = task_id;
    job.correlation_id = "corr-1";
    job.source_folder = base_ / "source";
    job.artifact_output_root = base_ / "artifacts";
    job.started_at = "2026-12-14T09:00:00.000Z";
    job.decision_id = "dec-1";
    job.mode = std::move(mode);
    job.task_store = store_;
    job.production_state = host_;
    job.environment = environment_;
    job.cancel_flag = cancel_;
    job.clock = clock_;
    host_->running.lock_or_fatal()->emplace(task_id, cancel_);
    return job;
  }

  static MaterialExecutionMode execute_mode() {
    MaterialExecutionRequest request;
    request.plan.plan_id = "material-p1";
    request.plan.plan_hash = "0123456789abcdef";
    request.plan.project_id = "proj-1";
    request.correlation_id = "corr-plan";
    return MaterialExecutionMode{MaterialExecutionMode::Execute{std::move(request)}};
  }

  static MaterialExecutionMode rollback_mode(std::string snapshot_id, BuildRecordV01 record) {
    return MaterialExecutionMode{MaterialExecutionMode::Rollback{std::move(snapshot_id), std::move(record)}};
  }

  // A verified snapshot of Assets, after which the project changes.
  void take_snapshot() {
    auto taken = project_manager::create_project_snapshot({"proj-1", root_}, "snap-1", {"Assets"});
    ASSERT_TRUE(taken) << taken.error().to_string();
    write_text(root_ / "Assets" / "a.txt", "changed");
  }

  orchestrator::StoredTask stored(const std::string& task_id = kTask) {
    auto row = store_->load_task(task_id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : orchestrator::StoredTask{};
  }

  std::string result_text(const orchestrator::StoredTask& task) {
    return task.result ? json::to_compact_string(*task.result) : "<none>";
  }

  // What every path ends with: the task left the running map and the project is free again.
  void expect_let_go(const std::string& task_id = kTask) {
    EXPECT_FALSE(host_->running.lock_or_fatal()->contains(task_id));
    EXPECT_FALSE(fs::exists(root_ / ".telvo" / "pending-mutation.json"));
    auto digest = project_manager::project_path_digest(root_);
    ASSERT_TRUE(digest);
    auto lease = store_->load_project_lease(*orchestrator::ProjectIdentity::parse(*digest));
    ASSERT_TRUE(lease);
    EXPECT_FALSE(*lease);
  }

  // The one queued completion event, in the task's final state.
  void expect_event(TaskState state) {
    auto events = host_->take_completed();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].task_id, kTask);
    EXPECT_EQ(events[0].state, state);
  }

  telvo::testing::TempDir dir_;
  fs::path base_;
  fs::path root_;
  std::shared_ptr<orchestrator::SqliteTaskStore> store_;
  std::shared_ptr<const MaterialEnvironment> environment_;
  std::shared_ptr<RecordingProductionState> host_;
  std::shared_ptr<telvo::testing::FakeClock> clock_ = std::make_shared<telvo::testing::FakeClock>(kNow);
  MaterialCancelFlag cancel_ = new_cancel_flag();
  MaterialExecutionOutcome answer_;
  int calls_ = 0;
};

TEST_F(MaterialExecutionRunTest, PlanOutcomesBecomeTheTaskOutcome) {
  struct Case {
    const char* name;
    MaterialTaskStatus status;
    MaterialRollback rollback;
    std::optional<std::string> reason;
    std::optional<std::string> record_id;
    bool replayed;
    TaskState state;
    std::optional<std::string> code;  // of the stored error; none when there is none
    const char* message_key;
    const char* result;
  };
  const Case cases[] = {
      {"succeeded", MaterialTaskStatus::succeeded, MaterialRollback::not_needed, std::nullopt,
       "material-material-p1", false, TaskState::succeeded, std::nullopt, "",
       R"({"planId":"material-p1","status":"succeeded","errorCode":null,"rollback":"not_needed",)"
       R"("buildRecordId":"material-material-p1","replayed":false})"},
      {"replayed", MaterialTaskStatus::succeeded, MaterialRollback::not_needed, std::nullopt,
       "material-material-p1", true, TaskState::succeeded, std::nullopt, "",
       R"({"planId":"material-p1","status":"succeeded","errorCode":null,"rollback":"not_needed",)"
       R"("buildRecordId":"material-material-p1","replayed":true})"},
      {"cancelled", MaterialTaskStatus::cancelled, MaterialRollback::restored, "telvo.material.cancelled",
       "material-material-p1", false, TaskState::cancelled, std::nullopt, "",
       R"({"planId":"material-p1","status":"cancelled","errorCode":"telvo.material.cancelled",)"
       R"("rollback":"restored","buildRecordId":"material-material-p1","replayed":false})"},
      {"failed after restore", MaterialTaskStatus::failed, MaterialRollback::restored,
       "telvo.material.import_failed: boom", "material-material-p1", false, TaskState::failed,
       "telvo.material.import_failed: boom", "errors.material.executionFailed",
       R"({"planId":"material-p1","status":"failed","errorCode":"telvo.material.import_failed: boom",)"
       R"("rollback":"restored","buildRecordId":"material-material-p1","replayed":false})"},
      {"provisioning failed", MaterialTaskStatus::failed, MaterialRollback::failed,
       "telvo.material.provision_failed: no template", std::nullopt, false, TaskState::failed,
       "telvo.material.provision_failed: no template", "errors.material.provisionFailed",
       R"({"planId":"material-p1","status":"failed","errorCode":"telvo.material.provision_failed: no template",)"
       R"("rollback":"failed","buildRecordId":null,"replayed":false})"},
      {"failed without a code", MaterialTaskStatus::failed, MaterialRollback::not_needed, std::nullopt,
       std::nullopt, false, TaskState::failed, "telvo.material.failed", "errors.material.executionFailed",
       R"({"planId":"material-p1","status":"failed","errorCode":null,"rollback":"not_needed",)"
       R"("buildRecordId":null,"replayed":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.name);
    answer_.status = c.status;
    answer_.rollback = c.rollback;
    answer_.reason = c.reason;
    answer_.record_id = c.record_id;
    answer_.replayed = c.replayed;

    run_material_execution(job(execute_mode()));

    EXPECT_EQ(calls_, 1);
    const auto task = stored();
    EXPECT_EQ(task.state, c.state);
    EXPECT_EQ(result_text(task), c.result);
    ASSERT_EQ(task.error.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(task.error->code, *c.code);
      EXPECT_EQ(task.error->message_key, c.message_key);
      EXPECT_EQ(task.error->category, core::ErrorCategory::external_failure);
      EXPECT_EQ(task.error->correlation_id, "corr-1");
      EXPECT_FALSE(task.error->recoverable);
      EXPECT_FALSE(task.error->retryable);
      EXPECT_EQ(text_param(*task.error, "planId"), "material-p1");
    }
    expect_event(c.state);
    expect_let_go();
  }
}

TEST_F(MaterialExecutionRunTest, RefusedGuardFailsTheTaskWithoutTouchingTheProject) {
  struct Case {
    const char* name;
    const char* code;
  };
  const Case cases[] = {
      {"lease held by another instance", "telvo.project.lease_unavailable"},
      {"project folder missing", "telvo.project.identity_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.name);
    MaterialExecutionJob refused = job(execute_mode());
    std::optional<orchestrator::ProjectIdentity> held;
    if (std::string_view(c.code) == "telvo.project.lease_unavailable") {
      held = orchestrator::ProjectIdentity::parse(*project_manager::project_path_digest(root_));
      ASSERT_TRUE(store_->acquire_project_lease(*held, "inst-b", "prod-2", kNow));
    } else {
      refused.project_root = base_ / "nowhere";
    }

    run_material_execution(std::move(refused));

    EXPECT_EQ(calls_, 0);
    const auto task = stored();
    EXPECT_EQ(task.state, TaskState::failed);
    EXPECT_FALSE(task.result);
    ASSERT_TRUE(task.error);
    EXPECT_EQ(task.error->code, c.code);
    EXPECT_EQ(task.error->correlation_id, "corr-1");
    expect_event(TaskState::failed);
    EXPECT_FALSE(host_->running.lock_or_fatal()->contains(kTask));
    EXPECT_FALSE(fs::exists(root_ / ".telvo"));
    EXPECT_EQ(read_text(root_ / "Assets" / "a.txt"), "original");
    if (held) {
      auto lease = store_->load_project_lease(*held);
      ASSERT_TRUE(lease && *lease);
      EXPECT_EQ((*lease)->owner_instance_id, "inst-b");
    }
  }
}

// The guard takes the project's identity from its folder and the creation refuses an existing
// folder: a plan made for a missing project creates it first, and its own failure is the answer.
TEST_F(MaterialExecutionRunTest, APlanForAMissingProjectCreatesItBeforeTheGuard) {
  struct Case {
    const char* name;
    bool with_template;
    TaskState state;
    int plan_runs;
    const char* code;  // of the stored error, or empty
  };
  const Case cases[] = {
      {"no default template", false, TaskState::failed, 0,
       "telvo.material.provision_failed: telvo.vpm.template_missing"},
      {"the default template", true, TaskState::succeeded, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = dir_ / c.name / "vpm-env";
    write_text(home / "settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
    if (c.with_template) {
      write_text(home / "Templates" / "Avatar" / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: x\n");
      write_text(home / "Templates" / "Avatar" / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
    }
    auto backend = project_manager::open_vpm_backend(home, true);
    ASSERT_TRUE(backend.has_value());
    prepare(c.name, *backend);
    root_ = base_ / "new projects" / "Fresh Avatar";
    MaterialExecutionMode mode = execute_mode();
    auto& plan = std::get<MaterialExecutionMode::Execute>(mode.value).request.plan;
    plan.steps.push_back({MaterialIntakeStepKind::provision_project, true, true});

    run_material_execution(job(std::move(mode)));

    EXPECT_EQ(calls_, c.plan_runs);
    const auto task = stored();
    EXPECT_EQ(task.state, c.state);
    expect_event(c.state);
    if (c.state == TaskState::succeeded) {
      EXPECT_TRUE(fs::is_regular_file(root_ / "ProjectSettings" / "ProjectVersion.txt"));
      expect_let_go();
      continue;
    }
    ASSERT_TRUE(task.error);
    EXPECT_EQ(task.error->code, c.code);
    EXPECT_EQ(task.error->message_key, "errors.material.provisionFailed");
    EXPECT_EQ(text_param(*task.error, "planId"), "material-p1");
    EXPECT_EQ(result_text(task),
              std::string(R"({"planId":"material-p1","status":"failed","errorCode":")") + c.code +
                  R"(","rollback":"not_needed","buildRecordId":null,"replayed":false})");
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_FALSE(host_->running.lock_or_fatal()->contains(kTask));
  }
}

TEST_F(MaterialExecutionRunTest, RollbackRestoresTheSnapshotAndWritesARecoveryRecord) {
  take_snapshot();
  const BuildRecordV01 old = earlier_record("material-material-p1");
  ASSERT_TRUE(orchestrator::write_build_record(base_ / "records", old));
  const std::string old_bytes = read_text(base_ / "records" / "material-material-p1.json");
  // The quarantine of an earlier restore of the same snapshot.
  const fs::path recovery = root_ / ".telvo" / "recovery";
  write_text(recovery / "snap-1" / "Assets" / "older.txt", "older");

  run_material_execution(job(rollback_mode("snap-1", old)));

  const std::string new_id = "material-material-p1-recover-" + millis_text();
  const auto task = stored();
  EXPECT_EQ(task.state, TaskState::succeeded);
  EXPECT_FALSE(task.error);
  EXPECT_EQ(result_text(task), R"({"recovered":"rollback","restored":true,"snapshotId":"snap-1","buildRecordId":")" +
                                   new_id + R"(","recoveryDecisionId":"dec-1"})");
  EXPECT_EQ(read_text(root_ / "Assets" / "a.txt"), "original");
  EXPECT_EQ(read_text(recovery / "snap-1" / "Assets" / "a.txt"), "changed");
  EXPECT_EQ(read_text(recovery / ("snap-1.superseded-" + millis_text()) / "Assets" / "older.txt"), "older");

  BuildRecordV01 expected = old;
  expected.record_id = new_id;
  expected.task_id = kTask;
  expected.correlation_id = "corr-1";
  expected.status = orchestrator::BuildRecordStatus::recovered;
  expected.started_at = "2026-12-14T09:00:00.000Z";
  expected.completed_at = kNow;
  expected.recovered_from_record_id = "material-material-p1";
  expected.recovery_decision_id = "dec-1";
  expected.snapshot = orchestrator::BuildSnapshotEvidenceV01{"snap-1", true, true, true};
  expected.bridge_jobs.clear();
  expected.local_vpm.reset();
  expected.validation.reset();
  expected.result_code = "telvo.material.recovered";
  auto written = orchestrator::read_build_record(base_ / "records", new_id);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(*written, expected);
  EXPECT_EQ(read_text(base_ / "records" / "material-material-p1.json"), old_bytes);

  expect_event(TaskState::succeeded);
  expect_let_go();
}

TEST_F(MaterialExecutionRunTest, RollbackFailuresKeepTheirRow) {
  struct Case {
    const char* name;
    const char* snapshot_id;
    std::string record_id;
    const char* code;
    const char* message_key;
    const char* result_head;  // the result up to its detail
    const char* detail;
    const char* project_after;
  };
  const Case cases[] = {
      {"snapshot missing", "snap-missing", "material-material-p1", "telvo.material.rollback_failed",
       "errors.material.executionFailed", R"({"recovered":"rollback","restored":false,"detail":")",
       "snapshot is outside this project", "changed"},
      {"snapshot id naming a path", "../snap-1", "material-material-p1", "telvo.material.rollback_failed",
       "errors.material.executionFailed", R"({"recovered":"rollback","restored":false,"detail":")",
       "invalid identifier", "changed"},
      {"recovery id too long", "snap-1", std::string(110, 'r'), "telvo.material.record_failed",
       "errors.material.recordFailed",
       R"({"recovered":"rollback","restored":true,"recordPersisted":false,"detail":")", "invalid build record id",
       "original"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.name);
    take_snapshot();

    run_material_execution(job(rollback_mode(c.snapshot_id, earlier_record(c.record_id))));

    const auto task = stored();
    EXPECT_EQ(task.state, TaskState::failed);
    EXPECT_EQ(result_text(task), std::string(c.result_head) + c.detail + "\"}");
    ASSERT_TRUE(task.error);
    EXPECT_EQ(task.error->code, c.code);
    EXPECT_EQ(task.error->message_key, c.message_key);
    EXPECT_EQ(task.error->category, core::ErrorCategory::external_failure);
    EXPECT_EQ(task.error->correlation_id, "corr-1");
    EXPECT_FALSE(task.error->params);
    EXPECT_EQ(read_text(root_ / "Assets" / "a.txt"), c.project_after);
    EXPECT_FALSE(fs::exists(base_ / "records"));
    expect_event(TaskState::failed);
    expect_let_go();
  }
}

TEST_F(MaterialExecutionRunTest, RecoveryDecisionsCarryTheInspection) {
  struct Case {
    const char* name;
    bool rollback;
    TaskState state;
  };
  const Case cases[] = {
      {"continue succeeded", false, TaskState::succeeded},
      {"rollback failed", true, TaskState::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.name);
    MaterialExecutionJob recovery =
        job(c.rollback ? rollback_mode("snap-missing", earlier_record("material-material-p1")) : execute_mode());
    recovery.recovery = true;
    recovery.recovery_inspector = [](const project_manager::ProjectInspectRequest& request)
        -> Result<std::string, core::AppErrorV1> {
      EXPECT_EQ(request.id, "prod-1-project-inspect");
      return std::string("fp-inspected");
    };

    run_material_execution(std::move(recovery));

    const auto task = stored();
    EXPECT_EQ(task.state, c.state);
    ASSERT_TRUE(task.result && task.result->is_object());
    const json::Object& result = task.result->as_object();
    ASSERT_GT(result.size(), 0u);
    const json::Member& last = result.at_index(result.size() - 1);
    EXPECT_EQ(last.key, "projectInspection");
    const std::string inspection = json::to_compact_string(last.value);
    EXPECT_TRUE(inspection.starts_with(R"({"inspectionId":"pins-)")) << inspection;
    EXPECT_TRUE(inspection.ends_with(R"(","projectFingerprint":"fp-inspected","observedAt":")" +
                                     std::string(kNow) + R"(","leaseGeneration":1})"))
        << inspection;
    expect_event(c.state);
    expect_let_go();
  }
}

TEST_F(MaterialExecutionRunTest, UnstoredCompletionQueuesNothingAndStillLetsGo) {
  // A queued task may not end without starting: the store refuses the completion.
  run_material_execution(job(execute_mode(), "prod-2"));

  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(stored("prod-2").state, TaskState::queued);
  EXPECT_TRUE(host_->take_completed().empty());
  expect_let_go("prod-2");
}

TEST(ProjectInspectionEvidence, SerializesItsFourKeysInOrder) {
  auto value = serialize_project_inspection_evidence({"pins-0123456789abcdef", "fp", kNow, 18446744073709551615u});
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_compact_string(*value),
            R"({"inspectionId":"pins-0123456789abcdef","projectFingerprint":"fp","observedAt":")" +
                std::string(kNow) + R"(","leaseGeneration":18446744073709551615})");
}

}  // namespace material_execution_run_test
}  // namespace telvo::unity_bridge
