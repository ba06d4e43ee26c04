#include "unity_bridge/material_execution.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "orchestrator/build_record.hpp"
#include "project_manager/snapshots.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "support/fake_clock.hpp"
#include "support/power_loss.hpp"
#include "unity_bridge/editor_package.hpp"
#include "unity_bridge/intake_plan.hpp"
#include "unity_bridge/material_bridge_steps.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_imports.hpp"
#include "unity_bridge/package_staging.hpp"
#include "unity_bridge/source_inspection.hpp"
#include "unity_bridge/unity_package_fixture.hpp"

namespace telvo::unity_bridge {
namespace material_execution_test {

using orchestrator::MaterialEntryMode;

namespace fs = std::filesystem;
using K = MaterialIntakeStepKind;
using orchestrator::BuildRecordStatus;
using testing::write_text;

// The real editor runner with a hook called after each command has run.
class HookRunner final : public BridgeRunner {
 public:
  explicit HookRunner(std::shared_ptr<BridgeRunner> inner) : inner_(std::move(inner)) {}
  std::function<void(const BridgeCommand&)> after;
  Result<UnityResult, UnityRunError> run_bridge_command_cancellable(
      const MaterialTargetProject& project, const BridgeCommand& command,
      const platform::IsCancelled& is_cancelled) override {
    auto r = inner_->run_bridge_command_cancellable(project, command, is_cancelled);
    if (after) after(command);
    return r;
  }

