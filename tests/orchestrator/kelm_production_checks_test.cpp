#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/optimizer_receipts.hpp"
#include "orchestrator/kelm_production/outfit_removal_bounds.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "kelm_production_fakes.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace kelm_production_checks_test {

using testing::FakeProductionAccess;

std::string failure(const Result<void, core::AppErrorV1>& result) {
  if (result) return "ok";
  return result.error().code.substr(std::string("telvo.kelm_production.").size()) + ": " +
         kelm_error_detail(result.error());
}

json::Value parse(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(KelmRunChecks, ProjectFingerprint) {
  // The fake's project is at content 1: "fp-1", and "sha256:v1-1" in the older form.
  struct Case {
    std::string name;
    std::string recorded;
    bool matches;
    int v1_calls;
  };
  const Case cases[] = {
      {"fast matches", "fp-1", true, 0},
      {"older form matches", "sha256:v1-1", true, 1},
      {"older form differs", "sha256:v1-0", false, 1},
      {"other form differs", "old", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProductionAccess access;
    ProductionRun run;
    run.project_fingerprint = c.recorded;
    auto check = check_project_fingerprint(access, run);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(*check, (FingerprintCheck{c.matches, "fp-1"}));
    EXPECT_EQ(access.adapter.count("fingerprint_work_project_v1"), c.v1_calls);
  }
  FakeProductionAccess failing;
  failing.adapter.locked = true;
  auto error = check_project_fingerprint(failing, ProductionRun{});
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().code, "telvo.kelm_production.project_open");
}

TEST(KelmRunChecks, SdkHandoffReadiness) {
  struct Case {
    std::string phase;
    Result<ProductionEditor, core::AppErrorV1> editor;
    std::string expected;
  };
  const std::string not_ready = "result_not_ready: Assemble a result before opening the SDK handoff.";
  const Case cases[] = {
      {"succeeded", ProductionEditor{"/u", "2022"}, "ok"},
      {"ready", ProductionEditor{"/u", "2022"}, not_ready},
      {"assembling", ProductionEditor{"/u", "2022"}, not_ready},
      {"failed", ProductionEditor{"/u", "2022"}, not_ready},
      {"restored", ProductionEditor{"/u", "2022"}, not_ready},
      {"Succeeded", ProductionEditor{"/u", "2022"}, not_ready},
      {"succeeded", ProductionEditor{"/u", "2023"}, "editor_drift: The selected Editor identity changed."},
      {"succeeded", unexpected(build_kelm_production_error(kelm_codes::editor_unavailable, "None.")), "editor_unavailable: None."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    FakeProductionAccess access;
    if (c.editor) {
      access.adapter.editor = *c.editor;
    } else {
      access.adapter.fail("select_production_editor", c.editor.error());
    }
    ProductionRun run;
    run.run_id = "r";
    run.phase = c.phase;
    run.editor = {"/u", "2022"};
    access.runs["r"] = run;
    EXPECT_EQ(failure(require_sdk_handoff_ready(access, "r")), c.expected);
  }
  FakeProductionAccess empty;
  EXPECT_EQ(failure(require_sdk_handoff_ready(empty, "r")), "run_missing: No such run.");
}

TEST(KelmRunChecks, ProgressValueMissingRootAndReleaseWords) {
  ProductionStep step{"assembly", "Assemble", "running", "", std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_compact_string(build_production_progress_value("r", step)),
            R"({"operation":"kelm.production","runId":"r","step":"assembly","name":"Assemble","startedAt":""})");
  step.started_at = "t";
  EXPECT_EQ(build_production_progress_value("r", step).get("startedAt")->as_string(), "t");

  telvo::testing::TempDir dir;
  ProductionRun run;
  run.project_root = dir.path();
  EXPECT_FALSE(is_project_root_missing(run));
  run.project_root = dir.path() / "gone";
  EXPECT_TRUE(is_project_root_missing(run));

  const auto error = [](std::string code, core::ErrorCategory category) {
    return core::new_app_error(std::move(code), category, "k", "c");
  };
  using enum core::ErrorCategory;
  const std::pair<core::AppErrorV1, std::string_view> cases[] = {
      {error("telvo.kelm_production.upload_failed", cancelled), "cancelled"},
      {error("telvo.task.cancelled", cancelled), "cancelled"},
      {error("telvo.kelm_production.upload_timeout", validation), "timeout"},
      {error("telvo.kelm_production.editor_unavailable", validation), "editor_unavailable"},
      {error("telvo.kelm_production.open_failed", validation), "editor_unavailable"},
      {error("telvo.kelm_production.upload_failed", validation), "unknown"},
      {error("telvo.kelm_production.upload_timeout ", validation), "unknown"},
  };
  for (const auto& [e, word] : cases) EXPECT_EQ(classify_release_failure(e), word) << e.code;
}

// Facts with the given members; the run's optimizer is on, off or absent.
ProductionRun optimizer_run(std::string_view facts, std::optional<bool> enabled) {
  ProductionRun run;
  json::Object result;
  result.insert("facts", parse(facts));
  run.result = json::Value(std::move(result));
  if (enabled) run.optimizer = OptimizerState{*enabled, std::nullopt, std::nullopt};
  return run;
}

TEST(KelmOptimizer, WarningsFollowTheFacts) {
  struct Case {
    std::string facts;
    std::optional<bool> enabled;
    std::string expected_facts;
  };
  const std::string ma = R"("nadena.dev.modular_avatar.core.ModularAvatarMergeArmature")";
  const Case cases[] = {
      {R"({"parameters":[],"components":[)" + ma + "]}", true, R"({"parameters":[],"components":[)" + ma + "]}"},
      {R"({"parameters":[],"components":[)" + ma + R"(,"VRCFury"]})", true,
       R"({"parameters":[],"components":[)" + ma + R"(,"VRCFury"],"optimizerWarnings":["osc_gimmick_possible"]})"},
      {R"({"components":["",1,"nadena.dev.modular_avatar.x"]})", true, R"({"components":["",1,"nadena.dev.modular_avatar.x"]})"},
      {R"({"components":["Short"]})", true, R"({"components":["Short"],"optimizerWarnings":["osc_gimmick_possible"]})"},
      {R"({"parameters":[1]})", true, R"({"parameters":[1],"optimizerWarnings":["osc_gimmick_possible"]})"},
      {R"({"faceTracking":{"manualReplayRequired":true}})", true,
       R"({"faceTracking":{"manualReplayRequired":true},"optimizerWarnings":["osc_gimmick_possible"]})"},
      {R"({"faceTracking":{"manualReplayRequired":"true","state":"none"}})", true,
       R"({"faceTracking":{"manualReplayRequired":"true","state":"none"}})"},
      {R"({"faceTracking":{"state":"parameters_found"}})", true,
       R"({"faceTracking":{"state":"parameters_found"},"optimizerWarnings":["osc_gimmick_possible"]})"},
      // Off: an earlier warning goes; the last member takes its place.
      {R"({"optimizerWarnings":["osc_gimmick_possible"],"parameters":[1],"x":0})", false, R"({"x":0,"parameters":[1]})"},
      // An existing member keeps its position.
      {R"({"optimizerWarnings":[],"parameters":[1]})", true, R"({"optimizerWarnings":["osc_gimmick_possible"],"parameters":[1]})"},
      // No optimizer: an earlier warning stays while a gimmick is possible, none is gained.
      {R"({"optimizerWarnings":["osc_gimmick_possible"],"parameters":[1]})", std::nullopt,
       R"({"optimizerWarnings":["osc_gimmick_possible"],"parameters":[1]})"},
      {R"({"optimizerWarnings":["osc_gimmick_possible"],"parameters":[]})", std::nullopt, R"({"parameters":[]})"},
      {R"({"parameters":[1]})", std::nullopt, R"({"parameters":[1]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.facts);
    ProductionRun run = optimizer_run(c.facts, c.enabled);
    collect_optimizer_warnings(run);
    EXPECT_EQ(json::to_compact_string(*run.result.get("facts")), c.expected_facts);
  }
  ProductionRun no_facts;
  no_facts.result = parse(R"({"facts":[1]})");
  no_facts.optimizer = OptimizerState{true, std::nullopt, std::nullopt};
  collect_optimizer_warnings(no_facts);
  EXPECT_EQ(json::to_compact_string(no_facts.result), R"({"facts":[1]})");
}

std::string metrics(std::string_view platform = "pc", std::string_view overall = "Good") {
  return std::string(R"({"platform":")") + std::string(platform) + R"(","overall":")" + std::string(overall) +
         R"(","stats":[],"triangles":1,"materialSlots":1,"meshes":1,"skinnedMeshes":0,"textureBytes":0,)"
         R"("meshBytes":0,"physBones":0,"textureComplete":true,"meshComplete":true,"physBonesKnown":false})";
}

std::string report(std::string_view state, std::string_view measured_at = "t",
                   std::string_view detail = "", std::string_view before = "") {
  const std::string b = before.empty() ? metrics() : std::string(before);
  return std::string(R"({"localMeasurementOnly":true,"enabled":true,"measuredAt":")") + std::string(measured_at) +
         R"(","detail":")" + std::string(detail) + R"(","state":")" + std::string(state) + R"(","before":)" + b +
         R"(,"after":)" + metrics() + "}";
}

TEST(KelmOptimizer, ReceiptRules) {
  struct Case {
    std::string name;
    std::string receipt;
    bool required;
    std::string expected;
    std::vector<std::string> keys_after;  // receipt keys left on success
  };
  std::string nine = R"({"optimizerWarnings":[)";
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + "1";
  nine += "]}";
  const std::string bad = "receipt_invalid: ";
  const Case cases[] = {
      {"empty warnings dropped", R"({"optimizerWarnings":[],"op":1})", false, "ok", {"op"}},
      {"one warning kept", R"({"optimizerWarnings":["osc_gimmick_possible"]})", false, "ok", {"optimizerWarnings"}},
      {"duplicate warning", R"({"optimizerWarnings":["osc_gimmick_possible","osc_gimmick_possible"]})", false,
       bad + "Unsupported or duplicate optimizer warning code.", {}},
      {"unknown warning", R"({"optimizerWarnings":["other"]})", false, bad + "Unsupported or duplicate optimizer warning code.", {}},
      {"nine entries", nine, false, bad + "optimizerWarnings exceeds its bound.", {}},
      {"not an array", R"({"optimizerWarnings":"osc_gimmick_possible"})", false, bad + "optimizerWarnings must be an array.", {}},
      {"not a string", R"({"optimizerWarnings":[1]})", false, bad + "optimizerWarnings entries must be strings.", {}},
      {"report missing, required", "{}", true, bad + "kelm_optimizer receipt is missing optimizerReport.", {}},
      {"report missing, not required", "{}", false, "ok", {}},
      {"report not object", R"({"optimizerReport":[]})", false, bad + "optimizerReport must be an object.", {}},
      {"measurement text true", R"({"optimizerReport":{"localMeasurementOnly":"true"}})", false,
       bad + "optimizerReport must declare localMeasurementOnly: true.", {}},
      {"enabled missing", R"({"optimizerReport":{"localMeasurementOnly":true}})", false,
       bad + "optimizerReport.enabled must be a boolean.", {}},
      {"measuredAt missing", R"({"optimizerReport":{"localMeasurementOnly":true,"enabled":false}})", false,
       bad + "optimizerReport.measuredAt must be a string.", {}},
      {"detail missing", R"({"optimizerReport":{"localMeasurementOnly":true,"enabled":false,"measuredAt":""}})", false,
       bad + "optimizerReport.detail must be a string.", {}},
      {"measured", R"({"optimizerReport":)" + report("measured") + "}", true, "ok", {"optimizerReport"}},
      {"measuredAt 64 bytes", R"({"optimizerReport":)" + report("measured", std::string(64, 't')) + "}", true, "ok",
       {"optimizerReport"}},
      {"measuredAt 65 bytes", R"({"optimizerReport":)" + report("measured", std::string(65, 't')) + "}", true,
       bad + "optimizerReport text fields exceed bounds.", {}},
      {"detail 600 characters", R"({"optimizerReport":)" + report("failed", "", std::string(300, 'x') + [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\xc3\xa9";
         return s;
       }()) + "}", true, "ok", {"optimizerReport"}},
      {"detail 601 characters", R"({"optimizerReport":)" + report("failed", "", std::string(601, 'x')) + "}", true,
       bad + "optimizerReport text fields exceed bounds.", {}},
      {"NUL in detail", R"({"optimizerReport":)" + report("failed", "", "a\\u0000b") + "}", true,
       bad + "optimizerReport text fields exceed bounds.", {}},
      {"state missing", R"({"optimizerReport":{"localMeasurementOnly":true,"enabled":false,"measuredAt":"","detail":""}})",
       false, bad + "optimizerReport.state must be a string.", {}},
      {"empty measuredAt measured", R"({"optimizerReport":)" + report("measured", "") + "}", true,
       bad + "Measured optimizerReport requires measuredAt.", {}},
      {"empty measuredAt failed", R"({"optimizerReport":)" + report("failed", "") + "}", true, "ok", {"optimizerReport"}},
      {"not_run required", R"({"optimizerReport":)" + report("not_run") + "}", true,
       bad + "kelm_optimizer must report measured or failed.", {}},
      {"not_run elsewhere", R"({"optimizerReport":)" + report("not_run") + R"(,"op":1})", false, "ok", {"op"}},
      {"unknown state", R"({"optimizerReport":)" + report("done") + "}", false, bad + "Unsupported optimizerReport.state.", {}},
      {"measured empty platform", R"({"optimizerReport":)" + report("measured", "t", "", metrics("")) + "}", true,
       bad + "Measured optimizerReport requires pc or android platform.", {}},
      {"failed empty platform", R"({"optimizerReport":)" + report("failed", "t", "", metrics("")) + "}", true, "ok",
       {"optimizerReport"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value receipt = parse(c.receipt);
    EXPECT_EQ(failure(parse_optimizer_warnings_receipt(receipt.as_object(), c.required)), c.expected);
    if (c.expected == "ok") {
      std::vector<std::string> keys;
      for (const auto& member : receipt.as_object()) keys.push_back(member.key);
      EXPECT_EQ(keys, c.keys_after);
    }
  }
}

TEST(KelmOptimizer, MetricsRules) {
  struct Case {
    std::string name;
    std::string metrics;
    bool measured;
    std::string expected;
  };
  const std::string bad = "receipt_invalid: ";
  const auto with = [](std::string_view key, std::string_view value) {
    json::Value v = parse(metrics());
    v.as_object().set(std::string(key), parse(value));
    return json::to_compact_string(v);
  };
  const auto without = [](std::string_view key) {
    json::Value v = parse(metrics());
    v.as_object().remove(key);
    return json::to_compact_string(v);
  };
  std::string stats64 = "[";
  for (int i = 0; i < 64; ++i) stats64 += std::string(i ? "," : "") + "{}";
  const std::string stats65 = stats64 + ",{}]";
  stats64 += "]";
  const std::string numeric = bad + "optimizerReport numeric metric must be a non-negative integer.";
  const Case cases[] = {
      {"valid", metrics(), true, "ok"},
      {"not object", "[]", true, bad + "optimizerReport metrics must be an object."},
      {"empty platform unmeasured", metrics(""), false, "ok"},
      {"empty platform measured", metrics(""), true, bad + "Measured optimizerReport requires pc or android platform."},
      {"PC measured", metrics("PC"), true, bad + "Measured optimizerReport requires pc or android platform."},
      {"PC unmeasured", metrics("PC"), false, bad + "Unsupported optimizerReport platform."},
      {"platform number", with("platform", "1"), false, bad + "optimizerReport platform must be a string."},
      {"empty overall", metrics("android", ""), true, "ok"},
      {"None", metrics("android", "None"), true, "ok"},
      {"Very Poor", metrics("pc", "Very Poor"), true, bad + "Unsupported optimizerReport overall rating."},
      {"good", metrics("pc", "good"), true, bad + "Unsupported optimizerReport overall rating."},
      {"bad platform first", metrics("PC", "good"), true, bad + "Measured optimizerReport requires pc or android platform."},
      {"overall missing", without("overall"), true, bad + "optimizerReport overall must be a string."},
      {"stats 64", with("stats", stats64), true, "ok"},
      {"stats 65", with("stats", stats65), true, bad + "optimizerReport stats exceed bound."},
      {"stats null", with("stats", "null"), true, bad + "optimizerReport stats must be an array."},
      {"triangles 0", with("triangles", "0"), true, "ok"},
      {"triangles -1", with("triangles", "-1"), true, numeric},
      {"triangles 1.5", with("triangles", "1.5"), true, numeric},
      {"triangles 10e3", with("triangles", "10e3"), true, numeric},
      {"meshes missing", without("meshes"), true, numeric},
      {"flag text", with("physBonesKnown", "\"false\""), true,
       bad + "optimizerReport completeness flag must be a boolean."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value value = parse(c.metrics);
    EXPECT_EQ(failure(validate_optimizer_report(&value, c.measured)), c.expected);
  }
  EXPECT_EQ(failure(validate_optimizer_report(nullptr, false)), bad + "optimizerReport metrics must be an object.");
}

// A removable inventory has exactly one root of kind "outfit" and at most one of kind "menu",
// the kinds compared exactly.
TEST(KelmOutfitRemovalRoots, OneOutfitRootAndAtMostOneMenuRoot) {
  const auto object = [](const std::string& id) {
    return R"({"globalObjectId":")" + id + R"(","path":"","typeName":"UnityEngine.GameObject","manual":false})";
  };
  const auto root = [](const std::string& kind, const std::string& id) {
    return R"({"kind":")" + kind + R"(","globalObjectId":")" + id + R"("})";
  };
  const auto facts = [&](const std::string& roots) {
    return R"({"outfitRemoval":[{"sourceId":"src-1","avatarGlobalObjectId":"avatar","roots":[)" + roots +
           R"(],"objects":[)" + object("o1") + "," + object("o2") + R"(],"blockedReason":""}]})";
  };
  const struct {
    const char* name;
    std::string roots;
    bool accepted;
  } rows[] = {
      {"one outfit", root("outfit", "o1"), true},
      {"an outfit and a menu", root("outfit", "o1") + "," + root("menu", "o2"), true},
      {"two outfits", root("outfit", "o1") + "," + root("outfit", "o2"), false},
      {"two menus", root("menu", "o1") + "," + root("menu", "o2"), false},
      {"a menu alone", root("menu", "o1"), false},
      {"a capital kind", root("Outfit", "o1"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto value = json::parse_json_value_text(facts(row.roots));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(parse_outfit_removal_receipt(*value).has_value(), row.accepted);
  }
}

}  // namespace kelm_production_checks_test
}  // namespace telvo::orchestrator
