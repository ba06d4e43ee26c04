#include "unity_bridge/intake_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sha256.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/source_inspection.hpp"
#include "unity_bridge/unity_package_fixture.hpp"

namespace telvo::unity_bridge {
namespace intake_plan_test {

using orchestrator::MaterialEntryMode;

namespace fs = std::filesystem;
using K = MaterialIntakeStepKind;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::pair<K, bool>> steps_of(const MaterialIntakePlanV01& plan) {
  std::vector<std::pair<K, bool>> out;
  for (const auto& s : plan.steps) {
    EXPECT_TRUE(s.safe_boundary_after);
    out.emplace_back(s.kind, s.mutates_target_project);
  }
  return out;
}

orchestrator::SourceFolderInspectionV01 sample_source(bool with_risk) {
  orchestrator::SourceFolderInspectionV01 s;
  s.schema_version = "0.1";
  s.display_name = "Src";
  s.source_fingerprint = "sha256:aa";
  s.risk_fingerprint = "sha256:bb";
  s.packages = {{"a.unitypackage", 3, "sha256:cc", {"Assets/a.png"}}};
  if (with_risk) s.executable_risks = {{"a.unitypackage", "Assets/a.cs", orchestrator::ExecutableRiskKind::c_sharp_source}};
  return s;
}

TEST(IntakePlan, StepListsByModeAndProjectState) {
  telvo::testing::TempDir dir;
  write_text(dir / "ready/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  fs::create_directories(dir / "folder/ProjectSettings/ProjectVersion.txt");
  const auto direct = MaterialEntryMode::direct_unity_package;
  const auto vpm = MaterialEntryMode::local_reusable_vpm;
  struct Case {
    MaterialEntryMode mode;
    const char* root;
    std::vector<std::pair<K, bool>> steps;
  };
  const Case cases[] = {
      {direct, "ready", {{K::verify_source, false}, {K::create_snapshot, false}, {K::import_unity_packages, true},
                         {K::validate_minimum_structure, false}, {K::write_build_record, false}}},
      {direct, "missing", {{K::verify_source, false}, {K::create_snapshot, false}, {K::provision_project, true},
                           {K::import_unity_packages, true}, {K::validate_minimum_structure, false},
                           {K::write_build_record, false}}},
      {direct, "folder", {{K::verify_source, false}, {K::create_snapshot, false}, {K::provision_project, true},
                          {K::import_unity_packages, true}, {K::validate_minimum_structure, false},
                          {K::write_build_record, false}}},
      {vpm, "ready", {{K::verify_source, false}, {K::create_snapshot, false}, {K::import_unity_packages, false},
                      {K::create_local_vpm_package, false}, {K::preview_vpm_install, false},
                      {K::apply_vpm_install, true}, {K::validate_minimum_structure, false},
                      {K::write_build_record, false}}},
      {vpm, "missing", {{K::verify_source, false}, {K::create_snapshot, false}, {K::provision_project, true},
                        {K::import_unity_packages, false}, {K::create_local_vpm_package, false},
                        {K::preview_vpm_install, false}, {K::apply_vpm_install, true},
                        {K::validate_minimum_structure, false}, {K::write_build_record, false}}},
  };
  for (const auto& c : cases) {
    auto plan = build_material_intake_plan(c.mode, "p1", "fp", sample_source(false), dir / c.root, "corr");
    ASSERT_TRUE(plan);
    EXPECT_EQ(steps_of(*plan), c.steps) << c.root;
    EXPECT_EQ(plan->schema_version, "0.2");
    EXPECT_FALSE(plan->risk_decision_required);
  }
}

TEST(IntakePlan, HashBindsContentAndIdFollowsHash) {
  telvo::testing::TempDir dir;
  auto build = [&](MaterialEntryMode mode, std::string project, orchestrator::SourceFolderInspectionV01 source) {
    return *build_material_intake_plan(mode, std::move(project), "fp", std::move(source), dir.path(), "c");
  };
  const auto base = build(MaterialEntryMode::direct_unity_package, "p1", sample_source(false));
  EXPECT_EQ(base.plan_hash.size(), 71u);
  EXPECT_EQ(base.plan_id, "material-" + base.plan_hash.substr(7, 16));
  EXPECT_EQ(base.plan_id.size(), 25u);
  EXPECT_EQ(*compute_intake_plan_hash(base, "c"), base.plan_hash);
  EXPECT_EQ(build(MaterialEntryMode::direct_unity_package, "p1", sample_source(false)), base);

  auto changed_package = sample_source(false);
  changed_package.packages[0].sha256 = "sha256:cd";
  const MaterialIntakePlanV01 others[] = {
      build(MaterialEntryMode::local_reusable_vpm, "p1", sample_source(false)),
      build(MaterialEntryMode::direct_unity_package, "p2", sample_source(false)),
      build(MaterialEntryMode::direct_unity_package, "p1", changed_package),
  };
  for (const auto& other : others) {
    EXPECT_NE(other.plan_hash, base.plan_hash);
    EXPECT_NE(other.plan_id, base.plan_id);
  }
  EXPECT_TRUE(build(MaterialEntryMode::direct_unity_package, "p1", sample_source(true)).risk_decision_required);
}

// The hash is taken over the plan's table output: every member of a fully populated plan, in
// the table's order, `planId` and `planHash` blanked.
TEST(IntakePlan, HashCoversTheCompactPlanWithIdAndHashBlanked) {
  MaterialIntakePlanV01 plan;
  plan.schema_version = "0.2";
  plan.plan_id = "material-0123456789abcdef";
  plan.plan_hash = "sha256:ff";
  plan.mode = MaterialEntryMode::local_reusable_vpm;
  plan.project_id = "p\"1";
  plan.project_fingerprint = "fp";
  plan.source = sample_source(true);
  plan.source.packages[0].asset_paths.push_back("Assets/é\n");
  plan.source.declared_dependencies = {{"com.x", "^1.0"}};
  plan.risk_decision_required = true;
  plan.steps = {{K::verify_source, false, true}, {K::apply_vpm_install, true, false}};
  const std::string compact =
      R"({"schemaVersion":"0.2","planId":"","planHash":"","mode":"local_reusable_vpm","projectId":"p\"1",)"
      R"("projectFingerprint":"fp","source":{"schemaVersion":"0.1","displayName":"Src","sourceFingerprint":"sha256:aa",)"
      R"("riskFingerprint":"sha256:bb","packages":[{"relativePath":"a.unitypackage","sizeBytes":3,"sha256":"sha256:cc",)"
      R"("assetPaths":["Assets/a.png","Assets/é\n"]}],"executableRisks":[{"packagePath":"a.unitypackage",)"
      R"("assetPath":"Assets/a.cs","kind":"c_sharp_source"}],"declaredDependencies":[{"packageId":"com.x",)"
      R"("versionRange":"^1.0"}]},"riskDecisionRequired":true,"steps":[{"kind":"verify_source",)"
      R"("mutatesTargetProject":false,"safeBoundaryAfter":true},{"kind":"apply_vpm_install",)"
      R"("mutatesTargetProject":true,"safeBoundaryAfter":false}]})";
  EXPECT_EQ(*compute_intake_plan_hash(plan, "c"), "sha256:" + core::sha256_hex(std::string_view(compact)));
}

TEST(IntakePlan, DriftCheck) {
  telvo::testing::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  testing::write_package_naming(src / "a.unitypackage", {"Assets/a.png"});
  const auto planned = *inspect_material_source(src, "c");

  write_text(src / "notes.txt", "new");
  EXPECT_TRUE(verify_intake_source_unchanged(src, planned, "c"));
  const fs::path renamed = dir / "renamed";
  fs::rename(src, renamed);
  EXPECT_TRUE(verify_intake_source_unchanged(renamed, planned, "c"));  // display name takes no part

  write_text(renamed / "telvo-dependencies.json", R"({"com.x":"1"})");
  auto drift = verify_intake_source_unchanged(renamed, planned, "corr");
  ASSERT_FALSE(drift);
  EXPECT_EQ(drift.error().code, "telvo.material.source_drift");
  EXPECT_EQ(drift.error().category, core::ErrorCategory::conflict);
  EXPECT_EQ(drift.error().message_key, "errors.material.sourceDrift");
  EXPECT_TRUE(drift.error().recoverable);
  EXPECT_EQ(drift.error().correlation_id, "corr");

  fs::remove(renamed / "telvo-dependencies.json");
  testing::write_package_naming(renamed / "b.unitypackage", {});
  EXPECT_EQ(verify_intake_source_unchanged(renamed, planned, "c").error().code, "telvo.material.source_drift");

  fs::remove_all(renamed);
  EXPECT_EQ(verify_intake_source_unchanged(renamed, planned, "c").error().code, "telvo.material.source_invalid");
}

TEST(IntakePlan, SnapshotAreas) {
  EXPECT_EQ(intake_snapshot_areas(true),
            (std::vector<std::string>{"Assets", "Packages", "ProjectSettings", "vpm-manifest.json", "UserSettings"}));
  EXPECT_EQ(intake_snapshot_areas(false),
            (std::vector<std::string>{"Assets", "Packages", "ProjectSettings", "vpm-manifest.json"}));
}

}  // namespace intake_plan_test
}  // namespace telvo::unity_bridge
