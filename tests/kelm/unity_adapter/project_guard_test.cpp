#include "kelm/unity_adapter/project_guard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "platform/file_lock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace project_guard_test {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct WorkProject {
  testing::TempDir dir;
  orchestrator::ProductionRun run;
  WorkProject() {
    run.run_id = "run-1";
    run.project_root = dir.path() / "project";
    write(run.project_root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write(run.project_root / "Assets" / "TELVO" / "Production.unity", "scene");
    write(run.project_root / "Assets" / "TELVO.meta", "meta");
    write(run.project_root / "Packages" / "manifest.json", "{}");
    write(run.project_root / "Temp" / "UnityLockfile", "");
  }
  const fs::path& root() const { return run.project_root; }
};

std::string code_of(const core::AppErrorV1& error) {
  return error.code.substr(orchestrator::kKelmProductionCodePrefix.size());
}

TEST(KelmProjectGuardTest, ProjectOpenErrorCarriesTheCloseHint) {
  WorkProject project;
  auto held = platform::ExclusiveFileLock::acquire(project.root() / "Temp" / "UnityLockfile");
  ASSERT_TRUE(held.has_value());
  auto refused = rebuild_work_folder(project.run);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.project_open");
  EXPECT_EQ(orchestrator::kelm_error_detail(refused.error()),
            "Close this project's Unity Editor, then reinspect before production. You can save and close Unity first.");
  EXPECT_EQ(refused.error().params->at("suggestedAction").as_text(), "kelm.production.closeEditor");
  auto other = fingerprint_work_project(project.dir.path() / "gone");
  ASSERT_FALSE(other.has_value());
  EXPECT_FALSE(other.error().params->contains("suggestedAction"));
}

// Every guarded operation refuses while another holder locks the editor's lock file and writes
// nothing; the unguarded forms go on.
TEST(KelmProjectGuardTest, GuardedOperationsRefuseWhileAnEditorHoldsTheProject) {
  using Op = std::function<bool(WorkProject&)>;  // true: succeeded
  struct Row {
    const char* name;
    Op op;
    bool guarded;
  };
  const Row rows[] = {
      {"rebuild", [](WorkProject& p) { return rebuild_work_folder(p.run).has_value(); }, true},
      {"fingerprint", [](WorkProject& p) { return fingerprint_work_project(p.root()).has_value(); }, true},
      {"fingerprint v1", [](WorkProject& p) { return fingerprint_work_project_v1(p.root()).has_value(); }, true},
      {"snapshot", [](WorkProject& p) { return create_work_snapshot(p.run).has_value(); }, true},
      {"restore", [](WorkProject& p) { return restore_work_snapshot(p.run, "n3-x").has_value(); }, true},
      {"fingerprint unchecked", [](WorkProject& p) { return fingerprint_work_project(p.root(), false).has_value(); },
       false},
      {"snapshot unchecked", [](WorkProject& p) { return create_work_snapshot(p.run, false).has_value(); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WorkProject project;
    auto held = platform::ExclusiveFileLock::acquire(project.root() / "Temp" / "UnityLockfile");
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(is_project_locked_by_unity(project.root()));
    EXPECT_EQ(row.op(project), !row.guarded);
    EXPECT_TRUE(fs::exists(project.root() / "Assets" / "TELVO" / "Production.unity"));
    if (row.guarded) {
      EXPECT_FALSE(fs::exists(project.root() / ".telvo" / "snapshots"));
    }
  }
}

TEST(KelmProjectGuardTest, StaleLockFileIsRemovedAndAHeldOneStays) {
  WorkProject project;
  const auto lockfile = project.root() / "Temp" / "UnityLockfile";
  EXPECT_FALSE(is_project_locked_by_unity(project.root()));
  {
    auto held = platform::ExclusiveFileLock::acquire(lockfile);
    ASSERT_TRUE(held.has_value());
    remove_stale_unity_lockfile(project.root());
    EXPECT_TRUE(fs::exists(lockfile));
  }
  remove_stale_unity_lockfile(project.root());
  EXPECT_FALSE(fs::exists(lockfile));
  remove_stale_unity_lockfile(project.root());  // nothing there: no failure
}

TEST(KelmProjectGuardTest, RebuildRemovesTheWorkFolderAndItsMeta) {
  WorkProject project;
  ASSERT_TRUE(rebuild_work_folder(project.run).has_value());
  EXPECT_FALSE(fs::exists(project.root() / "Assets" / "TELVO"));
  EXPECT_FALSE(fs::exists(project.root() / "Assets" / "TELVO.meta"));
  // Only the meta file left: removed, success; nothing at all: success.
  write(project.root() / "Assets" / "TELVO.meta", "meta");
  ASSERT_TRUE(rebuild_work_folder(project.run).has_value());
  EXPECT_FALSE(fs::exists(project.root() / "Assets" / "TELVO.meta"));
  EXPECT_TRUE(rebuild_work_folder(project.run).has_value());
  EXPECT_TRUE(fs::exists(project.root() / "Packages" / "manifest.json"));
}

TEST(KelmProjectGuardTest, FingerprintsInBothFormsAndAMissingProject) {
  WorkProject project;
  auto cached = fingerprint_work_project(project.root());
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->starts_with("telvo-project-tree-v2:"));
  auto full = fingerprint_work_project_v1(project.root());
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->starts_with("sha256:"));
  // The editor's Temp folder is outside the scopes.
  write(project.root() / "Temp" / "other", "x");
  EXPECT_EQ(*fingerprint_work_project(project.root()), *cached);
  write(project.root() / "Assets" / "a.txt", "x");
  EXPECT_NE(*fingerprint_work_project(project.root()), *cached);

  fs::remove_all(project.root());
  for (const auto& result : {fingerprint_work_project(project.root()), fingerprint_work_project_v1(project.root())}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(code_of(result.error()), "project_missing");
    EXPECT_EQ(orchestrator::kelm_error_detail(result.error()), "Work project is missing.");
  }
}

