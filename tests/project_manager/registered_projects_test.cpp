#include "project_manager/registered_projects.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/json_write.hpp"
#include "project_manager/environment_managers.hpp"
#include "project_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

using test::write_text;
namespace fs = std::filesystem;

std::string compact(const json::Value& v) { return json::to_compact_string(v); }

std::string codes(const std::vector<ManagerDiagnostic>& diagnostics) {
  std::string out;
  for (const auto& d : diagnostics) out += (out.empty() ? "" : " | ") + d.code + ": " + d.detail;
  return out;
}

class RegisteredProjectsTest : public ::testing::Test {
 protected:
  fs::path vcc() const { return dir / "vcc" / "settings.json"; }
  fs::path alcom() const { return dir / "alcom" / "setting.json"; }
  ProjectInspectionSnapshotV01 inspect() const { return inspect_registered_projects({vcc()}, {alcom()}, clock); }
  // A JSON string of the path's text (a Windows path's backslashes escaped).
  std::string quoted(const fs::path& p) const {
    std::string out;
    json::write_json_string(p.string(), out);
    return out;
  }

  testing::TempDir dir;
  testing::FakeClock clock{"2026-03-01T10:00:00.000Z"};
};

TEST_F(RegisteredProjectsTest, MergesBothManagersInByteOrder) {
  const fs::path a = dir / "A", b = dir / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  write_text(vcc(), "{\"userProjects\":[" + quoted(b) + "," + quoted(a) + "," + quoted(b) + "]}");
  write_text(alcom(), "{\"userProjects\":[" + quoted(b) + "," + quoted(a.string() + "/") + "]}");
  const auto snapshot = inspect();
  ASSERT_EQ(snapshot.projects.size(), 3u);
  EXPECT_EQ(snapshot.projects[0].path, a.string());
  EXPECT_EQ(snapshot.projects[1].path, a.string() + "/");
  EXPECT_EQ(snapshot.projects[1].name, "A");
  EXPECT_EQ(snapshot.projects[2].path, b.string());
  EXPECT_EQ(snapshot.projects[2].associations,
            (std::vector<ProjectAssociation>{ProjectAssociation::vcc_registered, ProjectAssociation::alcom_registered}));
  EXPECT_EQ(snapshot.captured_at, "2026-03-01T10:00:00.000Z");
}

// The managers write their settings themselves, some with a UTF-8 byte-order mark: one reads as
// if absent.
TEST_F(RegisteredProjectsTest, ManagerSettingsWithAByteOrderMarkReadAsWithout) {
  const fs::path a = dir / "A";
  fs::create_directories(a);
  write_text(vcc(), "\xEF\xBB\xBF{\"userProjects\":[" + quoted(a) + "]}");
  write_text(alcom(), "\xEF\xBB\xBF{\"userProjects\":[" + quoted(a) + "]}");
  const auto snapshot = inspect();
  ASSERT_EQ(snapshot.projects.size(), 1u) << codes(snapshot.diagnostics);
  EXPECT_EQ(snapshot.projects[0].associations,
            (std::vector<ProjectAssociation>{ProjectAssociation::vcc_registered, ProjectAssociation::alcom_registered}));
  EXPECT_EQ(codes(snapshot.diagnostics), "");
}

TEST_F(RegisteredProjectsTest, LocalProjectFoldersListSubfolders) {
  write_text(dir / "folders" / "one" / "x.txt", "");
  write_text(dir / "folders" / "file.txt", "");
  write_text(vcc(), "{\"localProjectFolders\":[" + quoted(dir / "folders") + "," + quoted(dir / "missing") + "]}");
  const auto snapshot = inspect();
  ASSERT_EQ(snapshot.projects.size(), 1u);
  EXPECT_EQ(snapshot.projects[0].path, (dir / "folders" / "one").string());
  EXPECT_EQ(codes(snapshot.diagnostics),
            "telvo.env_managers.project_path_missing: " + (dir / "missing").string() +
                ": registered project folder cannot be read");
}

TEST_F(RegisteredProjectsTest, NoSettingsGiveAnEmptySnapshot) {
  const json::Value written = json::to_value(inspect()).value();
  EXPECT_EQ(compact(written),
            R"({"schemaVersion":"telvo.project-inspection/v0.2","capturedAt":"2026-03-01T10:00:00.000Z","productionTarget":"2022.3.22f1","migrationSources":["2019.4.31f1","2022.3.6f1"],"projects":[],"diagnostics":[]})");
}

