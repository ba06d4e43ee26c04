#include "unity_bridge/material_bridge_steps.hpp"

#include <gtest/gtest.h>

#include "core/json_parse.hpp"
#include "support/fake_clock.hpp"
#include "unity_bridge/fake_unity.hpp"
#include "unity_bridge/material_environment.hpp"

namespace telvo::unity_bridge {
namespace {

using orchestrator::Diagnostic;
using orchestrator::DiagnosticSeverity;

// Answers every command with one prepared outcome and keeps the commands it was given.
class ScriptedRunner final : public BridgeRunner {
 public:
  Result<UnityResult, UnityRunError> outcome = UnityResult{};
  std::vector<BridgeCommand> sent;
  Result<UnityResult, UnityRunError> run_bridge_command_cancellable(const MaterialTargetProject&,
                                                                    const BridgeCommand& command,
                                                                    const platform::IsCancelled&) override {
    sent.push_back(command);
    return outcome;
  }
};

UnityResult result_of(UnityResultStatus status, const char* data_json, std::vector<Diagnostic> diagnostics = {}) {
  UnityResult r;
  r.status = status;
  r.changed_paths = {"Assets/x.prefab"};
  r.diagnostics = std::move(diagnostics);
  if (data_json != nullptr) r.data = *json::parse_json_value_from_slice(data_json);
  return r;
}

const MaterialTargetProject kProject{"p1", "/nowhere"};

Result<UnityResult, UnityRunError> run_error(UnityRunErrorKind kind) {
  UnityRunError e;
  e.kind = kind;
  return unexpected(e);
}

TEST(MaterialBridgeSteps, RecordedStepOutcomesAndEvidence) {
  const Diagnostic warn{"bridge.note", DiagnosticSeverity::warning, "note"};
  struct Case {
    const char* name;
    Result<UnityResult, UnityRunError> outcome;
    const char* reason;      // nullptr: success
    const char* job_status;  // nullptr: no job recorded
  };
  const Case cases[] = {
      {"succeeded", result_of(UnityResultStatus::succeeded, "{}", {warn}), nullptr, "Succeeded"},
      {"failed", result_of(UnityResultStatus::failed, "{}"), "telvo.material.bridge_failed", "Failed"},
      {"rejected", result_of(UnityResultStatus::rejected, "{}"), "telvo.material.bridge_rejected", "Rejected"},
      {"timed out", run_error(UnityRunErrorKind::timed_out), "telvo.material.bridge_timeout", nullptr},
      {"no result", run_error(UnityRunErrorKind::result_missing),
       "telvo.material.bridge_failed: Unity did not write a bridge result", nullptr},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.outcome = c.outcome;
    std::vector<orchestrator::BridgeJobEvidenceV01> jobs;
    auto r = run_project_inspection(runner, kProject, "cmd-1", jobs);
    ASSERT_EQ(runner.sent.size(), 1u);
    const BridgeCommand& sent = runner.sent[0];
    EXPECT_EQ(sent.operation, BridgeCommandKind::inspect_project);
    EXPECT_TRUE(sent.dry_run);
    EXPECT_EQ(sent.project_id, "p1");
    EXPECT_FALSE(sent.expected_project_fingerprint.has_value());
    EXPECT_EQ(sent.payload, BridgePayload{});
    if (c.reason == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), material_failure(c.reason)) << c.name;
    }
    if (c.job_status == nullptr) {
      EXPECT_TRUE(jobs.empty()) << c.name;
    } else {
      ASSERT_EQ(jobs.size(), 1u) << c.name;
      const auto& diagnostics = c.outcome->diagnostics;
      EXPECT_EQ(jobs[0], (orchestrator::BridgeJobEvidenceV01{
                             "cmd-1", "InspectProject", c.job_status, {"Assets/x.prefab"}, diagnostics}))
          << c.name;
    }
  }
}

TEST(MaterialBridgeSteps, VariantNamesOfOperations) {
  EXPECT_EQ(bridge_operation_variant_name(BridgeCommandKind::materialize_extracted_package),
            "MaterializeExtractedPackage");
  EXPECT_EQ(bridge_operation_variant_name(BridgeCommandKind::create_local_vpm_package), "CreateLocalVpmPackage");
  EXPECT_EQ(bridge_operation_variant_name(BridgeCommandKind::validate_asset_paths), "ValidateAssetPaths");
}

