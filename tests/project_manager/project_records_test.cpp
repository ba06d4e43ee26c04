// Wire forms of the project routes' records: package catalogs and previews, the two inspection
// snapshots, import outcomes, play and game-window snapshots. Goldens per answer family (key
// order, null against omitted) and the rules that shape their lists.
#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "project_manager/import_copy.hpp"
#include "project_manager/inspection_records.hpp"
#include "project_manager/play_records.hpp"
#include "project_manager/vpm/change_preview.hpp"
#include "project_manager/vpm/vpm_records.hpp"
#include "support/record_reading.hpp"

namespace telvo::project_manager {
namespace {

using orchestrator::UnityClassification;

using ::telvo::test::compact;

template <typename T>
T read_back(const std::string& text) {
  auto v = json::from_text<T>(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().to_string());
  return v ? std::move(*v) : T{};
}

TEST(PackageRecords, CatalogAndRepositoryRowsWriteEveryKeyWithNulls) {
  PackageCatalogV02 catalog{"/p", "com.x", std::nullopt, "repo", false, std::nullopt,
                            {{"1.0.0", true, std::nullopt}, {"1.1.0", false, true}}, true};
  EXPECT_EQ(compact(catalog),
            R"({"projectPath":"/p","packageId":"com.x","displayName":null,"source":"repo","installed":false,)"
            R"("updateAvailable":null,"versions":[{"version":"1.0.0","yanked":true,"compatible":null},)"
            R"({"version":"1.1.0","yanked":false,"compatible":true}],"cacheSourced":true})");
  EXPECT_EQ(compact(RepoInfoV02{std::nullopt, std::nullopt, std::nullopt, "/r.json", false, true}),
            R"({"repoId":null,"name":null,"url":null,"localPath":"/r.json","cached":false,"enabled":true})");
  EXPECT_EQ(compact(RepoCatalogV01{{{std::nullopt, "R", true, {{"a", std::nullopt, std::nullopt, std::nullopt, 0}}}}, false}),
            R"({"repos":[{"repoId":null,"name":"R","cached":true,"packages":[{"packageId":"a","displayName":null,)"
            R"("description":null,"latestVersion":null,"versionCount":0}]}],"cacheSourced":false})");
  EXPECT_EQ(compact(InstalledListingV02{}), R"({"packages":[],"cacheSourced":false,"diagnostics":[]})");
}

TEST(PackageRecords, PreviewGoldenAndDestructiveOnlyFromItsLists) {
  PendingSummary a{{{"install", "com.a", "1.0.0", std::nullopt}, {"remove", "com.b", std::nullopt, "Unused"}},
                   {},
                   {},
                   {"Assets/Old"}};
  const ChangePreviewV1 pa = preview_of(a);
  EXPECT_TRUE(pa.destructive);
  EXPECT_EQ(pa.digest, compute_preview_digest(a.items, {}, {}, {"Assets/Old"}));
  EXPECT_EQ(compact(pa),
            R"({"items":[{"kind":"install","packageId":"com.a","version":"1.0.0","reason":null},)"
            R"({"kind":"remove","packageId":"com.b","version":null,"reason":"Unused"}],"conflicts":[],)"
            R"("removeLegacyFiles":[],"removeLegacyFolders":["Assets/Old"],"destructive":true,"digest":")" +
                pa.digest + R"("})");
  EXPECT_FALSE(preview_of(PendingSummary{{{"install", "com.a", std::nullopt, std::nullopt}}, {}, {}, {}}).destructive);
}

ProjectInspectionV01 missing_project() {
  ProjectInspectionV01 p;
  p.path = "/gone/Proj";
  p.name = "Proj";
  p.associations = {ProjectAssociation::vcc_registered, ProjectAssociation::alcom_registered};
  p.diagnostics = {{"telvo.env_managers.project_path_missing", orchestrator::DiagnosticSeverity::warning,
                    "/gone/Proj: registered project path does not exist"}};
  return p;
}