// One project folder per case, inspected through its registration.
TEST_F(RegisteredProjectsTest, ProjectInspectionTable) {
  struct Case {
    const char* what;
    std::string version_file;  // "" for none
    std::string manifest;      // "" for none
    std::string expect;        // compact JSON of selected members
    std::string diagnostics;   // codes joined, "{p}" for the project path
  };
  const std::vector<Case> cases = {
      {"no version file", "", "", R"(null|null|false|false|[]|[])", ""},
      {"empty first version line wins", "m_EditorVersion: \nm_EditorVersion: 2022.3.22f1\n", "",
       R"(null|null|false|false|[]|[])", ""},
      {"production target", "m_EditorVersion: 2022.3.22f1\r\n", "", R"("2022.3.22f1"|"production_target"|false|false|[]|[])", ""},
      {"china suffix", "m_EditorVersion: 2022.3.22f1c1\n", "", R"("2022.3.22f1c1"|"other_unity_version"|false|false|[]|[])", ""},
      {"migration source", "m_EditorVersion: 2022.3.6f1\n", "", R"("2022.3.6f1"|"migration_source"|false|false|[]|[])", ""},
      {"major and minor only", "m_EditorVersion: 2022.3\n", "", R"(null|null|false|false|[]|[])",
       "telvo.env_managers.project_version_unparseable: {p}: ProjectVersion.txt does not contain a complete version string: 2022.3"},
      {"object entries with a version count", "",
       R"({"dependencies":{"com.vrchat.avatars":{"version":"3.7.0"},"b":{"version":"1.0.0"}},"locked":{"com.vrchat.base":{"version":"3.7.0","dependencies":{}}}})",
       R"(null|null|true|true|[{"packageId":"b","version":"1.0.0"},{"packageId":"com.vrchat.avatars","version":"3.7.0"}]|[{"packageId":"com.vrchat.avatars","source":"dependencies","version":"3.7.0"},{"packageId":"com.vrchat.base","source":"locked","version":"3.7.0"}])",
       ""},
      {"text entries count, others skipped", "",
       R"({"dependencies":{"com.vrchat.avatars":"3.7.0","z":1,"y":{"version":2},"x":null}})",
       R"(null|null|true|true|[{"packageId":"com.vrchat.avatars","version":"3.7.0"}]|[{"packageId":"com.vrchat.avatars","source":"dependencies","version":"3.7.0"}])",
       "telvo.project_inspection.manifest_schema_unexpected: {p}: manifest dependencies carries non-string version values; skipped: x, y, z"},
      {"locked wins over dependencies", "", R"({"dependencies":{"com.vrchat.base":"1"},"locked":{"com.vrchat.base":"2"}})",
       R"(null|null|true|true|[{"packageId":"com.vrchat.base","version":"1"}]|[{"packageId":"com.vrchat.base","source":"locked","version":"2"}])",
       ""},
      {"prefix rules", "", R"({"dependencies":{"com.vrchat":"1","COM.VRCHAT.base":"1"}})",
       R"(null|null|true|true|[{"packageId":"COM.VRCHAT.base","version":"1"},{"packageId":"com.vrchat","version":"1"}]|[])", ""},
      {"dependencies an array", "", R"({"dependencies":[],"locked":null})", R"(null|null|true|true|[]|[])",
       "telvo.project_inspection.manifest_schema_unexpected: {p}: manifest field dependencies is present but not an object; reported as empty"},
      {"manifest an array", "", "[]", R"(null|null|true|false|[]|[])",
       "telvo.project_inspection.manifest_schema_unexpected: {m}: manifest is valid JSON but not an object"},
      // The manifest is the VPM clients' file: one leading byte-order mark reads as if absent, a second does not.
      {"a byte-order mark", "", "\xEF\xBB\xBF{\"dependencies\":{\"b\":\"1\"}}",
       R"(null|null|true|true|[{"packageId":"b","version":"1"}]|[])", ""},
      {"two byte-order marks", "", "\xEF\xBB\xBF\xEF\xBB\xBF{}", R"(null|null|true|false|[]|[])",
       "telvo.project_inspection.manifest_schema_unexpected: {m}: manifest is not valid JSON: expected value at line 1 "
       "column 1"},
  };
  for (const Case& c : cases) {
    const fs::path project = dir / "p";
    fs::remove_all(project);
    fs::create_directories(project);
    if (!c.version_file.empty()) write_text(project / "ProjectSettings" / "ProjectVersion.txt", c.version_file);
    if (!c.manifest.empty()) write_text(project / "Packages" / "vpm-manifest.json", c.manifest);
    const ProjectInspectionV01 found = inspect_project(project.string(), {ProjectAssociation::vcc_registered});
    const json::Value v = json::to_value(found).value();
    const std::string got = compact(*v.get("unityVersion")) + "|" + compact(*v.get("unityClassification")) + "|" +
                            compact(*v.get("manifestPresent")) + "|" + compact(*v.get("manifestSchemaOk")) + "|" +
                            compact(*v.get("dependencies")) + "|" + compact(*v.get("vrchatSdks"));
    EXPECT_EQ(got, c.expect) << c.what;
    std::string expected_diagnostics = c.diagnostics;
    for (std::size_t at; (at = expected_diagnostics.find("{p}")) != std::string::npos;) {
      expected_diagnostics.replace(at, 3, project.string());
    }
    for (std::size_t at; (at = expected_diagnostics.find("{m}")) != std::string::npos;) {
      expected_diagnostics.replace(at, 3, (project / "Packages" / "vpm-manifest.json").string());
    }
    EXPECT_EQ(codes(found.diagnostics), expected_diagnostics) << c.what;
  }
}