 private:
  std::shared_ptr<BridgeRunner> inner_;
};

// A fake editor, a provider data folder with an offline package backend, and a source folder of
// two packages that share one asset path.
struct MaterialWorld {
  MaterialWorld() {
    source = unity.dir / "source";
    testing::write_package_naming(source / "a.unitypackage", {"Assets/A/a.png", "Assets/Shared/s.mat"});
    testing::write_package_naming(source / "b.unitypackage", {"Assets/B/b.png", "Assets/Shared/s.mat"});
    runner = std::make_shared<HookRunner>(new_unity_bridge_runner(unity.editor, testing::system_runner()));
    const fs::path data = unity.dir / "provider";
    env.records_dir = data / "records";
    env.temp_dir = data / "temp";
    env.identities_path = data / "identities.json";
    env.bridge_runner = runner;
    env.clock = std::make_shared<telvo::testing::FakeClock>("2026-12-14T10:00:00.000Z");
    write_text(data / "vpm-env" / "settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
    auto backend = project_manager::open_vpm_backend(data / "vpm-env", true);
    EXPECT_TRUE(backend.has_value());
    if (backend) env.package_backend = *backend;
    artifacts = data / "artifacts";
  }

  // As the planning route makes it: the project's fingerprint is the back end's tree digest.
  MaterialIntakePlanV01 plan(MaterialEntryMode mode) {
    auto inspected = inspect_material_source(source, "corr");
    EXPECT_TRUE(inspected.has_value());
    auto fingerprint = intake_project_fingerprint(project.project_root);
    EXPECT_TRUE(fingerprint.has_value());
    auto plan = build_material_intake_plan(mode, project.project_id, fingerprint.value_or(""), *inspected,
                                           project.project_root, "corr");
    EXPECT_TRUE(plan.has_value());
    return *plan;
  }

  MaterialExecutionOutcome execute(const MaterialIntakePlanV01& plan, const std::string& correlation_id = "corr-1") {
    const MaterialExecutionRequest request{plan, orchestrator::RiskDecisionChoice::not_required, correlation_id};
    return execute_material_plan(env, request, source, project, artifacts, cancel, bridge_package_base_files());
  }

  orchestrator::BuildRecordV01 record(const std::string& id) const {
    auto r = orchestrator::read_build_record(env.records_dir, id);
    EXPECT_TRUE(r.has_value()) << id;
    return r.value_or(orchestrator::BuildRecordV01{});
  }

  std::vector<std::string> job_ids(const orchestrator::BuildRecordV01& r) const {
    std::vector<std::string> ids;
    for (const auto& j : r.bridge_jobs) ids.push_back(j.command_id + " " + j.operation + " " + j.status);
    return ids;
  }

  bool has(const std::string& relative) const { return fs::exists(project.project_root / relative); }

  testing::FakeUnityWorld unity;
  fs::path source;
  fs::path artifacts;
  std::shared_ptr<HookRunner> runner;
  MaterialEnvironment env;
  MaterialCancelFlag cancel = new_cancel_flag();
  MaterialTargetProject project{"proj-1", unity.project};
};

const std::vector<std::string> kAssets = {"Assets/A/a.png", "Assets/B/b.png", "Assets/Shared/s.mat"};

TEST(MaterialExecution, DirectImportThenReplay) {
  MaterialWorld w;
  const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
  const std::string p = plan.plan_id;
  const auto reported_before = run_material_bridge_step(w.env, w.project, "before");
  ASSERT_TRUE(reported_before.has_value());
  std::map<std::string, std::optional<std::string>> expected;  // expectedProjectFingerprint by command id
  w.runner->after = [&](const BridgeCommand& c) { expected[c.command_id] = c.expected_project_fingerprint; };
  auto out = w.execute(plan);
  ASSERT_EQ(out.status, MaterialTaskStatus::succeeded) << out.reason.value_or("");
  EXPECT_EQ(out.completed_steps, (std::vector<K>{K::verify_source, K::create_snapshot, K::import_unity_packages,
                                                 K::validate_minimum_structure, K::write_build_record}));
  EXPECT_EQ(out.record_id, "material-" + p);
  EXPECT_EQ(out.rollback, MaterialRollback::not_needed);
  EXPECT_FALSE(out.replayed);
  for (const auto& a : kAssets) EXPECT_TRUE(w.has(a)) << a;
  EXPECT_TRUE(fs::is_empty(w.project.project_root / ".telvo" / "imports"));

  const auto r = w.record("material-" + p);
  EXPECT_EQ(r.status, BuildRecordStatus::succeeded);
  EXPECT_EQ(r.result_code, "telvo.material.succeeded");
  EXPECT_EQ(w.job_ids(r), (std::vector<std::string>{p + "-inspect InspectProject Succeeded",
                                                     p + "-import-1 MaterializeExtractedPackage Succeeded",
                                                     p + "-import-2 MaterializeExtractedPackage Succeeded",
                                                     p + "-validate ValidateAssetPaths Succeeded"}));
  // The first change expects what the editor's inspection reported, not the plan's tree digest.
  EXPECT_EQ(expected.at(p + "-inspect"), std::nullopt);
  EXPECT_EQ(expected.at(p + "-import-1"), *reported_before);
  EXPECT_NE(expected.at(p + "-import-1"), plan.project_fingerprint);
  ASSERT_TRUE(r.validation.has_value());
  EXPECT_EQ(r.validation->expected_assets_loaded, kAssets);
  EXPECT_EQ(r.snapshot, (orchestrator::BuildSnapshotEvidenceV01{"material-" + p + "-recovery", true, false, {}}));
  EXPECT_EQ(r.final_project_fingerprint, run_material_bridge_step(w.env, w.project, "c").value_or("?"));
  EXPECT_EQ(r.initial_project_fingerprint, plan.project_fingerprint);
  EXPECT_TRUE(r.project_identity.has_value());
  EXPECT_FALSE(r.local_vpm.has_value());
  EXPECT_EQ(r.task_id, "corr-1");

  // The same plan again: nothing runs, the first record answers.
  std::size_t commands = 0;
  w.runner->after = [&](const BridgeCommand&) { ++commands; };
  auto again = w.execute(plan, "corr-2");
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.status, MaterialTaskStatus::succeeded);
  EXPECT_EQ(again.record_id, "material-" + p);
  EXPECT_TRUE(again.completed_steps.empty());
  EXPECT_EQ(commands, 0u);
}

TEST(MaterialExecution, FailedRunIsRestoredAndTheNextIsAttemptTwo) {
  MaterialWorld w;
  const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
  const std::string p = plan.plan_id;
  w.unity.scenario(R"({")" + p + R"(-validate": {"reject": true}})");
  auto first = w.execute(plan);
  EXPECT_EQ(first.status, MaterialTaskStatus::failed);
  EXPECT_EQ(first.reason, "telvo.material.bridge_rejected");
  EXPECT_EQ(first.rollback, MaterialRollback::restored);
  EXPECT_EQ(first.completed_steps, (std::vector<K>{K::verify_source, K::create_snapshot, K::import_unity_packages,
                                                   K::write_build_record}));
  EXPECT_FALSE(w.has("Assets/A/a.png"));
  EXPECT_TRUE(w.has("Assets/Base.prefab"));
  const auto r1 = w.record("material-" + p);
  EXPECT_EQ(r1.status, BuildRecordStatus::failed);
  EXPECT_EQ(r1.result_code, "telvo.material.failed");
  EXPECT_EQ(r1.snapshot->restore_attempted, true);
  EXPECT_EQ(r1.snapshot->restore_succeeded, std::optional<bool>(true));
  EXPECT_TRUE(r1.final_project_fingerprint.has_value());  // the last materialize had succeeded
  EXPECT_EQ(r1.bridge_jobs.back().status, "Rejected");
  EXPECT_FALSE(r1.validation.has_value());

  fs::remove(w.project.project_root / ".fake-unity" / "scenario.json");
  auto second = w.execute(plan);
  ASSERT_EQ(second.status, MaterialTaskStatus::succeeded) << second.reason.value_or("");
  EXPECT_EQ(second.record_id, "material-" + p + "-attempt2");
  const auto r2 = w.record("material-" + p + "-attempt2");
  EXPECT_EQ(w.job_ids(r2), (std::vector<std::string>{p + "-inspect InspectProject Succeeded",
                                                      p + "-r2-import-1 MaterializeExtractedPackage Succeeded",
                                                      p + "-r2-import-2 MaterializeExtractedPackage Succeeded",
                                                      p + "-validate ValidateAssetPaths Succeeded"}));
  EXPECT_EQ(r2.snapshot->snapshot_id, "material-" + p + "-attempt2-recovery");
  // A third run replays the second attempt.
  EXPECT_EQ(w.execute(plan).record_id, "material-" + p + "-attempt2");
}

TEST(MaterialExecution, CancellationAndFailedRestore) {
  enum class When { before, after_import, after_import_snapshot_lost };
  struct Case {
    const char* name;
    When when;
    MaterialTaskStatus status;
    const char* reason_prefix;
    MaterialRollback rollback;
    bool record;
  };
  const Case cases[] = {
      {"before", When::before, MaterialTaskStatus::cancelled, "telvo.material.cancelled", MaterialRollback::not_needed,
       false},
      {"after import", When::after_import, MaterialTaskStatus::cancelled, "telvo.material.cancelled",
       MaterialRollback::restored, true},
      {"restore fails", When::after_import_snapshot_lost, MaterialTaskStatus::failed,
       "telvo.material.rollback_failed: restore failed: ", MaterialRollback::failed, true},
  };
  for (const auto& c : cases) {
    MaterialWorld w;
    const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
    const std::string record_id = "material-" + plan.plan_id;
    if (c.when == When::before) request_cancel(w.cancel);
    w.runner->after = [&](const BridgeCommand& command) {
      if (command.operation != BridgeCommandKind::materialize_extracted_package) return;
      request_cancel(w.cancel);
      if (c.when == When::after_import_snapshot_lost) {
        fs::remove_all(w.project.project_root / ".telvo" / "snapshots" / (record_id + "-recovery"));
      }
    };
    auto out = w.execute(plan);
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.reason.value_or("").rfind(c.reason_prefix, 0), 0u) << c.name << ": " << out.reason.value_or("");
    EXPECT_EQ(out.rollback, c.rollback) << c.name;
    EXPECT_EQ(out.record_id.has_value(), c.record) << c.name;
    if (!c.record) {
      EXPECT_TRUE(out.completed_steps.empty()) << c.name;
      EXPECT_FALSE(fs::exists(w.project.project_root / ".telvo" / "snapshots")) << c.name;
      EXPECT_FALSE(orchestrator::read_build_record(w.env.records_dir, record_id).has_value()) << c.name;
      continue;
    }
    // The cancellation is seen after the first package: the second is never sent.
    const auto r = w.record(record_id);
    EXPECT_EQ(r.bridge_jobs.size(), 2u) << c.name;  // the inspection and the first package
    EXPECT_EQ(r.snapshot->restore_attempted, true) << c.name;
    EXPECT_EQ(r.snapshot->restore_succeeded, std::optional<bool>(c.rollback == MaterialRollback::restored)) << c.name;
    EXPECT_EQ(r.result_code, c.status == MaterialTaskStatus::cancelled ? "telvo.material.cancelled"
                                                                        : "telvo.material.failed")
        << c.name;
    if (c.rollback == MaterialRollback::restored) {
      EXPECT_FALSE(w.has("Assets/A/a.png")) << c.name;
    }
  }
}

TEST(MaterialExecution, ChangedSourceOrProjectLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(MaterialWorld&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"a package of the source", [](MaterialWorld& w) {
         testing::write_package_naming(w.source / "b.unitypackage", {"Assets/B/other.png"});
       }, "telvo.material.source_drift"},
      {"a file of the project", [](MaterialWorld& w) {
         write_text(w.project.project_root / "Assets" / "Base.prefab", "edited after the plan");
       }, "telvo.material.project_drift"},
      {"a project file added", [](MaterialWorld& w) {
         write_text(w.project.project_root / "Packages" / "manifest.json", "{}");
       }, "telvo.material.project_drift"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MaterialWorld w;
    const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
    c.change(w);
    std::size_t commands = 0;
    w.runner->after = [&](const BridgeCommand&) { ++commands; };
    auto out = w.execute(plan);
    EXPECT_EQ(out.status, MaterialTaskStatus::failed);
    EXPECT_EQ(out.reason, c.reason);
    EXPECT_FALSE(out.record_id.has_value());
    EXPECT_EQ(commands, 0u);
    EXPECT_FALSE(fs::exists(w.project.project_root / ".telvo" / "snapshots"));
    EXPECT_FALSE(fs::exists(w.env.records_dir / ("material-" + plan.plan_id + ".json")));
  }
}

TEST(MaterialExecution, ProvisionStepOnAnExistingProjectCreatesNothing) {
  MaterialWorld w;
  const fs::path version = w.project.project_root / "ProjectSettings" / "ProjectVersion.txt";
  const std::string text = testing::read_text(version);
  fs::remove(version);
  auto plan = w.plan(MaterialEntryMode::direct_unity_package);
  write_text(version, text);
  // The plan was made while the project looked missing; it is current again now.
  plan.project_fingerprint = intake_project_fingerprint(w.project.project_root).value_or("");
  auto out = w.execute(plan);
  ASSERT_EQ(out.status, MaterialTaskStatus::succeeded) << out.reason.value_or("");
  EXPECT_EQ(out.completed_steps, (std::vector<K>{K::verify_source, K::create_snapshot, K::provision_project,
                                                 K::import_unity_packages, K::validate_minimum_structure,
                                                 K::write_build_record}));
  EXPECT_EQ(w.record(*out.record_id).bridge_jobs.front().command_id, plan.plan_id + "-inspect");
}

TEST(MaterialExecution, LocalVpmPackageIsBuiltInstalledAndValidated) {
  MaterialWorld w;
  write_text(w.project.project_root / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
  const auto plan = w.plan(MaterialEntryMode::local_reusable_vpm);
  const std::string p = plan.plan_id;
  auto out = w.execute(plan);
  ASSERT_EQ(out.status, MaterialTaskStatus::succeeded) << out.reason.value_or("");
  EXPECT_EQ(out.completed_steps,
            (std::vector<K>{K::verify_source, K::create_snapshot, K::import_unity_packages, K::create_local_vpm_package,
                            K::preview_vpm_install, K::apply_vpm_install, K::validate_minimum_structure,
                            K::write_build_record}));
  const auto r = w.record(*out.record_id);
  ASSERT_TRUE(r.local_vpm.has_value());
  const std::string id = r.local_vpm->package_id;
  EXPECT_EQ(id.rfind("com.dwex.telvo.local.source.", 0), 0u) << id;
  EXPECT_EQ(r.local_vpm->display_name, plan.source.display_name);
  EXPECT_EQ(r.local_vpm->version, "0.1.0");
  EXPECT_EQ(r.local_vpm->installed_version, "0.1.0");
  EXPECT_EQ(r.local_vpm->archive_sha256.rfind("sha256:", 0), 0u);
  EXPECT_FALSE(r.final_project_fingerprint.has_value());
  EXPECT_EQ(w.job_ids(r), (std::vector<std::string>{p + "-stage-inspect InspectProject Succeeded",
                                                     p + "-stage-import-1 MaterializeExtractedPackage Succeeded",
                                                     p + "-stage-import-2 MaterializeExtractedPackage Succeeded",
                                                     p + "-stage-vpm CreateLocalVpmPackage Succeeded",
                                                     p + "-validate ValidateAssetPaths Succeeded"}));
  const std::string root = "Packages/" + id + "/";
  EXPECT_EQ(r.validation->expected_assets_loaded,
            (std::vector<std::string>{root + "A/a.png", root + "B/b.png", root + "Shared/s.mat", root + "package.json"}));
  EXPECT_TRUE(w.has(root + "A/a.png"));
  EXPECT_FALSE(w.has("Assets/A/a.png"));
  EXPECT_TRUE(fs::is_empty(w.env.temp_dir));  // the staging project is gone
  EXPECT_TRUE(fs::exists(w.artifacts / (id + "-0.1.0.zip")));
}

TEST(MaterialImports, DirectImportStopsAtAChangedSecondPackage) {
  MaterialWorld w;
  const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
  write_text(w.project.project_root / ".telvo" / "imports" / "crashed" / "asset", "left over");
  write_text(w.project.project_root / ".telvo" / "imports" / "stray.txt", "left over");
  testing::write_package_naming(w.source / "b.unitypackage", {"Assets/B/other.png"});
  std::vector<orchestrator::BridgeJobEvidenceV01> jobs(1);  // an earlier step of the run
  const std::string inspected = run_material_bridge_step(w.env, w.project, "c").value_or("");
  ImportFingerprint fingerprint{inspected, std::nullopt};
  auto r = import_unity_packages_into_project(*w.runner, plan, w.source, w.project, w.cancel, "-r3", fingerprint, jobs);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), material_failure("telvo.material.source_drift"));
  EXPECT_TRUE(fs::is_empty(w.project.project_root / ".telvo" / "imports"));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].command_id, plan.plan_id + "-r3-import-1");
  ASSERT_TRUE(fingerprint.last_reported.has_value());
  EXPECT_EQ(fingerprint.current, *fingerprint.last_reported);
  EXPECT_NE(fingerprint.current, inspected);
}

