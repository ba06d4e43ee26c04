// Import copies: the plan's refusals in order, free space at the limit, drift, the copy with its
// exclusions, and the marks written into the new project. Also the settings readers and
// project markers it relies on.
#include <gtest/gtest.h>

#include <functional>

#include "core/json_write.hpp"
#include "platform/free_space.hpp"
#include "project_manager/import_copy.hpp"
#include "project_manager/manager_settings.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/project_markers.hpp"
#include "project_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/path_spellings.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class FakeFreeSpace final : public platform::FreeSpace {
 public:
  Result<std::uint64_t, platform::OsError> available_bytes(const fs::path&) const override {
    if (!bytes) return unexpected(platform::OsError{5, "Input/output error (os error 5)"});
    return *bytes;
  }
  std::optional<std::uint64_t> bytes = std::uint64_t{1} << 40;
};

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(source() / "Packages/vpm-manifest.json", R"({"dependencies":{}})");
    write_text(source() / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_text(source() / "ProjectSettings/ProjectSettings.asset", "  productName: Old\r\n");
    write_text(source() / "Assets/a.txt", "12345");
    write_text(source() / "Assets/Temp/skip.txt", "xx");
    write_text(source() / "Library/big.bin", "library");
    write_text(source() / ".telvo/project.json", "{}");
    fs::create_directories(parent());
    write_text(vcc(), R"({"userProjects":[)" + test::json_text(source().string()) + "]}");
  }
  fs::path source() const { return dir_ / "src"; }
  fs::path parent() const { return dir_ / "out"; }
  fs::path vcc() const { return dir_ / "vcc.json"; }
  ImportCopyRequest request(std::string name = "New Project") const {
    return {source(), parent(), std::move(name), vcc(), dir_ / "alcom.json"};
  }
  std::uint64_t measured() const {
    // Assets/a.txt, vpm-manifest.json, ProjectVersion.txt, ProjectSettings.asset.
    return 5 + 19 + 29 + 20;
  }

  testing::TempDir dir_;
  FakeFreeSpace free_;
  testing::FakeClock clock_{"2026-12-14T11:00:00.000Z"};
};

TEST_F(ImportTest, PlanMeasuresWithoutExcludedNames) {
  auto plan = plan_import_copy(request(), free_);
  ASSERT_TRUE(plan) << plan.error().detail;
  EXPECT_EQ(plan->estimated_bytes, measured());
  EXPECT_EQ(plan->source_top_levels,
            (std::vector<std::string>{"Assets", "Packages", "ProjectSettings"}));
  EXPECT_EQ(plan->excluded_entries,
            (std::vector<std::string>{".telvo", "Builds", "Library", "Logs", "Temp", "obj"}));
  EXPECT_EQ(plan->target_path, (parent() / "New Project").string());
  EXPECT_EQ(plan->plan_digest,
            compute_import_plan_digest(source().string(), (parent() / "New Project").string(),
                                       "New Project", measured()));
  EXPECT_EQ(plan->plan_digest.size(), 16u);
}

TEST_F(ImportTest, PlanRefusals) {
  struct Case {
    const char* name;
    std::function<void(ImportCopyRequest&)> change;
    ImportGuard guard;
    std::string detail_start;
  };
  const Case cases[] = {
      {"leading hyphen", [](ImportCopyRequest& r) { r.target_project_name = "-x"; },
       ImportGuard::source_invalid, "target project name is not a valid project name: -x"},
      {"colon", [](ImportCopyRequest& r) { r.target_project_name = "a:b"; },
       ImportGuard::source_invalid, "target project name"},
      {"single point", [](ImportCopyRequest& r) { r.target_project_name = "."; },
       ImportGuard::source_invalid, "target project name"},
      {"leading space", [](ImportCopyRequest& r) { r.target_project_name = " a"; },
       ImportGuard::source_invalid, "target project name"},
      {"unregistered", [&](ImportCopyRequest& r) { r.vcc_settings_path = dir_ / "none.json"; },
       ImportGuard::source_not_registered, source().string() + ": no manager registers"},
      {"not VPM", [&](ImportCopyRequest&) { fs::remove(source() / "Packages/vpm-manifest.json"); },
       ImportGuard::source_invalid, "source is missing vpm-manifest.json"},
      {"target exists", [&](ImportCopyRequest&) { fs::create_directories(parent() / "New Project"); },
       ImportGuard::target_exists, (parent() / "New Project").string() + ": target already exists"},
      {"inside source", [&](ImportCopyRequest& r) { r.target_parent = source() / "Assets"; },
       ImportGuard::target_inside_source, (source() / "Assets" / "New Project").string()},
      {"no space", [&](ImportCopyRequest&) { free_.bytes = measured() + kImportHeadroomBytes - 1; },
       ImportGuard::insufficient_disk_space, parent().string() + ": free space "},
      {"query failed", [&](ImportCopyRequest&) { free_.bytes.reset(); },
       ImportGuard::insufficient_disk_space, parent().string() + ": querying free disk space failed"},
  };
  for (const Case& c : cases) {
    SetUp();
    fs::remove_all(parent() / "New Project");
    free_.bytes = std::uint64_t{1} << 40;
    ImportCopyRequest r = request();
    c.change(r);
    auto plan = plan_import_copy(r, free_);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().guard, c.guard) << c.name;
    EXPECT_EQ(plan.error().code, "telvo.project." + std::string(json::enum_name(c.guard)));
    EXPECT_TRUE(plan.error().detail.starts_with(c.detail_start)) << c.name << ": " << plan.error().detail;
    write_text(source() / "Packages/vpm-manifest.json", R"({"dependencies":{}})");
  }
  free_.bytes = measured() + kImportHeadroomBytes;  // exactly at the limit
  EXPECT_TRUE(plan_import_copy(request(), free_));
  EXPECT_TRUE(validate_target_project_name("My Avatar 2.0"));
}