TEST(InspectionRecords, SnapshotGoldenWithAnAbsentProject) {
  ProjectInspectionSnapshotV01 snap;
  snap.captured_at = "2026-12-14T04:20:22.123Z";
  snap.projects = {missing_project()};
  const std::string text = compact(snap);
  EXPECT_EQ(text,
            R"({"schemaVersion":"telvo.project-inspection/v0.2","capturedAt":"2026-12-14T04:20:22.123Z",)"
            R"("productionTarget":"2022.3.22f1","migrationSources":["2019.4.31f1","2022.3.6f1"],)"
            R"("projects":[{"path":"/gone/Proj","name":"Proj","pathPresent":false,)"
            R"("associations":["vcc_registered","alcom_registered"],"unityVersion":null,)"
            R"("unityClassification":null,"manifestPresent":false,"manifestSchemaOk":false,"dependencies":[],)"
            R"("locked":[],"vrchatSdks":[],"mutationStatus":"none","telvoIdentity":{"status":"absent"},)"
            R"("diagnostics":[{"code":"telvo.env_managers.project_path_missing","severity":"warning",)"
            R"("detail":"/gone/Proj: registered project path does not exist"}]}],"diagnostics":[]})");
  EXPECT_EQ(read_back<ProjectInspectionSnapshotV01>(text), snap);
}