TEST(MaterialImports, StagingProjectIsRemovedWhenTheEditorRejectsThePackage) {
  MaterialWorld w;
  const auto plan = w.plan(MaterialEntryMode::local_reusable_vpm);
  // Staging projects copy this base project, scenario included.
  const fs::path base = w.unity.dir / "base";
  write_text(base / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  write_text(base / ".fake-unity" / "scenario.json", R"({")" + plan.plan_id + R"(-stage-vpm": {"reject": true}})");
  w.env.base_project = base;
  std::vector<orchestrator::BridgeJobEvidenceV01> jobs;
  auto r = import_as_local_vpm_package(w.env, plan, "corr-5", w.source, w.project, w.artifacts, w.cancel,
                                       bridge_package_base_files(), jobs);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().reason, "telvo.material.bridge_rejected");
  EXPECT_EQ(jobs.size(), 4u);
  EXPECT_TRUE(fs::is_empty(w.env.temp_dir));
  EXPECT_FALSE(fs::exists(w.artifacts));
}

TEST(MaterialImports, WarehouseArchivesBecomeAnArtifact) {
  MaterialWorld w;
  auto digest = [&](const char* name) { return sha256_file_hex(w.source / name).value_or(""); };
  const std::vector<WarehouseArchive> archives = {{w.source / "a.unitypackage", digest("a.unitypackage")},
                                                  {w.source / "b.unitypackage", digest("b.unitypackage")}};
  auto made = import_into_project(w.env, archives, "Shop Item", w.source, w.artifacts, "wh-op-1", w.cancel,
                                  bridge_package_base_files());
  ASSERT_TRUE(made.has_value()) << made.error().reason;
  EXPECT_EQ(made->package_id.rfind("com.dwex.telvo.local.shop-item.", 0), 0u) << made->package_id;
  EXPECT_TRUE(fs::exists(made->artifact.zip_path));
  EXPECT_TRUE(fs::exists(made->artifact.package_dir / "Shared" / "s.mat"));
  EXPECT_TRUE(fs::is_empty(w.env.temp_dir));

  struct Case {
    std::vector<WarehouseArchive> archives;
    const char* operation_id;
    bool cancelled;
    const char* reason_prefix;
  };
  const Case cases[] = {
      {archives, "bad id!", false, "telvo.material.staging_failed: "},
      {{{w.source / "a.unitypackage", digest("b.unitypackage")}}, "wh-op-2", false, "telvo.material.source_drift"},
      {{{w.source / "none.unitypackage", "sha256:00"}}, "wh-op-3", false, "telvo.material.archive_invalid: "},
      {archives, "wh-op-4", true, "telvo.material.cancelled"},
  };
  for (const auto& c : cases) {
    auto cancel = new_cancel_flag();
    if (c.cancelled) request_cancel(cancel);
    auto r = import_into_project(w.env, c.archives, "Shop Item", w.source, w.artifacts, c.operation_id, cancel,
                                 bridge_package_base_files());
    ASSERT_FALSE(r.has_value()) << c.operation_id;
    EXPECT_EQ(r.error().reason.rfind(c.reason_prefix, 0), 0u) << c.operation_id << ": " << r.error().reason;
    EXPECT_EQ(r.error().outcome, c.cancelled ? MaterialFailureOutcome::cancelled : MaterialFailureOutcome::failed);
    EXPECT_TRUE(fs::is_empty(w.env.temp_dir)) << c.operation_id;
  }
}

