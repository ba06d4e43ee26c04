// lilToon light limits in material files (property lines, byte-preserving rewrite, containment,
// special and huge files), the lighting plan's reference, entries and skips, and the capture of
// recorded lighting.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/field_checks.hpp"
#include "orchestrator/kelm_checks/light_limit_files.hpp"
#include "orchestrator/kelm_checks/lighting_plan.hpp"
#include "orchestrator/kelm_checks/recorded_lighting.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace {

std::string outcome(const core::AppErrorV1& error) {
  std::string code = error.code;
  if (code.starts_with(kKelmProductionCodePrefix)) code.erase(0, kKelmProductionCodePrefix.size());
  return code + ": " + kelm_error_detail(error);
}

TEST(LightLimitTokens, PropertyLinesAndValues) {
  struct Case {
    const char* text;
    std::optional<std::string> min;
  };
  const Case cases[] = {
      {"    - _LightMinLimit: 0.05\n", "0.05"},
      {"- _LightMinLimit:\t0.05   \r\n", "0.05"},
      {"\t - _LightMinLimit: 0.05", "0.05"},
      {"- _LightMinLimit:\n", ""},
      {"-  _LightMinLimit: 0.05\n", std::nullopt},
      {"- _LightMinLimitX: 0.05\n", std::nullopt},
      {"- _LightMinLimit: 0.05\n- _LightMinLimit: 0.05\n", std::nullopt},
      {"x: 1\n", std::nullopt},
      {"- _LightMinLimit: a\xff" "b\n", "a\xef\xbf\xbd" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_light_limit_token(c.text, kLightMinLimit), c.min) << c.text;
}

TEST(LightLimitTokens, ReplacementKeepsEveryOtherByte) {
  struct Case {
    const char* text;
    const char* expected;
    const char* value;
    const char* result;  // or the error
  };
  const Case cases[] = {
      {"a\r\n    - _LightMaxLimit: 1   \r\nb\r\n", "1", "0.8", "a\r\n    - _LightMaxLimit: 0.8   \r\nb\r\n"},
      {"a\n- _LightMaxLimit: 1", "1", "0.8", "a\n- _LightMaxLimit: 0.8"},
      {"- _LightMaxLimit:\n", "", "1", "- _LightMaxLimit:1\n"},
      {"- _LightMaxLimit: 1.0\n", "1", "0.8",
       "material_changed: The _LightMaxLimit value changed since the review. Plan the lighting again."},
      {"x\n", "1", "0.8", "material_invalid: A material must carry exactly one _LightMaxLimit line; found 0."},
      {"- _LightMaxLimit: 1\n- _LightMaxLimit: 1\n", "1", "0.8",
       "material_invalid: A material must carry exactly one _LightMaxLimit line; found 2."},
  };
  for (const Case& c : cases) {
    auto replaced = replace_light_limit_values(c.text, kLightMaxLimit, c.expected, c.value);
    EXPECT_EQ(replaced ? *replaced : outcome(replaced.error()), c.result) << c.text;
  }
}

TEST(LightLimitTokens, NumberTextsAndEquality) {
  for (std::string_view ok : {"0", "-0.5", "1e-3", "2E+10", "1.0"}) EXPECT_TRUE(is_bounded_number_text(ok)) << ok;
  for (std::string_view bad : {"01", "+1", ".5", "1.", "1e", "", "inf", "NaN", " 1"}) {
    EXPECT_FALSE(is_bounded_number_text(bad)) << bad;
  }
  EXPECT_FALSE(is_bounded_number_text(std::string(65, '1')));
  EXPECT_TRUE(is_bounded_number_text(std::string(64, '1')));
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {{"1", "1.0", true},     {"0.050", "0.05", true}, {"1e0", "1", true},
                        {"abc", "abc", true},   {"abc", "abd", false},   {"inf", "1e999", false},
                        {"0x10", "16", false},  {"nan", "nan", true},    {"1", "2", false}};
  for (const Case& c : cases) EXPECT_EQ(light_limits_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
}

class MaterialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "project";
    std::filesystem::create_directories(root / "Assets" / "M");
  }
  void put(const std::string& material, const std::string& bytes) {
    std::filesystem::create_directories((root / material).parent_path());
    std::ofstream(root / material, std::ios::binary) << bytes;
  }
  std::string text(const std::string& material) {
    auto bytes = core::read_file(root / material, 1 << 20);
    return bytes ? *bytes : "<missing>";
  }
  static std::string liltoon(const std::string& min, const std::string& max, const std::string& eol = "\n") {
    return "Material:" + eol + "  _lilToonVersion: 44" + eol + "  m_Floats:" + eol + "    - _LightMinLimit: " + min +
           eol + "    - _LightMaxLimit: " + max + eol;
  }
  static LightingEntry entry(std::string material, LightingLimits current, LightingLimits proposed) {
    return LightingEntry{std::move(material), "s-outfit", std::move(current), std::move(proposed)};
  }
  std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root / folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  telvo::testing::TempDir dir;
  std::filesystem::path root;
};