// The source and the target are compared in the forms the file system gives them: a target
// inside the source is refused, and the source is found registered, under every spelling of
// either that this system reads as that folder.
TEST_F(ImportTest, TargetInsideTheSourceIsFoundUnderEverySpelling) {
  fs::create_directories(dir_ / "scratch");
  const auto inside = [&](const fs::path& source, const fs::path& target_parent) {
    ImportCopyRequest r = request();
    r.source_path = source;
    r.target_parent = target_parent;
    auto plan = plan_import_copy(r, free_);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().guard, ImportGuard::target_inside_source) << plan.error().detail;
  };
  const testing::PathSpellings parents = testing::spellings_of(source() / "Assets", dir_ / "scratch");
  for (const testing::PathSpelling& spelling : parents.spellings) {
    if (!spelling.as_parent) continue;
    SCOPED_TRACE("target parent with " + spelling.label + ": " + spelling.path.string());
    inside(source(), spelling.path);
  }
  const testing::PathSpellings sources = testing::spellings_of(source(), dir_ / "scratch");
  for (const testing::PathSpelling& spelling : sources.spellings) {
    if (!spelling.as_parent) continue;
    SCOPED_TRACE("source with " + spelling.label + ": " + spelling.path.string());
    inside(spelling.path, source() / "Assets");
  }
  TELVO_SKIP_SPELLINGS_NOT_MADE(sources);
}

TEST_F(ImportTest, DriftWritesNothing) {
  auto plan = plan_import_copy(request(), free_);
  ASSERT_TRUE(plan);
  write_text(source() / "Assets/a.txt", "123456");
  auto receipt = execute_import_copy(request(), plan->plan_digest, "corr-i", clock_, free_);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().guard, ImportGuard::plan_drift);
  EXPECT_FALSE(fs::exists(parent() / "New Project"));
}