TEST_F(RegisteredProjectsTest, MissingAndFilePathsReadNothingMore) {
  write_text(dir / "file", "");
  const auto missing = inspect_project((dir / "gone").string(), {});
  const auto file = inspect_project((dir / "file").string(), {});
  EXPECT_FALSE(missing.path_present);
  EXPECT_EQ(codes(missing.diagnostics),
            "telvo.env_managers.project_path_missing: " + (dir / "gone").string() + ": registered project path does not exist");
  EXPECT_EQ(codes(file.diagnostics), "telvo.env_managers.project_markers_incomplete: " + (dir / "file").string() +
                                         ": registered project path is not a directory");
  EXPECT_EQ(compact(json::to_value(file.telvo_identity).value()), R"({"status":"absent"})");
  EXPECT_EQ(file.mutation_status, MutationStatus::none);
}

TEST_F(RegisteredProjectsTest, IdentityAndMarkerStates) {
  const fs::path p = dir / "p";
  write_text(p / ".telvo" / "project.json", R"({"identityVersion":1,"markedAt":"2026-01-01T00:00:00.000Z"})");
  write_text(p / ".telvo" / "pending-mutation.json", "not json");
  auto found = inspect_project(p.string(), {});
  EXPECT_EQ(compact(json::to_value(found.telvo_identity).value()), R"({"status":"present","markedAt":"2026-01-01T00:00:00.000Z","note":null})");
  EXPECT_EQ(found.mutation_status, MutationStatus::unreadable);
  write_text(p / ".telvo" / "project.json", "{");
  EXPECT_EQ(compact(json::to_value(inspect_project(p.string(), {}).telvo_identity).value()), R"({"status":"unreadable"})");
  // The system's own file is read strictly: a byte-order mark makes it unreadable.
  write_text(p / ".telvo" / "project.json", "\xEF\xBB\xBF{\"identityVersion\":1,\"markedAt\":\"2026-01-01T00:00:00.000Z\"}");
  EXPECT_EQ(compact(json::to_value(inspect_project(p.string(), {}).telvo_identity).value()), R"({"status":"unreadable"})");
}

TEST(AlcomSettingsPath, NeverRelative) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::vector<fs::path> expect;
  };
  const std::string abs = fs::path::preferred_separator == '\\' ? "C:\\" : "/";  // an absolute root here
  const std::vector<Case> cases = {
      {{{"APPDATA", abs + "a"}, {"XDG_CONFIG_HOME", abs + "x"}, {"HOME", abs + "h"}},
       {fs::path(abs + "a") / "alcom/setting.json"}},
      {{{"APPDATA", "rel"}, {"XDG_CONFIG_HOME", abs + "x"}}, {fs::path(abs + "x") / "alcom/setting.json"}},
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", abs + "h"}}, {fs::path(abs + "h") / ".config/alcom/setting.json"}},
      {{{"HOME", "h"}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alcom_settings_path(platform::fixed_environment(c.env)), c.expect);
  }
}

TEST_F(RegisteredProjectsTest, EnvironmentManagersSnapshot) {
  for (const char* name : {"2022.3.22f1c1", "2021.3.5f1", "2019.4.31f1", "2022.3.22f1", "2022.3.2t3", "nonsense"}) {
    fs::create_directories(dir / "editors" / name / "Editor");
  }
  fs::create_directories(dir / "editors" / "2020.1.1f1");  // no Editor folder: ignored
  const fs::path good = dir / "good", bare = dir / "bare";
  write_text(good / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3\n");
  write_text(good / "Packages" / "vpm-manifest.json", "{}");
  fs::create_directories(bare);
  write_text(vcc(), "{\"userProjects\":[" + quoted(good) + "," + quoted(bare) + "]}");
  write_text(alcom(), "{\"userProjects\":[" + quoted(good) + "]}");
  const auto snapshot = inspect_environment_managers({vcc()}, {alcom()}, {dir / "editors"}, clock);
  std::vector<std::string> order;
  for (const auto& e : snapshot.editors) order.push_back(e.version);
  EXPECT_EQ(order, (std::vector<std::string>{"2022.3.22f1", "2019.4.31f1", "2021.3.5f1", "2022.3.22f1c1", "2022.3.2t3"}));
  EXPECT_TRUE(snapshot.editors[3].china_distribution);
  ASSERT_EQ(snapshot.projects.size(), 1u);
  EXPECT_EQ(snapshot.projects[0].associations.size(), 2u);
  EXPECT_EQ(snapshot.projects[0].unity_version, std::nullopt);
  const std::string d = codes(snapshot.diagnostics);
  EXPECT_NE(d.find("telvo.env_managers.editor_entry_unparseable: " + (dir / "editors" / "nonsense").string()), std::string::npos) << d;
  EXPECT_NE(d.find(bare.string() + ": missing vpm-manifest.json or a parseable ProjectVersion.txt"), std::string::npos);
  // The unparseable version is reported once per registration.
  std::size_t count = 0;
  for (const auto& diagnostic : snapshot.diagnostics) count += diagnostic.code == "telvo.env_managers.project_version_unparseable";
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace telvo::project_manager