TEST_F(MaterialFiles, WriteChangesOnlyTheValuesAndLeavesNoPendingFile) {
  put("Assets/M/Body.mat", liltoon("0.05", "1", "\r\n"));
  put("Assets/M/Body.pending", "a real asset");
  put("Assets/M/Same.mat", liltoon("0.1", "1"));
  const std::vector<LightingEntry> entries = {
      entry("Assets/M/Body.mat", {"0.05", "1"}, {"0.1", "0.8"}),
      // Equal under number equality: the file is neither compared nor touched.
      entry("Assets/M/Same.mat", {"0.10", "1.0"}, {"0.1", "1"})};
  ASSERT_TRUE(write_material_light_limits(root, entries).has_value());
  EXPECT_EQ(text("Assets/M/Body.mat"), liltoon("0.1", "0.8", "\r\n"));
  EXPECT_EQ(text("Assets/M/Same.mat"), liltoon("0.1", "1"));
  EXPECT_EQ(text("Assets/M/Body.pending"), "a real asset");
  EXPECT_EQ(listing("Assets/M"), (std::vector<std::string>{"Body.mat", "Body.pending", "Same.mat"}));
  EXPECT_TRUE(verify_material_light_limits(root, entries).has_value());
  EXPECT_EQ(outcome(verify_material_light_limits(root, {{entry("Assets/M/Body.mat", {}, {"0.1", "0.9"})}}).error()),
            "lighting_unverified: Assets/M/Body.mat does not hold the reviewed lighting limits.");
}

// Materials of several folders, interleaved: all written, no pending file left in any folder.
TEST_F(MaterialFiles, MaterialsOfSeveralFoldersAreAllWritten) {
  for (const char* path : {"Assets/A/1.mat", "Assets/B/1.mat", "Assets/A/2.mat"}) put(path, liltoon("0.05", "1"));
  std::vector<LightingEntry> entries;
  for (const char* path : {"Assets/A/1.mat", "Assets/B/1.mat", "Assets/A/2.mat"}) {
    entries.push_back(entry(path, {"0.05", "1"}, {"0.1", "1"}));
  }
  ASSERT_TRUE(write_material_light_limits(root, entries).has_value());
  for (const char* path : {"Assets/A/1.mat", "Assets/B/1.mat", "Assets/A/2.mat"}) {
    EXPECT_EQ(text(path), liltoon("0.1", "1")) << path;
  }
  EXPECT_EQ(listing("Assets/A"), (std::vector<std::string>{"1.mat", "2.mat"}));
  EXPECT_EQ(listing("Assets/B"), (std::vector<std::string>{"1.mat"}));
}

TEST_F(MaterialFiles, FailuresLeaveTheFailingMaterialAsItWas) {
  put("Assets/M/A.mat", liltoon("0.05", "1"));
  put("Assets/M/B.mat", liltoon("0.1", "1"));
  const auto failed = write_material_light_limits(
      root, std::vector<LightingEntry>{entry("Assets/M/A.mat", {"0.05", "1"}, {"0.2", "1"}),
                                       entry("Assets/M/B.mat", {"0.05", "1"}, {"0.2", "1"})});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(outcome(failed.error()),
            "material_changed: The _LightMinLimit value changed since the review. Plan the lighting again.");
  EXPECT_EQ(text("Assets/M/A.mat"), liltoon("0.2", "1"));
  EXPECT_EQ(text("Assets/M/B.mat"), liltoon("0.1", "1"));
}