TEST(MaterialImports, PackageAssetPathsSkipMetaFiles) {
  telvo::testing::TempDir dir;
  write_text(dir / "pkg" / "package.json", "{}");
  write_text(dir / "pkg" / "Runtime" / "A.prefab", "a");
  write_text(dir / "pkg" / "Runtime" / "A.prefab.meta", "m");
  write_text(dir / "pkg" / "Runtime.meta", "m");
  fs::create_directories(dir / "pkg" / "Empty");
  std::vector<std::string> out = {"kept"};
  ASSERT_TRUE(collect_package_asset_paths(dir / "pkg", "", "com.x", out).has_value());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"Packages/com.x/Runtime/A.prefab", "Packages/com.x/package.json", "kept"}));
  EXPECT_FALSE(collect_package_asset_paths(dir / "missing", "", "com.x", out).has_value());
}

// The user's files of the areas an intake snapshots, by path, byte for byte.
std::map<std::string, std::string> user_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const char* area : {"Assets", "Packages", "ProjectSettings"}) {
    if (!fs::exists(root / area)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / area)) {
      if (entry.is_regular_file()) {
        files[entry.path().lexically_relative(root).generic_string()] = testing::read_text(entry.path());
      }
    }
  }
  return files;
}

// A user's project with work in it that a power loss must not cost.
void write_user_work(const fs::path& root) {
  std::string model(100000, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7 + 3);
  write_text(root / "Assets" / "MyModel" / "model.fbx", model);
  write_text(root / "Assets" / "MyModel" / "model.fbx.meta", "guid: 1234\n");
  write_text(root / "Packages" / "manifest.json", R"({"dependencies":{}})");
}

