#include <gtest/gtest.h>

#include "core/fnv1a.hpp"
#include "core/fs.hpp"
#include "kelm/known_packages/known_packages.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace {

std::string guid(char c) { return std::string(32, c); }

// A table with GUIDs filled: 0 lilToon-like (marker, not strict), 1 a strict package with
// series and releases, 2 a strict package with plain GUIDs, 3 built in, 4 manual.
KnownPackageTable fixture_table() {
  KnownPackageTable table(5);
  table[0] = {"pkg.marker", "Marker Shader", "https://example.test/marker.json", "https://example.test/marker",
              {"_MarkerVersion"}, {}, {}, {}, {"Assets\\Marker"}, {}, PackageAcquisition::vpm, false, true};
  table[1] = {"pkg.series", "Series Shader", "https://example.test/series.json", "https://example.test/series",
              {}, {},
              {{"9.3", {guid('a'), guid('b')}}, {"10.0", {guid('b'), guid('c')}}},
              {{"9.3.64", {guid('a'), guid('b'), guid('d')}}, {"10.0.27", {guid('b'), guid('c'), guid('d')}}},
              {"Assets\\_Series"}, {"Assets\\series.txt"}, PackageAcquisition::vpm, true, true};
  table[2] = {"pkg.plain", "Plain Shader", "https://example.test/plain.json", "https://example.test/plain",
              {}, {guid('e'), guid('f')}, {}, {}, {"Assets\\Plain"}, {}, PackageAcquisition::vpm, true, true};
  table[3] = {"pkg.base", "Base Toon", "https://example.test/base.json", "https://example.test/base",
              {}, {guid('1')}, {}, {}, {}, {}, PackageAcquisition::builtIn, true, true};
  table[4] = {"pkg.manual", "Manual Shader", "https://example.test/manual.json", "https://example.test/manual",
              {"_ManualShader"}, {}, {}, {}, {}, {}, PackageAcquisition::manual, true, true};
  return table;
}

std::string material(const std::string& shader_line, const std::string& extra = "") {
  return "%YAML 1.1\r\nMaterial:\r\n  m_Name: Body\r\n  " + shader_line + "\r\n" + extra;
}

TEST(KnownPackageTable, IsTheBuiltInDataFile) {
  const KnownPackageTable& table = built_in_known_packages();
  ASSERT_EQ(table.size(), 12U);
  EXPECT_EQ(table[3].id, "jp.lilxyzw.liltoon");
  EXPECT_EQ(table[6].id, "jp.whiteflare.unlitwf");
  EXPECT_EQ(table[10].id, "nadena.dev.ndmf");
  EXPECT_EQ(table[8].id, orchestrator::kAvatarsSdkPackageId);
  EXPECT_EQ(table[9].id, orchestrator::kModularAvatarPackageId);
  EXPECT_EQ(table[11].id, orchestrator::kAvatarOptimizerPackageId);
  EXPECT_EQ(table[4].shader_series.size(), 6U);
  EXPECT_EQ(table[4].releases.size(), 2U);
  EXPECT_EQ(table[7].shader_guids, (std::vector<std::string>{"051a0ed2f2aedd741aa8186ae92f97e0",
                                                             "e765db0afa7ecfc44ade2e4e2491f65a"}));
  // Row 1 is inert; rows 4, 5, 7 and 8 are shader packages.
  EXPECT_TRUE(table[0].material_markers.empty() && table[0].shader_guids.empty() && table[0].shader_series.empty());
  for (std::size_t row = 0; row < table.size(); ++row) {
    const bool shader = row == 3 || row == 4 || row == 6 || row == 7;
    EXPECT_EQ(table[row].shader_package, shader) << row;
    EXPECT_FALSE(table[row].repository_url.empty());
    EXPECT_FALSE(table[row].homepage.empty());
  }
}