TEST(KelmProjectGuardTest, SnapshotRestoreAndPrune) {
  WorkProject project;
  auto id = create_work_snapshot(project.run);
  ASSERT_TRUE(id.has_value()) << orchestrator::kelm_error_detail(id.error());
  ASSERT_EQ(id->size(), 39U);
  EXPECT_TRUE(id->starts_with("n3-"));
  EXPECT_EQ((*id)[17], '7');
  EXPECT_TRUE(fs::is_directory(project.root() / ".telvo" / "snapshots" / *id));

  write(project.root() / "Assets" / "TELVO" / "Production.unity", "changed");
  ASSERT_TRUE(restore_work_snapshot(project.run, *id).has_value());
  EXPECT_EQ(read(project.root() / "Assets" / "TELVO" / "Production.unity"), "scene");

  for (const char* bad : {"a/b", "a.b", ""}) {
    auto refused = restore_work_snapshot(project.run, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(code_of(refused.error()), "restore_failed");
    EXPECT_EQ(orchestrator::kelm_error_detail(refused.error()), "invalid identifier");
  }
  auto missing = restore_work_snapshot(project.run, "n3-missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(code_of(missing.error()), "restore_failed");

  auto second = create_work_snapshot(project.run, false);
  ASSERT_TRUE(second.has_value());
  const std::string keep[] = {*second};
  const auto lines = prune_work_snapshots(project.run, keep);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "snapshot " + *id + " pruned");
  EXPECT_TRUE(fs::exists(project.root() / ".telvo" / "snapshots" / *second));
  EXPECT_EQ(prune_work_snapshots(project.run, {}).size(), 1U);
  EXPECT_FALSE(fs::exists(project.root() / ".telvo" / "snapshots" / *second));
}

}  // namespace project_guard_test
}  // namespace telvo::kelm