TEST_F(ImportTest, ExecuteCopiesAndMarksTheNewProject) {
  ::telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("a link out of the project, never copied", ::telvo::testing::Plant::link)) {
    write_text(dir_ / "outside.txt", "outside");
    fs::create_symlink(dir_ / "outside.txt", source() / "Assets/outside");
  }
  write_text(dir_ / "alcom.json", R"({"userProjects":[)" + test::json_text(source().string() + "/") + "]}");
  auto plan = plan_import_copy(request(), free_);
  ASSERT_TRUE(plan);
  auto receipt = execute_import_copy(request(), plan->plan_digest, "corr-i", clock_, free_);
  ASSERT_TRUE(receipt) << receipt.error().detail;
  const fs::path target = parent() / "New Project";
  EXPECT_EQ(receipt->bytes_copied, measured());
  EXPECT_EQ(receipt->excluded_entries.front(), ".telvo");
  for (const std::string& name : receipt->copied_top_levels) {
    EXPECT_TRUE(name == "Assets" || name == "Packages" || name == "ProjectSettings") << name;
  }
  EXPECT_EQ(receipt->copied_top_levels.size(), 3u);
  EXPECT_FALSE(fs::exists(target / "Library"));
  EXPECT_FALSE(fs::exists(target / "Assets/Temp"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "Assets/outside")));
  EXPECT_EQ(read_text(target / "ProjectSettings/ProjectSettings.asset"),
            "  productName: \"New Project\"\n");
  EXPECT_EQ(read_text(target / ".telvo/project.lock"), "");
  auto identity = read_project_identity_file(target);
  ASSERT_EQ(identity.state, FileState::Present);
  EXPECT_EQ(identity.record->marked_at, "2026-12-14T11:00:00.000Z");
  EXPECT_EQ(read_text(target / ".telvo/source.json"),
            "{\n  \"sourceLink\": {\n    \"sourcePath\": " + test::json_text(source().string()) +
                ",\n    \"sourceAssociations\": [\n      \"vcc_registered\",\n"
                "      \"alcom_registered\"\n    ],\n    \"importedAt\": "
                "\"2026-12-14T11:00:00.000Z\",\n    \"taskCorrelation\": \"corr-i\"\n  }\n}");
  EXPECT_EQ(receipt->re_inspection.unity_version, std::optional<std::string>("2022.3.22f1"));
  EXPECT_EQ(receipt->re_inspection.unity_classification,
            orchestrator::UnityClassification::production_target);
  EXPECT_TRUE(receipt->re_inspection.manifest_present);
  EXPECT_TRUE(receipt->re_inspection.manifest_schema_ok);
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(ImportTest, LocalProjectFoldersRegisterTheirSubfolders) {
  write_text(vcc(), R"({"localProjectFolders":[)" + test::json_text(dir_.path().string()) + "]}");
  EXPECT_EQ(find_source_associations(source(), vcc(), dir_ / "none.json"),
            std::vector<ProjectAssociation>{ProjectAssociation::vcc_registered});
  write_text(vcc(), R"({"localProjectFolders":[)" + test::json_text((dir_ / "out").string()) + "]}");
  EXPECT_TRUE(find_source_associations(source(), vcc(), dir_ / "none.json").empty());
}

TEST(ManagerSettings, VccAndAlcomReaders) {
  testing::TempDir dir;
  std::vector<ManagerDiagnostic> diags;
  EXPECT_EQ(read_vcc_settings({dir / "none"}, diags).presence, ManagerPresence::not_found);
  write_text(dir / "vcc.json", R"({"userProjects":["a",1,"b"]})");
  auto vcc = read_vcc_settings({dir / "none", dir / "vcc.json"}, diags);
  EXPECT_EQ(vcc.presence, ManagerPresence::found);
  EXPECT_EQ(vcc.user_projects, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_NE(diags[0].detail.find("userProjects carries 1 non-string entries"), std::string::npos);
  write_text(dir / "vcc.json", R"({"other":1,"another":2})");
  diags.clear();
  vcc = read_vcc_settings({dir / "vcc.json"}, diags);
  EXPECT_EQ(vcc.error_code, std::optional<std::string>("telvo.env_managers.vcc_settings_schema_unexpected"));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_TRUE(diags[0].detail.ends_with("keys: another, other"));
  write_text(dir / "vcc.json", "{");
  EXPECT_EQ(read_vcc_settings({dir / "vcc.json"}, diags).presence, ManagerPresence::read_failed);

  write_text(dir / "alcom.json", R"({"x":1})");
  diags.clear();
  auto alcom = read_alcom_settings({dir / "alcom.json"}, diags);
  EXPECT_EQ(alcom.presence, ManagerPresence::found);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].code, "telvo.env_managers.alcom_projects_not_recognized");
}

TEST(ProjectMarkers, VersionAndManifest) {
  struct Case {
    const char* version_text;
    const char* manifest;  // nullptr: none
    std::optional<std::string> version;
    bool present, schema_ok;
  };
  const Case cases[] = {
      {"m_EditorVersion: 2019.4.31f1\r\nm_EditorVersion: 2022.3.22f1\n", "{}", "2019.4.31f1", true, true},
      {"m_EditorVersionWithRevision: x\nm_EditorVersion:  2022.3.22f1c1 \n", "[]", "2022.3.22f1c1", true, false},
      {"m_EditorVersion: 2022.3\n", nullptr, std::nullopt, false, false},
      {"nothing\n", "not json", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    write_text(dir / "ProjectSettings/ProjectVersion.txt", c.version_text);
    if (c.manifest != nullptr) write_text(dir / "Packages/vpm-manifest.json", c.manifest);
    const ProjectMarkers m = read_project_markers(dir.path());
    EXPECT_EQ(m.unity_version, c.version) << c.version_text;
    EXPECT_EQ(m.manifest_present, c.present) << c.version_text;
    EXPECT_EQ(m.manifest_schema_ok, c.schema_ok) << c.version_text;
  }
}

}  // namespace
}  // namespace telvo::project_manager