TEST(KnownPackageTable, RefusesAMalformedTable) {
  EXPECT_FALSE(parse_known_package_table("[{\"id\": 1}]"));
  EXPECT_FALSE(parse_known_package_table("{"));
}

TEST(IdentifyMaterial, MarkersWinOverGuids) {
  const KnownPackageTable table = fixture_table();
  const auto found = identify_material_shader_package(
      table, material("m_Shader: {fileID: 4800000, guid: " + guid('e') + ", type: 3}", "  _MarkerVersion: 1\n"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->row, 0U);
  EXPECT_EQ(found->guid, guid('e'));
}

TEST(IdentifyMaterial, ReadsOnlyTheFirstShaderLine) {
  const KnownPackageTable table = fixture_table();
  struct Case {
    std::string text;
    std::optional<ShaderIdentification> found;
  };
  const std::string upper(32, 'E');
  const Case cases[] = {
      {material("m_Shader: {fileID: 4800000, guid: " + upper + ", type: 3}"), ShaderIdentification{2, guid('e')}},
      {material("m_Shader: {fileID: 4800000, guid: " + guid('c') + "}"), ShaderIdentification{1, guid('c')}},
      {material("m_Shader: {guid:" + guid('1') + "}"), ShaderIdentification{3, guid('1')}},
      // The first line names no known GUID; the second, which would, is not read.
      {material("m_Shader: {fileID: 46, guid: 0000000000000000f000000000000000, type: 0}",
                "  m_Shader: {guid: " + guid('e') + "}\n"),
       std::nullopt},
      {material("m_Shader: {guid: " + std::string(31, 'e') + "}"), std::nullopt},
      {material("m_Shader: {guid: " + std::string(33, 'e') + "}"), std::nullopt},
      {material("m_Shader: {guid: " + std::string(31, 'e') + "g}"), std::nullopt},
      {material("m_Shader: {guid: " + std::string(31, 'e') + "g}", "_ManualShader"), ShaderIdentification{4, {}}},
      {"no shader at all", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(identify_material_shader_package(table, c.text), c.found) << c.text;
}

TEST(IdentifyMaterial, EmptyGuidListsIdentifyNothing) {
  const KnownPackageTable& table = built_in_known_packages();
  EXPECT_FALSE(identify_material_shader_package(table, material("m_Shader: {guid: " + guid('a') + "}")));
  const auto lil = identify_material_shader_package(table, material("m_Shader: {guid: " + guid('a') + "}", "_lilToonVersion: 44"));
  ASSERT_TRUE(lil);
  EXPECT_EQ(lil->row, 3U);
}

TEST(PackageGuide, WritesOneWarningPerPackage) {
  const KnownPackageTable table = fixture_table();
  const std::string marker = material("m_Shader: {guid: 0}", "_MarkerVersion");
  const std::string s93 = material("m_Shader: {guid: " + guid('a') + "}");
  const std::string s100 = material("m_Shader: {guid: " + guid('c') + "}");
  const std::string both = material("m_Shader: {guid: " + guid('b') + "}");  // last series wins: 10.0
  const std::string base = material("m_Shader: {guid: " + guid('1') + "}");
  const std::string manual = material("m_Shader: {}", "_ManualShader");

  auto messages = [](const std::vector<orchestrator::Diagnostic>& d) {
    std::vector<std::string> out;
    for (const auto& x : d) {
      EXPECT_EQ(x.code, "kelm.package.guide");
      EXPECT_EQ(x.severity, orchestrator::DiagnosticSeverity::warning);
      out.push_back(x.message);
    }
    return out;
  };
  EXPECT_EQ(messages(find_packages_for_missing_shaders(table, std::vector<std::string>{marker}, {})),
            (std::vector<std::string>{"1 material needs Marker Shader; get it from https://example.test/marker."}));
  // All need 9.3 and a 9.3 version is installed: nothing to say.
  EXPECT_TRUE(find_packages_for_missing_shaders(table, std::vector<std::string>{s93, s93, s93},
                                                {{"pkg.series", "9.3.60"}})
                  .empty());
  EXPECT_EQ(messages(find_packages_for_missing_shaders(table, std::vector<std::string>{s93, s100, both, base, manual},
                                                       {{"pkg.series", "9.3.60"}})),
            (std::vector<std::string>{
                "3 materials need Series Shader 10.0 and 9.3; get it from https://example.test/series.",
                "1 material needs Manual Shader; get it from https://example.test/manual."}));
}

TEST(PackageGuide, FollowsTheAcquisitionAndTheInstalledSeries) {
  const KnownPackageTable table = fixture_table();
  EXPECT_FALSE(build_package_guide(table, 3, 2, {}, {}));              // built in
  EXPECT_TRUE(build_package_guide(table, 4, 2, {}, {{"pkg.manual", "1.0.0"}}));  // manual, always
  EXPECT_TRUE(build_package_guide(table, 2, 1, {}, {}));               // vpm, missing
  EXPECT_FALSE(build_package_guide(table, 2, 1, {}, {{"pkg.plain", "1.0.0"}}));
  EXPECT_TRUE(build_package_guide(table, 1, 1, {"9.3"}, {{"pkg.series", "10.0.1"}}));
  EXPECT_TRUE(build_package_guide(table, 1, 1, {"8.1"}, {{"pkg.series", "8.1.0"}}));  // no such series in the row
  EXPECT_TRUE(build_package_guide(table, 1, 1, {}, {{"pkg.series", "9.3.1"}}));
  const auto many = build_package_guide(table, 1, 4, {"9.3", "10.0", "8.1", "11.2"}, {});
  ASSERT_TRUE(many);
  EXPECT_EQ(many->message, "4 materials need Series Shader 10.0, 11.2, 8.1 and 9.3; get it from https://example.test/series.");
}

TEST(InstallDecision, FollowsTheRules) {
  const KnownPackageTable table = fixture_table();
  const auto latest = [](bool replaces) { return KnownPackageAction{KnownPackageActionKind::latest, {}, replaces}; };
  struct Case {
    const char* name;
    std::size_t row;
    GuidSet referenced;
    LegacyCopyEvidence evidence;
    GuidSet present;
    std::optional<std::string> pinned;
    bool listed;
    std::optional<KnownPackageAction> action;
  };
  const Case cases[] = {
      {"built in never", 3, {guid('1')}, {}, {}, {}, false, std::nullopt},
      {"manual never", 4, {}, {{}, true, false}, {}, {}, false, std::nullopt},
      {"pinned never", 0, {}, {{}, true, false}, {}, std::string("1.0.0"), false, std::nullopt},
      {"listed never", 2, {guid('e')}, {}, {}, {}, true, std::nullopt},
      {"loose legacy copy", 0, {}, {{}, true, false}, {}, {}, false, latest(true)},
      {"loose nothing missing", 0, {}, {}, {}, {}, false, std::nullopt},
      {"strict missing", 2, {guid('e')}, {}, {}, {}, false, latest(false)},
      {"strict present", 2, {guid('e')}, {}, {guid('e')}, {}, false, std::nullopt},
      {"strict legacy ours", 2, {guid('e')}, {{guid('f')}, true, false}, {}, {}, false, latest(true)},
      {"strict legacy foreign", 2, {}, {{guid('9')}, true, false}, {}, {}, false, std::nullopt},
      {"strict legacy unreadable", 2, {}, {{guid('f')}, true, true}, {}, {}, false, std::nullopt},
      {"strict legacy no guids", 2, {}, {{}, true, false}, {}, {}, false, std::nullopt},
      {"series missing one", 1, {guid('a')}, {}, {}, {}, false,
       KnownPackageAction{KnownPackageActionKind::series, "9.3", false}},
      {"series present agrees", 1, {guid('a')}, {}, {guid('a') == guid('a') ? guid('d') : ""}, {}, false,
       KnownPackageAction{KnownPackageActionKind::series, "9.3", false}},
      {"series present other", 1, {guid('a')}, {}, {guid('c')}, {}, false, std::nullopt},
      {"series missing two", 1, {guid('a'), guid('c')}, {}, {}, {}, false, std::nullopt},
      {"series none missing", 1, {guid('a')}, {}, {guid('a')}, {}, false, std::nullopt},
      {"release of legacy copy", 1, {guid('b')}, {{guid('d'), guid('a')}, true, false}, {}, {}, false,
       KnownPackageAction{KnownPackageActionKind::release, "9.3.64", true}},
      {"release with present guid", 1, {guid('b')}, {{guid('d')}, true, false}, {guid('c')}, {}, false,
       KnownPackageAction{KnownPackageActionKind::release, "10.0.27", true}},
      {"release none fits", 1, {guid('a')}, {{guid('c')}, true, false}, {}, {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_known_packages(table, c.row, c.referenced, c.evidence, c.present, c.pinned, c.listed), c.action)
        << c.name;
  }
}

TEST(InstallDecision, EmptyGuidListsNeverInstallOrReplaceOnGuidEvidence) {
  const KnownPackageTable& table = built_in_known_packages();
  for (std::size_t row : {4U, 6U}) {
    EXPECT_FALSE(check_known_packages(table, row, {}, {}, {}, {}, false)) << row;
    EXPECT_FALSE(check_known_packages(table, row, {}, {{guid('a')}, true, false}, {guid('b')}, {}, false)) << row;
  }
  // lilToon is found by its folder alone.
  EXPECT_EQ(check_known_packages(table, 3, {}, {{}, true, false}, {}, {}, false),
            (KnownPackageAction{KnownPackageActionKind::latest, {}, true}));
}

TEST(LegacyPaths, MatchFoldersFilesAndNothingBeside) {
  const KnownPackageTable table = fixture_table();
  std::vector<LegacyPackageEntry> entries;
  for (std::size_t row : {0U, 1U}) entries.push_back({collect_known_package_paths(table, row, std::nullopt), row});
  EXPECT_EQ(entries[1].paths, (LegacyPaths{{"assets/_series"}, {"assets/series.txt"}}));
  struct Case {
    std::string path;
    std::optional<std::size_t> row;
  };
  const Case cases[] = {
      {"Assets\\Marker\\Shaders\\a.shader", 0}, {"assets/marker", 0}, {"ASSETS/MARKER/", 0},
      {"assets/markers/a.shader", std::nullopt}, {"assets/series.txt", 1}, {"assets/series.txt2", std::nullopt},
      {"assets/_series/x", 1}, {"assets", std::nullopt},
  };
  // The paths as the package guide's lists are normalised.
  for (const Case& c : cases) {
    const std::vector<std::string> normalized = normalize_legacy_paths({c.path}, {});
    ASSERT_EQ(normalized.size(), 1u) << c.path;
    EXPECT_EQ(match_known_package_entry(entries, normalized.front()), c.row) << c.path;
  }
  const LegacyPaths listed{{"Assets\\Other\\"}, {}};
  EXPECT_EQ(collect_known_package_paths(table, 1, listed), (LegacyPaths{{"assets/other"}, {"assets/series.txt"}}));
}

class CachedListing : public ::testing::Test {
 protected:
  void write_listing(const std::string& serialised, const std::string& text) {
    ASSERT_TRUE(core::ensure_directories(dir.path() / "Repos"));
    ASSERT_TRUE(core::write_file_atomic(dir.path() / "Repos" / (core::format_fnv1a64_hex(serialised) + ".json"), text));
  }
  telvo::testing::TempDir dir;
};

TEST_F(CachedListing, IsFoundByTheSerialisedAddress) {
  // The environment names the file after "https://example.test/" while the table may say it
  // without the final slash or with upper-case letters.
  write_listing("https://example.test/", R"({"repo": {"packages": {"pkg.series": {"versions": {
      "9.3.60": {"legacyFolders": ["Assets\\_Series", "Assets\\B"]},
      "9.3.64-beta.1": {"legacyFolders": {"Assets\\C": 1}},
      "9.3.9": {"legacyFiles": ["x.txt", 5]},
      "9.3.64": {"legacyFolders": ["Assets\\B"]},
      "9.30.1": {},
      "10.0.1": {}}}}}})");
  for (const char* address : {"https://example.test/", "https://example.test", "HTTPS://EXAMPLE.test"}) {
    EXPECT_TRUE(read_cached_repository_listing(dir.path(), address)) << address;
  }
  EXPECT_EQ(list_known_package_versions(dir.path(), "https://example.test", "pkg.series", "9.3"), "9.3.64");
  EXPECT_EQ(list_known_package_versions(dir.path(), "https://example.test", "pkg.series", "10.0"), "10.0.1");
  EXPECT_FALSE(list_known_package_versions(dir.path(), "https://example.test", "pkg.series", "8.1"));
  EXPECT_FALSE(list_known_package_versions(dir.path(), "https://example.test", "pkg.other", "9.3"));
  EXPECT_EQ(list_known_packages_with_legacy(dir.path(), "https://example.test", "pkg.series"),
            (LegacyPaths{{"Assets\\B", "Assets\\C", "Assets\\_Series"}, {"x.txt"}}));
}