TEST_F(MaterialFiles, ResolvingAndReadingRefuseWhatIsNoMaterialOfTheProject) {
  put("Assets/M/A.mat", liltoon("0.05", "1"));
  std::filesystem::create_directories(dir.path() / "outside");
  std::ofstream(dir.path() / "outside" / "X.mat") << liltoon("0", "1");
  put("Assets/M/Huge.mat", std::string(kMaxMaterialFileBytes + 1, 'x'));

  EXPECT_TRUE(resolve_project_material_path(root, "Assets/M/A.mat").has_value());
  const auto expect_refused = [&](const char* material, const char* code) {
    const std::vector<MaterialUseFact> uses = {{"avatar", "Body", material}};
    auto read = read_material_light_limits(root, uses);
    ASSERT_FALSE(read.has_value()) << material;
    EXPECT_EQ(read.error().code, std::string(kKelmProductionCodePrefix) + code) << material;
  };
  expect_refused("Assets/M/None.mat", "material_unreadable");
  expect_refused("Assets/M/Huge.mat", "material_unreadable");
  EXPECT_EQ(resolve_project_material_path(dir.path() / "gone", "Assets/M/A.mat").error().code,
            "telvo.kelm_production.project_missing");

  TELVO_SKIP_WITHOUT_SYMLINKS();
  std::filesystem::create_symlink(dir.path() / "outside" / "X.mat", root / "Assets" / "M" / "Link.mat");
  std::filesystem::create_directory_symlink(dir.path() / "outside", root / "Assets" / "Out");
  expect_refused("Assets/M/Link.mat", "result_invalid");
  expect_refused("Assets/Out/X.mat", "result_invalid");
  EXPECT_EQ(outcome(resolve_project_material_path(root, "Assets/M/Link.mat").error()),
            "result_invalid: A material path leaves the work project: Assets/M/Link.mat");
  TELVO_SKIP_WITHOUT_SPECIAL_FILE(telvo::testing::SpecialFile::Fifo);
  telvo::testing::make_special_file(root / "Assets" / "M" / "Fifo.mat", telvo::testing::SpecialFile::Fifo);
  expect_refused("Assets/M/Fifo.mat", "material_unreadable");
}

TEST_F(MaterialFiles, ReadingMapsEachMaterialOnce) {
  put("Assets/M/A.mat", liltoon("0.05", "1"));
  put("Assets/M/B.mat", "plain material\n- _LightMinLimit: 0\n");
  const std::vector<MaterialUseFact> uses = {
      {"avatar", "Body", "Assets/M/B.mat"}, {"avatar", "Face", "Assets/M/A.mat"}, {"o", "Top", "Assets/M/A.mat"}};
  auto read = read_material_light_limits(root, uses);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (MaterialLimitsMap{{"Assets/M/A.mat", {"0.05", "1", true}},
                                      {"Assets/M/B.mat", {"0", std::nullopt, false}}}));
}

// ---- The plan's reference, entries and skips over a limits map.

MaterialLightLimits lil(std::optional<std::string> min, std::optional<std::string> max) { return {min, max, true}; }

std::string describe(const LightingPlan& plan) {
  std::ostringstream out;
  out << "ref=" << (plan.reference ? plan.reference->min + "/" + plan.reference->max : *plan.reference_reason);
  for (const LightingEntry& e : plan.entries) {
    out << " entry " << e.material << "@" << e.source_id << " " << e.current.min << "/" << e.current.max << "->"
        << e.proposed.min << "/" << e.proposed.max;
  }
  for (const LightingSkip& s : plan.skipped) out << " skip " << s.material << ":" << s.reason;
  return out.str();
}

TEST(LightingPlanEntries, ReferenceVoteAndSkips) {
  struct Case {
    const char* name;
    std::vector<MaterialUseFact> facts;
    MaterialLimitsMap limits;
    const char* plan;
  };
  const std::string a = "Assets/a.mat", b = "Assets/b.mat", c = "Assets/c.mat", o = "Assets/o.mat",
                    p = "Assets/p.mat";
  const Case cases[] = {
      {"defaults of an avatar material without lines",
       {{"avatar", "Body", a}, {"s1", "Top", o}, {"s1", "Top", p}},
       {{a, lil({}, {})}, {o, lil("0.050", "1.0")}, {p, lil("0", "1")}},
       "ref=0.05/1 entry Assets/p.mat@s1 0/1->0.05/1"},
      {"two body renderers with one pair",
       {{"avatar", "Armature/Body", a}, {"avatar", "Body", b}, {"s1", "x", o}},
       {{a, lil("0.1", "1")}, {b, lil("0.1", "1")}, {o, lil("0", "1")}},
       "ref=0.1/1 entry Assets/o.mat@s1 0/1->0.1/1"},
      {"two body pairs tie although a vote would win",
       {{"avatar", "Body", a}, {"avatar", "Avatar/BODY", b}, {"avatar", "Hair", c}, {"s1", "x", o}},
       {{a, lil("0.1", "1")}, {b, lil("0.2", "1")}, {c, lil("0.1", "1")}, {o, lil("0", "1")}},
       "ref=tie"},
      {"texts tell body pairs apart",
       {{"avatar", "Body", a}, {"avatar", "Body", b}},
       {{a, lil("0.05", "1")}, {b, lil("0.050", "1")}},
       "ref=tie"},
      {"no body: the vote, a material voting once",
       {{"avatar", "Body_low", a}, {"avatar", "Body/", a}, {"avatar", "H1", a}, {"avatar", "H2", b},
        {"avatar", "H3", c}, {"s1", "x", o}},
       {{a, lil("0.2", "1")}, {b, lil("0.1", "1")}, {c, lil("0.1", "1")}, {o, lil("0", "1")}},
       "ref=0.1/1 entry Assets/o.mat@s1 0/1->0.1/1"},
      {"a vote tie",
       {{"avatar", "H1", a}, {"avatar", "H2", b}},
       {{a, lil("0.2", "1")}, {b, lil("0.1", "1")}},
       "ref=tie"},
      {"no avatar lilToon; non-lilToon materials are absent",
       {{"avatar", "Body", a}, {"s1", "x", o}},
       {{a, {"0", "1", false}}, {o, lil("0", "1")}},
       "ref=no_avatar_liltoon"},
      {"shared materials are skipped; first owner wins; one line missing gives nothing",
       {{"avatar", "Body", a}, {"s1", "x", a}, {"s2", "y", o}, {"s1", "z", o}, {"s1", "w", p}},
       {{a, lil("0.1", "1")}, {o, lil("0", "1")}, {p, lil({}, "1")}},
       "ref=0.1/1 entry Assets/o.mat@s2 0/1->0.1/1 skip Assets/a.mat:shared_with_avatar"},
      {"shared materials are skipped without a reference too",
       {{"avatar", "H1", a}, {"avatar", "H2", b}, {"s1", "x", a}},
       {{a, lil("0.2", "1")}, {b, lil("0.1", "1")}},
       "ref=tie skip Assets/a.mat:shared_with_avatar"},
  };
  for (const Case& c_ : cases) EXPECT_EQ(describe(plan_lighting_entries(c_.facts, c_.limits)), c_.plan) << c_.name;
}