TEST(MaterialBridgeSteps, StructureValidationReadsLoadedPaths) {
  const Diagnostic warn{"bridge.slow", DiagnosticSeverity::warning, "slow"};
  const Diagnostic err{"bridge.asset_missing", DiagnosticSeverity::error, "missing"};
  const std::string unusable =
      "telvo.material.bridge_failed: validate success carries no usable loadedAssetPaths evidence";
  struct Case {
    const char* data;
    std::vector<Diagnostic> diagnostics;
    std::string reason;  // empty: success
    std::vector<std::string> loaded;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {R"({"loadedAssetPaths":["Assets/b","Assets/a"]})", {warn}, "", {"Assets/b", "Assets/a"}, {"bridge.slow"}},
      {R"({"loadedAssetPaths":[]})", {}, "", {}, {}},
      {R"({"loadedAssetPaths":["Assets/a"]})", {warn, err}, "telvo.material.bridge_failed: bridge.asset_missing", {}, {}},
      {R"({"loadedAssetPaths":["Assets/a", 3]})", {}, unusable, {}, {}},
      {R"({"loadedAssetPaths":"Assets/a"})", {}, unusable, {}, {}},
      {R"({})", {}, unusable, {}, {}},
      {nullptr, {}, unusable, {}, {}},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.outcome = result_of(UnityResultStatus::succeeded, c.data, c.diagnostics);
    std::vector<orchestrator::BridgeJobEvidenceV01> jobs;
    auto r = run_structure_validation(runner, kProject, {"Assets/a", "Assets/b"}, "p-validate", jobs);
    const char* label = c.data != nullptr ? c.data : "no data";
    ASSERT_EQ(runner.sent.size(), 1u);
    EXPECT_EQ(runner.sent[0].operation, BridgeCommandKind::validate_asset_paths);
    EXPECT_TRUE(runner.sent[0].dry_run);
    BridgePayload payload;
    payload.expected_asset_paths = {"Assets/a", "Assets/b"};
    EXPECT_EQ(runner.sent[0].payload, payload);
    EXPECT_EQ(jobs.size(), 1u) << label;
    if (c.reason.empty()) {
      ASSERT_TRUE(r.has_value()) << label << ": " << r.error().reason;
      EXPECT_EQ(*r, (orchestrator::BuildValidationEvidenceV01{"minimum_structure", true, c.loaded, c.codes})) << label;
    } else {
      ASSERT_FALSE(r.has_value()) << label;
      EXPECT_EQ(r.error().reason, c.reason) << label;
    }
  }
}

TEST(MaterialBridgeSteps, ReportedFingerprintOnlyAsText) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"projectFingerprint":"sha256:ab"})", "sha256:ab"},
      {R"({"projectFingerprint":5})", std::nullopt},
      {R"({"other":"x"})", std::nullopt},
      {R"(["projectFingerprint"])", std::nullopt},
  };
  for (const auto& [data, expected] : cases) {
    EXPECT_EQ(reported_project_fingerprint(result_of(UnityResultStatus::succeeded, data)), expected) << data;
  }
}

bool is_command_id(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

TEST(MaterialBridgeSteps, StandaloneInspectionIdKeepsTheIdRule) {
  for (const char* t : {"2026-12-14T00:00:00.000Z", "2026-12-14T23:59:59.999Z", "1970-01-01T00:00:00.000Z"}) {
    const std::string id = standalone_inspection_command_id(t);
    EXPECT_TRUE(is_command_id(id)) << id;
    EXPECT_EQ(id.rfind("project-inspect-", 0), 0u);
  }
  EXPECT_NE(standalone_inspection_command_id("2026-12-14T00:00:00.000Z"),
            standalone_inspection_command_id("2026-12-14T00:00:00.001Z"));
}

// The stand-alone inspection against the fake editor: its fingerprint, or the failure as an error.
TEST(MaterialBridgeSteps, StandaloneInspectionThroughTheEditor) {
  testing::FakeUnityWorld world;
  auto clock = std::make_shared<telvo::testing::FakeClock>("2026-12-14T16:30:00.123Z");
  MaterialEnvironment env;
  env.bridge_runner = new_unity_bridge_runner(world.editor, testing::system_runner());
  env.clock = clock;
  const MaterialTargetProject project{"p1", world.project};

  auto fingerprint = run_material_bridge_step(env, project, "corr-9");
  ASSERT_TRUE(fingerprint.has_value()) << fingerprint.error().code;
  EXPECT_EQ(fingerprint->rfind("sha256:", 0), 0u);
  EXPECT_TRUE(world.observed("project-inspect-20261214T163000123Z").is_object());

  world.scenario(R"({"project-inspect-20261214T163000123Z": {"reject": true}})");
  auto rejected = run_material_bridge_step(env, project, "corr-9");
  ASSERT_FALSE(rejected.has_value());
  auto expected = core::new_app_error("telvo.material.bridge_rejected", core::ErrorCategory::external_failure,
                                      "errors.material.executionFailed", "corr-9");
  EXPECT_EQ(rejected.error(), expected);

  world.scenario(R"({"project-inspect-20261214T163000123Z": {"noFingerprint": true}})");
  auto silent = run_material_bridge_step(env, project, "corr-9");
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().code, "telvo.material.bridge_failed");
}

}  // namespace
}  // namespace telvo::unity_bridge
