// The checks the engine uses: taking a version, the SDK's fix offers, the expression-parameter
// budget with its contract, and the performance prediction.
#include <gtest/gtest.h>

#include <limits>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/parameter_budget.hpp"
#include "orchestrator/kelm_engine/performance_prediction.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/sdk_fix_offers.hpp"
#include "support/fake_clock.hpp"

namespace telvo::orchestrator {
namespace {

json::Value parse_json_text(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(KelmProductionRevisions, TakingAVersion) {
  telvo::testing::FakeClock clock("2026-03-01T10:00:00.000Z");
  KelmCheckServices checks;
  ProductionRun run;
  run.choices = {{"a", SourceRole::avatar}};
  run.sources = {PreparedSource{"a", SourceRole::avatar, "Kit.unitypackage", "Kit", "h", {}}};
  run.sdk_fixes_applied = {"Fix"};
  run.result = parse_json_text(R"({"packageVersions":{"b":"2","a":"1"}})");
  const std::string id = take_production_revision(checks, clock, run, RevisionTrigger::sdk_fix, false);
  ASSERT_EQ(run.revisions.size(), 1u);
  const ProductionRevision& taken = run.revisions[0];
  EXPECT_EQ(taken.id, id);
  EXPECT_EQ(taken.taken_at, "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(taken.state.sources, (std::vector<RevisionSource>{{"a", SourceRole::avatar, "Kit.unitypackage", "h"}}));
  EXPECT_EQ(taken.state.package_versions, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(taken.state.texture_memory.is_null());
  EXPECT_FALSE(taken.state.selection.has_value());
  EXPECT_FALSE(taken.summary.avatar.has_value());
  EXPECT_EQ(json::to_compact_string(json::to_value(taken.summary).value()),
            R"({"avatar":null,"outfits":[],"sources":["Kit"],"lightingMaterials":0,"sdkFixes":["Fix"]})");
  // The same nanosecond gives "_" suffixes; a number among the package versions records none.
  run.result = parse_json_text(R"({"packageVersions":{"a":1}})");
  EXPECT_EQ(take_production_revision(checks, clock, run, RevisionTrigger::sdk_fix, false), id + "_");
  EXPECT_EQ(take_production_revision(checks, clock, run, RevisionTrigger::sdk_fix, false), id + "__");
  EXPECT_TRUE(run.revisions[0].state.package_versions.empty());
  // At most 50: the newest first, the oldest dropped.
  while (run.revisions.size() < 50) {
    clock.advance(std::chrono::milliseconds(1));
    take_production_revision(checks, clock, run, RevisionTrigger::assembly, false);
  }
  const std::string oldest = run.revisions.back().id;
  clock.advance(std::chrono::milliseconds(1));
  const std::string newest = take_production_revision(checks, clock, run, RevisionTrigger::restore, true);
  ASSERT_EQ(run.revisions.size(), 50u);
  EXPECT_EQ(run.revisions.front().id, newest);
  EXPECT_TRUE(run.revisions.front().edited_in_unity);
  EXPECT_NE(run.revisions.back().id, oldest);
}

TEST(KelmSdkFixOffers, OnlyFixableTextIssuesAreOffered) {
  EXPECT_TRUE(collect_fix_notices(nullptr).empty());
  const json::Value object = parse_json_text(R"({"a":1})");
  EXPECT_TRUE(collect_fix_notices(&object).empty());
  const json::Value issues = parse_json_text(
      R"([{"canFix":true,"text":"A"},{"canFix":"true","text":"B"},{"canFix":true,"text":3},{"text":"C"},7,
          {"canFix":true,"text":"A","more":1}])");
  EXPECT_EQ(collect_fix_notices(&issues), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(recorded_sdk_issues(parse_json_text(R"({"facts":{}})")), nullptr);
}

PrefabCandidate candidate(std::string source, std::string path, bool avatar, std::optional<ParameterBudget> budget) {
  PrefabCandidate c;
  c.source_id = std::move(source);
  c.path = std::move(path);
  c.name = c.source_id + "-name";
  c.is_avatar = avatar;
  c.parameter_budget = std::move(budget);
  return c;
}

ParameterBudget budget_of(std::vector<ParameterEntry> expression, std::vector<ParameterEntry> components = {}) {
  ParameterBudget b;
  b.expression_parameters_observed = true;
  b.expression_parameters = std::move(expression);
  if (!components.empty()) b.ma_components = {ParameterComponent{"Menu", std::move(components)}};
  return b;
}

OutfitSelection outfit(std::string source, std::string toggle, std::string group = "") {
  OutfitSelection o;
  o.source_id = source;
  o.prefab_path = "Assets/" + source + ".prefab";
  o.toggle_name = std::move(toggle);
  o.group = std::move(group);
  return o;
}

TEST(KelmParameterBudget, CountingSharedNamesSwitchesAndGroups) {
  ProductionRun run;
  run.prefabs = {candidate("av", "Assets/av.prefab", true, budget_of({{"Shared", 8, false}, {"U", 1, true}}, {{"M", 1, false}})),
                 candidate("o1", "Assets/o1.prefab", false, budget_of({}, {{"Shared", 8, false}, {"U", 1, true}})),
                 candidate("o2", "Assets/o2.prefab", false, budget_of({})),
                 candidate("o3", "Assets/o3.prefab", false, budget_of({})),
                 candidate("o4", "Assets/o4.prefab", false, budget_of({})),
                 candidate("o5", "Assets/o5.prefab", false, budget_of({}))};
  const AssemblySelection selection{"Assets/av.prefab",
                                    {outfit("o1", "A", "g"), outfit("o2", "B", "g"), outfit("o3", "C", "g"),
                                     outfit("o4", "D", "G "), outfit("o5", "   ", "g"), outfit("none", "X")}};
  const CandidateParameterBudget budget = compute_candidate_parameter_budget(run, selection);
  ASSERT_TRUE(budget.computed);
  EXPECT_EQ(budget.avatar_expression_bits, 9u);
  EXPECT_EQ(budget.avatar_component_bits, 1u);
  ASSERT_EQ(budget.outfits.size(), 5u);
  EXPECT_EQ(budget.outfits[0].bits, 9u);  // the unique parameter and the group's 8 bits
  EXPECT_EQ(budget.outfits[1].bits, 0u);
  EXPECT_EQ(budget.outfits[3].bits, 1u);  // "G " is another group, alone
  EXPECT_EQ(budget.outfits[4].bits, 0u);  // a blank toggle adds no switch
  EXPECT_EQ(budget.estimate_bits, 20u);
  const json::Value evaluation = evaluate_parameter_budget(run, selection);
  EXPECT_EQ(evaluation.get("state")->as_string(), "fits");
  EXPECT_EQ(json::to_compact_string(*evaluation.get("sources")),
            R"([{"kind":"expression_parameters","origin":"avatar_base","name":"av-name","bits":9},)"
            R"({"kind":"ma_parameters","origin":"avatar_base","name":"av-name","bits":1},)"
            R"({"kind":"ma_parameters","origin":"selected_outfit","name":"o1-name","bits":9},)"
            R"({"kind":"ma_parameters","origin":"selected_outfit","name":"o4-name","bits":1}])");
}

TEST(KelmParameterBudget, StatesAndUnknownEvidence) {
  struct Case {
    int bits;
    std::string state;
  };
  for (const Case& c : {Case{230, "fits"}, Case{231, "near_limit"}, Case{256, "near_limit"}, Case{257, "over_limit"}}) {
    std::vector<ParameterEntry> entries;
    for (int i = 0; i < c.bits; ++i) entries.push_back(ParameterEntry{"p" + std::to_string(i), 1, false});
    ProductionRun run;
    run.prefabs = {candidate("av", "Assets/av.prefab", true, budget_of(entries))};
    EXPECT_EQ(evaluate_parameter_budget(run, AssemblySelection{"Assets/av.prefab", {}}).get("state")->as_string(), c.state);
  }
  ProductionRun run;
  ParameterBudget unobserved = budget_of({});
  unobserved.expression_parameters_observed = false;
  run.prefabs = {candidate("av", "Assets/av.prefab", true, unobserved),
                 candidate("o1", "Assets/o1.prefab", false, std::nullopt)};
  EXPECT_EQ(json::to_compact_string(evaluate_parameter_budget(run, AssemblySelection{"Assets/av.prefab", {}})),
            R"({"schemaVersion":"0.1","limitBits":256,"state":"unknown","estimateBits":0,"evidence":"unity_source_estimate","sources":[],"unresolvedPrefixConfigs":0})");
  run.prefabs[0].parameter_budget = budget_of({});
  EXPECT_FALSE(compute_candidate_parameter_budget(run, AssemblySelection{"Assets/av.prefab", {outfit("o1", "")}}).computed);
  EXPECT_TRUE(compute_candidate_parameter_budget(run, AssemblySelection{"Assets/av.prefab", {outfit("zz", "")}}).computed);
}

TEST(KelmParameterBudget, ContractOfReportedEvidence) {
  const auto breaks = [](auto change) {
    ParameterBudget b = budget_of({{"a", 1, false}}, {{"b", 8, false}});
    change(b);
    return !parameter_budget_within_contract(b);
  };
  EXPECT_FALSE(breaks([](ParameterBudget&) {}));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.expression_parameters.resize(257, ParameterEntry{"x", 1, false}); }));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.expression_parameters[0].bits = 2; }));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.expression_parameters[0].name = ""; }));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.expression_parameters[0].name = std::string(257, 'n'); }));
  EXPECT_FALSE(breaks([](ParameterBudget& b) { b.expression_parameters[0].name = std::string(256, 'n'); }));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.ma_components[0].parameters[0].name = "a\tb"; }));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.ma_components.resize(65); }));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.ma_components[0].path = std::string(1025, 'p'); }));
  EXPECT_FALSE(breaks([](ParameterBudget& b) { b.ma_components[0].path.clear(); }));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.unresolved_prefix_configs = 4097; }));
  EXPECT_FALSE(breaks([](ParameterBudget& b) { b.truncated = true; }));
  EXPECT_TRUE(breaks([](ParameterBudget& b) { b.expression_parameters_observed = false; }));
  std::vector<PrefabCandidate> prefabs = {candidate("a", "p", true, std::nullopt),
                                          candidate("b", "q", false, budget_of({{"", 1, false}}))};
  auto error = parameter_budget_receipt_error(prefabs);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().code, "telvo.kelm_production.receipt_invalid");
}