TEST(LightingPlanFacts, MaterialUseRules) {
  struct Case {
    const char* result;
    const char* outcome;
  };
  const Case cases[] = {
      {R"(null)", "inspect_required: This run's check has no material use facts. Reinspect the work project."},
      {R"({"facts":{}})", "inspect_required: This run's check has no material use facts. Reinspect the work project."},
      {R"({"facts":{"materialUse":{}}})", "result_invalid: Material use facts are malformed."},
      {R"({"facts":{"materialUse":[{"owner":"","renderer":"","material":"Assets/a.mat"}]}})",
       "result_invalid: Material use facts are malformed."},
      {R"({"facts":{"materialUse":[{"owner":"a","renderer":"","material":"Packages/x.mat"}]}})",
       "result_invalid: Material use facts are malformed."},
      {R"({"facts":{"materialUse":[{"owner":"a","material":"Assets/x.mat"}]}})",
       "result_invalid: Material use facts are malformed."},
      {R"({"facts":{"materialUse":[{"owner":"a","renderer":"","material":"Assets/x.mat","extra":1}]}})", "1 use"},
  };
  for (const Case& c : cases) {
    ProductionRun run;
    run.result = json::parse_json_value_text(c.result).value();
    auto facts = parse_material_use_facts(run);
    EXPECT_EQ(facts ? std::to_string(facts->size()) + " use" : outcome(facts.error()), c.outcome) << c.result;
  }
  std::string many = R"({"facts":{"materialUse":[)";
  for (int i = 0; i <= 512; ++i) many += std::string(i ? "," : "") + R"({"owner":"a","renderer":"","material":"Assets/x.mat"})";
  ProductionRun run;
  run.result = json::parse_json_value_text(many + "]}}").value();
  EXPECT_FALSE(parse_material_use_facts(run).has_value());
}

TEST_F(MaterialFiles, CaptureTakesLilToonMaterialsWithBothLines) {
  put("Assets/M/A.mat", liltoon("0.05", "1"));
  put("Assets/M/B.mat", "_lilToonVersion\n- _LightMaxLimit: 1\n");
  put("Assets/M/C.mat", "- _LightMinLimit: 0\n- _LightMaxLimit: 1\n");
  put("Assets/M/D.mat", liltoon("0.1", "0.9"));
  ProductionRun run;
  run.project_root = root;
  run.result = json::parse_json_value_text(R"({"facts":{"materialUse":[
    {"owner":"s1","renderer":"x","material":"Assets/M/D.mat"},
    {"owner":"avatar","renderer":"Body","material":"Assets/M/A.mat"},
    {"owner":"s1","renderer":"y","material":"Assets/M/A.mat"},
    {"owner":"s1","renderer":"z","material":"Assets/M/B.mat"},
    {"owner":"s1","renderer":"w","material":"Assets/M/C.mat"}]}})").value();
  EXPECT_EQ(capture_material_lighting(run), (std::vector<MaterialLighting>{{"Assets/M/D.mat", "0.1", "0.9"},
                                                                             {"Assets/M/A.mat", "0.05", "1"}}));
  std::filesystem::remove(root / "Assets" / "M" / "C.mat");
  EXPECT_TRUE(capture_material_lighting(run).empty());
  run.result = json::Value();
  EXPECT_TRUE(capture_material_lighting(run).empty());
}

}  // namespace
}  // namespace telvo::orchestrator