TEST(InspectionRecords, IdentityFindingKeysFollowItsStatus) {
  struct Case {
    TelvoIdentityFinding finding;
    const char* text;
  };
  const Case cases[] = {
      {{IdentityFileStatus::absent, "", std::nullopt}, R"({"status":"absent"})"},
      {{IdentityFileStatus::unreadable, "", std::nullopt}, R"({"status":"unreadable"})"},
      {{IdentityFileStatus::present, "2026-01-02T03:04:05.000Z", std::nullopt},
       R"({"status":"present","markedAt":"2026-01-02T03:04:05.000Z","note":null})"},
      {{IdentityFileStatus::present, "2026-01-02T03:04:05.000Z", "mine"},
       R"({"status":"present","markedAt":"2026-01-02T03:04:05.000Z","note":"mine"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.finding), c.text);
    EXPECT_EQ(read_back<TelvoIdentityFinding>(c.text), c.finding) << c.text;
  }
  for (const char* bad : {R"({"status":"present"})", R"({"status":"absent","markedAt":"x"})",
                          R"({"status":"unreadable","note":"n"})"}) {
    EXPECT_FALSE(json::from_text<TelvoIdentityFinding>(bad).has_value()) << bad;
  }
}

TEST(InspectionRecords, VrchatSdksTakeLockedFirstThenNewDependenciesSorted) {
  const std::vector<ManifestPackage> locked = {{"com.vrchat.base", "3.5.0"}, {"com.other", "1.0.0"},
                                               {"com.vrchat.avatars", "3.5.0"}};
  const std::vector<ManifestPackage> deps = {{"com.vrchat.base", "3.4.0"}, {"com.vrchat.worlds", "3.1.0"},
                                             {"com.vrchatx.fake", "1.0.0"}};
  const std::vector<VrchatSdkFinding> expected = {{"com.vrchat.avatars", "locked", "3.5.0"},
                                                  {"com.vrchat.base", "locked", "3.5.0"},
                                                  {"com.vrchat.worlds", "dependencies", "3.1.0"}};
  EXPECT_EQ(collect_vrchat_sdks(locked, deps), expected);
  EXPECT_TRUE(collect_vrchat_sdks({}, {}).empty());
}

TEST(InspectionRecords, EnvironmentManagersSnapshotGolden) {
  EnvironmentManagersSnapshotV01 snap;
  snap.captured_at = "t";
  snap.editor_roots = {"/opt/Unity/Hub/Editor"};
  snap.editors = {{"2022.3.22f1c1", UnityClassification::other_unity_version, true,
                   "telvo.env_managers.editor_china_distribution", "/opt/Unity/Hub/Editor/2022.3.22f1c1"}};
  snap.vcc.presence = ManagerPresence::found;
  snap.vcc.settings_path = "/s.json";
  snap.vcc.error_code = "telvo.env_managers.vcc_settings_schema_unexpected";
  snap.alcom.presence = ManagerPresence::read_failed;
  snap.projects = {{"/p", {ProjectAssociation::alcom_registered}, "2022.3.22f1", UnityClassification::production_target}};
  const std::string text = compact(snap);
  EXPECT_EQ(text,
            R"({"schemaVersion":"telvo.environment-managers-snapshot/v0.1","capturedAt":"t",)"
            R"("productionTarget":"2022.3.22f1","migrationSources":["2019.4.31f1","2022.3.6f1"],)"
            R"("editorRoots":["/opt/Unity/Hub/Editor"],"editors":[{"version":"2022.3.22f1c1",)"
            R"("classification":"other_unity_version","chinaDistribution":true,)"
            R"("guidanceCode":"telvo.env_managers.editor_china_distribution","path":"/opt/Unity/Hub/Editor/2022.3.22f1c1"}],)"
            R"("vcc":{"presence":"found","settingsPath":"/s.json","projectsSource":null,"userProjects":[],)"
            R"("localProjectFolders":[],"errorCode":"telvo.env_managers.vcc_settings_schema_unexpected"},)"
            R"("alcom":{"presence":"read_failed","settingsPath":null,"topLevelKeys":[],"userProjects":[],"errorCode":null},)"
            R"("projects":[{"path":"/p","associations":["alcom_registered"],"unityVersion":"2022.3.22f1",)"
            R"("unityClassification":"production_target"}],"diagnostics":[]})");
  EXPECT_EQ(read_back<EnvironmentManagersSnapshotV01>(text), snap);
}

TEST(ImportRecords, ReceiptAndRejectionGoldens) {
  ImportReceiptV01 r;
  r.source_path = "/s";
  r.target_path = "/t/N";
  r.target_project_name = "N";
  r.copied_top_levels = {"Packages", "Assets"};
  r.excluded_entries = {".telvo", "Builds", "Library", "Logs", "Temp", "obj"};
  r.bytes_copied = 12;
  r.source_link = {"/s", {ProjectAssociation::vcc_registered}, "ts", "corr"};
  EXPECT_EQ(compact(r),
            R"({"kind":"receipt","sourcePath":"/s","targetPath":"/t/N","targetProjectName":"N",)"
            R"("copiedTopLevels":["Packages","Assets"],"excludedEntries":[".telvo","Builds","Library","Logs","Temp","obj"],)"
            R"("bytesCopied":12,"sourceLink":{"sourcePath":"/s","sourceAssociations":["vcc_registered"],)"
            R"("importedAt":"ts","taskCorrelation":"corr"},"reInspection":{"unityVersion":null,)"
            R"("unityClassification":null,"manifestPresent":false,"manifestSchemaOk":false}})");
  EXPECT_EQ(compact(ImportRejected{"rejected", ImportGuard::plan_drift, "telvo.project.plan_drift", "d"}),
            R"({"kind":"rejected","guard":"plan_drift","code":"telvo.project.plan_drift","detail":"d"})");
}

TEST(PlayRecords, PlaySnapshotAndGameWindowGoldens) {
  PlaySnapshot idle;
  idle.captured_at = "t";
  idle.route = PlayRoute::pico_pcvr;
  idle.software = {{"steam", "verified", true, false}, {"pico_runtime", "missing", false, false}};
  EXPECT_EQ(compact(idle),
            R"({"schemaVersion":"telvo.play-session/v0.2","capturedAt":"t","route":"pico_pcvr","state":"idle",)"
            R"("canStop":false,"issue":null,"software":[{"component":"steam","presence":"verified","running":true,)"
            R"("owned":false},{"component":"pico_runtime","presence":"missing","running":false,"owned":false}]})");

  GameWindowObservationV01 waiting{"telvo.game-window-observe/v0.1", "t", GameWindowState::waiting, std::nullopt};
  EXPECT_EQ(compact(waiting),
            R"({"schemaVersion":"telvo.game-window-observe/v0.1","capturedAt":"t","state":"waiting","window":null})");
  GameWindowObservationV01 ready{"telvo.game-window-observe/v0.1", "t", GameWindowState::ready,
                                 GameWindowFacts{"4242:77", {-1920, -8, 1920, 1080}, false, true}};
  const std::string text = compact(ready);
  EXPECT_EQ(text,
            R"({"schemaVersion":"telvo.game-window-observe/v0.1","capturedAt":"t","state":"ready","window":)"
            R"({"sessionId":"4242:77","rectPhysical":{"x":-1920,"y":-8,"width":1920,"height":1080},)"
            R"("minimized":false,"foreground":true}})");
  EXPECT_EQ(read_back<GameWindowObservationV01>(text), ready);
}

}  // namespace
}  // namespace telvo::project_manager