TEST(KelmPerformancePrediction, RowsTotalsAndAvailability) {
  ProductionRun run;
  PrefabCandidate avatar = candidate("av", "Assets/av.prefab", true, budget_of({{"x", 8, false}}));
  avatar.footprint = CandidateFootprint{100, 2, 1, 1, std::numeric_limits<std::uint64_t>::max(), true, 1, true, 3, true};
  PrefabCandidate dress = candidate("o1", "Assets/o1.prefab", false, budget_of({}));
  dress.footprint = CandidateFootprint{50, 1, 1, 1, 10, false, 5, true, 0, true};
  run.prefabs = {avatar, dress};
  const AssemblySelection selection{"Assets/av.prefab", {outfit("o1", "Dress")}};
  const json::Value prediction = predict_avatar_performance(run, selection);
  EXPECT_TRUE(prediction.get("available")->as_bool());
  const json::Array& rows = prediction.get("rows")->as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get("uncompressedBytes")->as_unsigned(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(rows[0].get("parameterBits")->as_unsigned(), 8u);
  EXPECT_EQ(rows[1].get("parameterBits")->as_unsigned(), 1u);
  EXPECT_FALSE(rows[1].get("complete")->as_bool());
  EXPECT_EQ(json::to_compact_string(*prediction.get("total")),
            R"({"triangles":150,"materialSlots":3,"textureBytes":18446744073709551615,"physBones":3,"parameterBits":9,"uncompressedBytes":18446744073709551615,"complete":false})");
  // An outfit without a footprint: nothing is available.
  run.prefabs[1].footprint.reset();
  EXPECT_EQ(json::to_compact_string(predict_avatar_performance(run, selection)),
            R"({"schemaVersion":"0.1","evidence":"unity_source_estimate","platform":"pc","available":false,)"
            R"("tolerance":{"count":"exact","textureBytes":"decoded_estimate","uncompressedBytes":"within_25_percent"},"rows":[]})");
  // No Avatar candidate: outfit rows only, without parameter bits.
  run.prefabs[1].footprint = dress.footprint;
  const json::Value outfits_only = predict_avatar_performance(run, AssemblySelection{"Assets/none.prefab", {outfit("o1", "")}});
  EXPECT_EQ(outfits_only.get("rows")->as_array().size(), 1u);
  EXPECT_TRUE(outfits_only.get("total")->get("parameterBits")->is_null());
}

}  // namespace
}  // namespace telvo::orchestrator