// Puts the intake's snapshot back as a recovery does (an earlier quarantine moved aside first).
void restore_intake_snapshot(const MaterialWorld& w, const std::string& snapshot_id) {
  const fs::path root = w.project.project_root;
  const fs::path quarantine = root / ".telvo" / "recovery" / snapshot_id;
  if (fs::exists(quarantine)) fs::rename(quarantine, root / ".telvo" / "recovery" / (snapshot_id + ".superseded-1"));
  auto restored = project_manager::restore_project_snapshot({w.project.project_id, root}, snapshot_id,
                                                            root / ".telvo" / "snapshots" / snapshot_id);
  ASSERT_TRUE(restored.has_value()) << restored.error().to_string();
}

// A power loss at the answer of an intake: a success keeps a snapshot that restores the user's
// files; a failure that answers "restored" has the user's files in place, byte for byte.
TEST(MaterialPowerLoss, TheAnswerHoldsAfterAPowerLoss) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed and restored" : "succeeded");
    MaterialWorld w;
    write_user_work(w.project.project_root);
    const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
    const auto before = user_files(w.project.project_root);
    if (fails) w.unity.scenario(R"({")" + plan.plan_id + R"(-validate": {"reject": true}})");
    telvo::testing::PowerLossRecorder recorder(w.unity.dir.path());
    auto out = w.execute(plan);
    ASSERT_EQ(out.status, fails ? MaterialTaskStatus::failed : MaterialTaskStatus::succeeded)
        << out.reason.value_or("");
    ASSERT_EQ(out.rollback, fails ? MaterialRollback::restored : MaterialRollback::not_needed);
    recorder.apply_worst_power_loss();
    EXPECT_GE(recorder.count(core::FileChange::FlushFileSystem), 1u) << recorder.log();
    const std::string record_id = "material-" + plan.plan_id;
    const auto record = w.record(record_id);
    EXPECT_EQ(record.status, fails ? BuildRecordStatus::failed : BuildRecordStatus::succeeded);
    if (fails) {
      EXPECT_EQ(user_files(w.project.project_root), before) << recorder.log();
      // What the rollback replaced is in the quarantine it names.
      EXPECT_TRUE(fs::exists(w.project.project_root / ".telvo" / "recovery" / (record_id + "-recovery") / "Assets" /
                             "MyModel" / "model.fbx"))
          << recorder.log();
    } else {
      for (const auto& a : kAssets) EXPECT_TRUE(w.has(a)) << a;
      restore_intake_snapshot(w, record_id + "-recovery");
      EXPECT_EQ(user_files(w.project.project_root), before) << recorder.log();
    }
  }
}