TEST_F(CachedListing, UnusableListingsGiveNothing) {
  EXPECT_FALSE(read_cached_repository_listing(dir.path(), "https://missing.test/"));
  EXPECT_FALSE(read_cached_repository_listing(dir.path(), "not an address"));
  write_listing("https://broken.test/", "{\"packages\": ");
  EXPECT_FALSE(read_cached_repository_listing(dir.path(), "https://broken.test/"));
  write_listing("https://array.test/", R"({"packages": {"pkg": {"versions": []}}})");
  EXPECT_TRUE(read_cached_repository_listing(dir.path(), "https://array.test/"));
  EXPECT_FALSE(list_known_package_versions(dir.path(), "https://array.test/", "pkg", "1.0"));
  EXPECT_FALSE(list_known_packages_with_legacy(dir.path(), "https://array.test/", "pkg"));
}

TEST(KnownRepositories, AreNeededForRequestedVpmShaderPackagesAndTheOptimizer) {
  const KnownPackageTable& table = built_in_known_packages();
  std::set<std::string, std::less<>> requested;
  for (const KnownPackage& row : table) requested.insert(row.id);
  std::vector<std::size_t> needed;
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (needs_known_repository(table, row, requested)) needed.push_back(row);
  }
  EXPECT_EQ(needed, (std::vector<std::size_t>{3, 4, 6, 11}));
  EXPECT_FALSE(needs_known_repository(table, 3, {}));
}

TEST(StrictVersion, TakesThreeNumbersAndIgnoresBuildMetadata) {
  using V = std::array<std::uint64_t, 3>;
  EXPECT_EQ(parse_strict_version("3.7.2"), (V{3, 7, 2}));
  EXPECT_EQ(parse_strict_version("1.10.0+build.5"), (V{1, 10, 0}));
  for (const char* bad : {"3.7", "3.7.2.1", "3.7.2-beta", "3.x.2", "", "3..2", ".3.2", "3.7.2+", "a"}) {
    if (std::string_view(bad) == "3.7.2+") continue;  // empty build metadata still leaves 3.7.2
    EXPECT_FALSE(parse_strict_version(bad)) << bad;
  }
  EXPECT_EQ(parse_strict_version("3.7.2+"), (V{3, 7, 2}));
  EXPECT_EQ(version_series("9.3.64"), "9.3");
  EXPECT_FALSE(version_series("10"));
}

}  // namespace
}  // namespace telvo::kelm