// A stop before an attempt's record leaves its snapshot: the next run of the plan takes the next
// attempt and leaves that snapshot, which may hold the only copy of the user's files, in place.
TEST(MaterialPowerLoss, ARunAfterAStopKeepsTheStoppedAttemptsSnapshot) {
  MaterialWorld w;
  const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
  const fs::path left = w.project.project_root / ".telvo" / "snapshots" / ("material-" + plan.plan_id + "-recovery");
  write_text(left / "Assets" / "Base.prefab", "base");
  auto out = w.execute(plan);
  ASSERT_EQ(out.status, MaterialTaskStatus::succeeded) << out.reason.value_or("");
  EXPECT_EQ(out.record_id, "material-" + plan.plan_id + "-attempt2");
  EXPECT_EQ(testing::read_text(left / "Assets" / "Base.prefab"), "base");
  EXPECT_EQ(w.execute(plan).record_id, "material-" + plan.plan_id + "-attempt2");  // a replay
}

// Where each step of a recorded run begins: the changes (counted from 1 as fault_at() counts them)
// whose place (the first folders of the path the log names) differs from the change before.
std::vector<std::size_t> first_change_of_each_step(const std::string& log) {
  std::vector<std::size_t> firsts;
  std::istringstream lines(log);
  std::string line;
  std::string last;
  std::size_t change = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("close ", 0) == 0) continue;  // a close is no change
    ++change;
    const std::size_t space = line.find(' ');
    const std::string path = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::string place;
    std::size_t at = 0;
    for (int part = 0; part < 4 && at != std::string::npos; ++part) {
      const std::size_t slash = path.find('/', at);
      place += path.substr(at, slash == std::string::npos ? std::string::npos : slash - at + 1);
      at = slash == std::string::npos ? slash : slash + 1;
    }
    if (place == last) continue;
    last = place;
    firsts.push_back(change);
  }
  return firsts;
}

// An intake that fails and rolls back, stopped at the first change of each of its steps (the
// snapshot, the bridge requests, the quarantine, the copies back, the record) as if the process
// had died there: after a power loss at that moment the user's files are whole in place, or the
// snapshot the stop left restores them byte for byte.
TEST(MaterialPowerLoss, AnIntakeStoppedAtEachStepLeavesTheProjectWholeOrRestorable) {
  using Fault = telvo::testing::PowerLossRecorder::Fault;
  // A first run counts the changes and finds where each step begins.
  std::vector<std::size_t> stops;
  {
    MaterialWorld w;
    write_user_work(w.project.project_root);
    const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
    w.unity.scenario(R"({")" + plan.plan_id + R"(-validate": {"reject": true}})");
    telvo::testing::PowerLossRecorder recorder(w.unity.dir.path());
    auto out = w.execute(plan);
    ASSERT_EQ(out.rollback, MaterialRollback::restored);
    stops = first_change_of_each_step(recorder.log());
    ASSERT_FALSE(stops.empty()) << recorder.log();
    stops.push_back(recorder.changes());  // the record's last change
  }
  ASSERT_GE(stops.size(), 4u);
  for (const std::size_t n : stops) {
    SCOPED_TRACE("stopped at change " + std::to_string(n));
    MaterialWorld w;
    write_user_work(w.project.project_root);
    const auto plan = w.plan(MaterialEntryMode::direct_unity_package);
    const auto before = user_files(w.project.project_root);
    w.unity.scenario(R"({")" + plan.plan_id + R"(-validate": {"reject": true}})");
    telvo::testing::PowerLossRecorder recorder(w.unity.dir.path());
    recorder.fault_at(n, Fault::Stop);
    (void)w.execute(plan);
    EXPECT_TRUE(recorder.faulted());
    recorder.apply_worst_power_loss();
    const std::string snapshot_id = "material-" + plan.plan_id + "-recovery";
    if (user_files(w.project.project_root) == before) continue;  // whole
    ASSERT_TRUE(fs::exists(w.project.project_root / ".telvo" / "snapshots" / snapshot_id / "manifest.json"))
        << recorder.log();
    restore_intake_snapshot(w, snapshot_id);
    EXPECT_EQ(user_files(w.project.project_root), before) << recorder.log();
  }
}

}  // namespace material_execution_test
}  // namespace telvo::unity_bridge
