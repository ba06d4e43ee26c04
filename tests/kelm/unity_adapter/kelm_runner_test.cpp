#include "kelm/unity_adapter/kelm_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "platform/file_lock.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace kelm_runner_test {

namespace fs = std::filesystem;
using unity_bridge::BridgeCommand;
using unity_bridge::BridgeCommandKind;
using unity_bridge::UnityResult;
using unity_bridge::UnityRunError;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

json::Value parse(std::string_view text) { return *json::parse_json_value_text(text); }

// A bridge runner that answers as the editor package would: it writes the result document for the
// command and returns its parsed form. Each test edits the result before it is written.
class ScriptedRunner final : public unity_bridge::BridgeRunner {
 public:
  std::optional<BridgeCommand> seen;
  std::string plan_seen;
  std::function<void(UnityResult&, std::string& operation)> edit;
  std::optional<UnityRunError> fail;

  Result<UnityResult, UnityRunError> run_bridge_command_cancellable(const unity_bridge::MaterialTargetProject& project,
                                                                    const BridgeCommand& command,
                                                                    const platform::IsCancelled& is_cancelled) override {
    seen = command;
    plan_seen = read(project.project_root / *command.payload.plan_ref);
    (void)is_cancelled();
    if (fail) return unexpected(*fail);
    UnityResult result;
    result.schema_version = 5;
    result.command_id = command.command_id;
    result.data = parse(R"({"editorVersion":"2022.3.22f1","projectFingerprint":"v1:abc","prefabs":[]})");
    auto op = json::to_value(command.operation);
    std::string operation = op->as_string();
    if (edit) edit(result, operation);
    write(project.project_root / ".telvo" / "bridge" / (command.command_id + ".result.json"),
          R"({"schemaVersion":5,"operation":")" + operation + R"("})");
    return result;
  }
};

struct RunnerFixture {
  testing::TempDir dir;
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  EditorSelection editors{[](const fs::path& path) -> std::optional<VerifiedEditor> {
                            return VerifiedEditor{path.string(), "2022.3.22f1"};
                          },
                          {},
                          std::nullopt};
  orchestrator::ProductionRun run;
  int hub_starts = 0;

  RunnerFixture() {
    run.run_id = "a1";
    run.project_root = dir.path() / "project";
    run.editor.path = "/editors/2022.3.22f1/Editor/Unity";
    run.project_fingerprint = "telvo-project-tree-v2:old";
    run.unity_fingerprint = "v1:seen";
    orchestrator::PreparedSource source;
    source.source_id = "src-1";
    source.role = orchestrator::SourceRole::outfit;
    source.asset_paths = {"Assets/Outfit/Mesh/a.fbx", "Assets/Outfit/b.mat"};
    run.sources.push_back(source);
    write(run.project_root / "Packages" / "vpm-manifest.json",
          R"({"dependencies":{},"locked":{"z.pkg":{"version":"2.0.0"},"a.pkg":{"version":"1.0.0"},"n.pkg":{"v":1}}})");
  }

  Result<orchestrator::KelmOperationReceipt, core::AppErrorV1> run_op(
      BridgeCommandKind operation, const std::optional<orchestrator::AssemblySelection>& selection = std::nullopt,
      const KelmOperationInput& input = {}) {
    KelmStep step{"inspect", UnityStepLink{}, [] {
                    return core::new_app_error("telvo.task.cancelled", core::ErrorCategory::cancelled,
                                               "errors.task.cancelled", "kelm-production");
                  }};
    auto held = runner;
    KelmRunnerContext context{editors, clock, [held](const fs::path&) { return held; }, [this] { ++hub_starts; }, {}};
    return run_kelm_bridge_operation(run, operation, selection, input, step, context);
  }
};

std::string code_of(const core::AppErrorV1& error) {
  return error.code.substr(orchestrator::kKelmProductionCodePrefix.size());
}

TEST(KelmRunnerTest, CommandAndPlanOfEachOperation) {
  const struct {
    BridgeCommandKind operation;
    bool dry_run;
    bool guarded;
  } rows[] = {
      {BridgeCommandKind::kelm_prepare, false, false},     {BridgeCommandKind::kelm_inspect, true, false},
      {BridgeCommandKind::kelm_assemble, false, true},     {BridgeCommandKind::kelm_sdk_fix, false, true},
      {BridgeCommandKind::kelm_texture_import, false, true}, {BridgeCommandKind::kelm_ft_patch, false, true},
      {BridgeCommandKind::kelm_outfit_remove, false, true}, {BridgeCommandKind::kelm_optimizer, false, true},
      {BridgeCommandKind::kelm_turntable, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(json::to_compact_string(*json::to_value(row.operation)));
    RunnerFixture f;
    auto receipt = f.run_op(row.operation);
    if (row.operation == BridgeCommandKind::kelm_optimizer) {
      // The optimizer's receipt must carry its report.
      ASSERT_FALSE(receipt.has_value());
      EXPECT_EQ(orchestrator::kelm_error_detail(receipt.error()), "kelm_optimizer receipt is missing optimizerReport.");
    } else {
      ASSERT_TRUE(receipt.has_value()) << orchestrator::kelm_error_detail(receipt.error());
    }
    const BridgeCommand& command = *f.runner->seen;
    EXPECT_EQ(command.schema_version, 5);
    EXPECT_EQ(command.operation, row.operation);
    EXPECT_EQ(command.project_id, "a1");
    EXPECT_EQ(command.dry_run, row.dry_run);
    EXPECT_EQ(command.expected_project_fingerprint.has_value(), row.guarded);
    // The fingerprint Unity reported last, which the editor compares with its own.
    if (row.guarded) {
      EXPECT_EQ(*command.expected_project_fingerprint, "v1:seen");
    }
    ASSERT_TRUE(command.command_id.starts_with("a1-"));
    EXPECT_EQ(command.command_id.size(), 3U + 36U);
    EXPECT_EQ(*command.payload.plan_ref, ".telvo/bridge/" + command.command_id + ".kelm-plan.json");
    const std::string plan = read(f.run.project_root / *command.payload.plan_ref);
    EXPECT_EQ(*command.payload.plan_hash, core::sha256_hex(plan));
    EXPECT_FALSE(fs::exists(f.run.project_root / ".telvo" / "bridge" / (command.command_id + ".kelm-plan.pending")));
    EXPECT_TRUE(fs::exists(f.run.project_root / "Packages" / "com.dwex.telvo" / "Editor" / "Kelm.meta"));
    EXPECT_EQ(f.hub_starts, 1);
  }
}

TEST(KelmRunnerTest, PlanDocumentCarriesSelectionFitsAndInputs) {
  RunnerFixture f;
  orchestrator::AssemblySelection selection;
  selection.avatar_prefab = "Assets/Avatar.prefab";
  orchestrator::OutfitSelection outfit;
  outfit.source_id = "src-1";
  outfit.prefab_path = "Assets/Outfit/o.prefab";
  orchestrator::OutfitSelection other = outfit;
  other.source_id = "src-2";
  selection.outfits = {outfit, other};
  KelmOperationInput input;
  orchestrator::SavedFit first{"src-1", {orchestrator::FitObject{}}};
  first.objects[0].path = "Hips/Skirt";
  orchestrator::SavedFit second{"src-1", {}};
  input.fits = {first, second};
  input.sdk_fixes = std::vector<std::string>{"fix-a"};
  input.optimizer = false;
  auto text = kelm_plan_text(f.run, selection, input);
  ASSERT_TRUE(text.has_value());
  const json::Value plan = parse(*text);
  std::string keys;
  for (const auto& member : plan.as_object()) keys += member.key + ",";
  EXPECT_EQ(keys, "schemaVersion,runId,sources,selection,sdkFixes,optimizer,");
  EXPECT_EQ(json::to_compact_string(*plan.get("sources")),
            R"([{"sourceId":"src-1","role":"outfit","assetPaths":["Assets/Outfit/Mesh/a.fbx","Assets/Outfit/b.mat"]}])");
  const auto& outfits = plan.get("selection")->get("outfits")->as_array();
  ASSERT_EQ(outfits.size(), 2U);
  ASSERT_NE(outfits[0].get("fit"), nullptr);
  EXPECT_EQ(outfits[0].get("fit")->get("objects")->as_array().size(), 1U);  // the first saved fit wins
  EXPECT_EQ(outfits[0].get("fit")->get("objects")->as_array()[0].get("path")->as_string(), "Hips/Skirt");
  EXPECT_EQ(outfits[1].get("fit"), nullptr);
  EXPECT_EQ(json::to_compact_string(*plan.get("optimizer")), R"({"enabled":false})");
  EXPECT_TRUE(text->starts_with("{\n  \"schemaVersion\": \"0.1\",\n"));

  auto bare = kelm_plan_text(f.run, std::nullopt, {});
  EXPECT_TRUE(parse(*bare).get("selection")->is_null());
}

TEST(KelmRunnerTest, EvidenceOfASuccessfulRun) {
  RunnerFixture f;
  write(f.run.project_root / ".telvo" / "previews" / "old-cmd" / "front.png", "png");
  write(f.run.project_root / ".telvo" / "previews" / "kept-cmd" / "front.png", "png");
  write(f.run.project_root / ".telvo" / "previews" / "loose.txt", "x");
  f.run.result = parse(R"({"facts":{"previews":[{"view":"front","path":".telvo/previews/kept-cmd/front.png"}]}})");
  f.runner->edit = [](UnityResult& result, std::string&) {
    result.diagnostics.push_back({"editor.note", orchestrator::DiagnosticSeverity::info, "hello"});
    result.data.as_object().set("previews", parse(R"([{"view":"front","path":".telvo/previews/x/none.png"}])"));
  };
  // The preview above belongs to another command: refused.
  auto refused = f.run_op(BridgeCommandKind::kelm_prepare);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "receipt_invalid");
  EXPECT_FALSE(fs::exists(f.run.project_root / ".telvo" / "previews" / "old-cmd"));
  EXPECT_TRUE(fs::exists(f.run.project_root / ".telvo" / "previews" / "kept-cmd"));
  EXPECT_TRUE(fs::exists(f.run.project_root / ".telvo" / "previews" / "loose.txt"));

  f.runner->edit = [](UnityResult& result, std::string&) {
    result.diagnostics.push_back({"editor.note", orchestrator::DiagnosticSeverity::info, "hello"});
    result.data.as_object().set(
        "previews", json::Value(json::Array{parse(R"({"view":"front","path":")" +
                                                  (".telvo/previews/" + result.command_id + "/front.png") + "\"}")}));
  };
  auto receipt = f.run_op(BridgeCommandKind::kelm_prepare);
  ASSERT_TRUE(receipt.has_value()) << orchestrator::kelm_error_detail(receipt.error());
  EXPECT_EQ(receipt->project_fingerprint, "v1:abc");
  EXPECT_EQ(receipt->editor_version, "2022.3.22f1");
  const json::Value& evidence = receipt->evidence;
  std::string keys;
  for (const auto& member : evidence.as_object()) keys += member.key + ",";
  EXPECT_EQ(keys, "facts,packageVersions,diagnostics,officialSdkChecks,visualReview,");
  EXPECT_EQ(json::to_compact_string(*evidence.get("packageVersions")), R"({"z.pkg":"2.0.0","a.pkg":"1.0.0"})");
  EXPECT_EQ(json::to_compact_string(*evidence.get("diagnostics")),
            R"([{"code":"editor.note","severity":"info","message":"hello"},)"
            R"({"code":"kelm.preview.failed","severity":"warning",)"
            R"("message":"1 preview images were left out because their files are missing or too large."}])");
  EXPECT_TRUE(evidence.get("facts")->get("previews")->as_array().empty());
}

TEST(KelmRunnerTest, ReceiptRefusalsInCheckingOrder) {
  using Edit = std::function<void(UnityResult&, std::string&)>;
  const struct {
    const char* name;
    Edit edit;
    const char* code;
    std::string detail;
  } rows[] = {
      {"other command", [](UnityResult& r, std::string&) { r.command_id = "a1-other"; }, "receipt_invalid",
       "Bridge returned another command/version."},
      {"other version", [](UnityResult& r, std::string&) { r.schema_version = 4; }, "receipt_invalid",
       "Bridge returned another command/version."},
      {"failed without diagnostics",
       [](UnityResult& r, std::string&) { r.status = unity_bridge::UnityResultStatus::failed; }, "bridge_failed", ""},
      {"failed with diagnostics",
       [](UnityResult& r, std::string&) {
         r.status = unity_bridge::UnityResultStatus::rejected;
         r.diagnostics = {{"a", orchestrator::DiagnosticSeverity::error, "one"},
                          {"b", orchestrator::DiagnosticSeverity::error, "two"}};
       },
       "bridge_failed", "one\ntwo"},
      {"other operation", [](UnityResult&, std::string& op) { op = "kelm_assemble"; }, "receipt_invalid",
       "Bridge returned another operation."},
      {"optimizer warnings", [](UnityResult& r, std::string&) { r.data.as_object().set("optimizerWarnings", parse("{}")); },
       "receipt_invalid", "optimizerWarnings must be an array."},
      {"previews", [](UnityResult& r, std::string&) { r.data.as_object().set("previews", parse("{}")); },
       "receipt_invalid", "Previews are not a list."},
      {"prefabs missing", [](UnityResult& r, std::string&) { r.data.as_object().remove("prefabs"); }, "receipt_invalid",
       ""},
      {"empty fingerprint",
       [](UnityResult& r, std::string&) { r.data.as_object().set("projectFingerprint", json::Value(std::string())); },
       "receipt_invalid", "Missing project fingerprint."},
      {"no editor version", [](UnityResult& r, std::string&) { r.data.as_object().remove("editorVersion"); },
       "receipt_invalid", "Missing actual Editor version."},
      {"observed selection",
       [](UnityResult& r, std::string&) {
         r.data.as_object().set("observedSelection", parse(R"({"avatarPrefab":"Assets/a.prefab","outfits":[]})"));
       },
       "receipt_invalid", "Invalid observed scene selection."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RunnerFixture f;
    f.runner->edit = row.edit;
    auto refused = f.run_op(BridgeCommandKind::kelm_prepare);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(code_of(refused.error()), row.code);
    if (!row.detail.empty() || std::string(row.code) == "bridge_failed") {
      EXPECT_EQ(orchestrator::kelm_error_detail(refused.error()), row.detail);
    }
  }
  RunnerFixture f;
  write(f.run.project_root / "Packages" / "vpm-manifest.json", R"({"dependencies":{}})");
  auto no_lock = f.run_op(BridgeCommandKind::kelm_prepare);
  ASSERT_FALSE(no_lock.has_value());
  EXPECT_EQ(orchestrator::kelm_error_detail(no_lock.error()), "Installed VPM lock is missing.");
  f.runner->edit = [](UnityResult& r, std::string&) { r.data.as_object().set("editorVersion", json::Value(std::string())); };
  write(f.run.project_root / "Packages" / "vpm-manifest.json", R"({"locked":{}})");
  auto empty_version = f.run_op(BridgeCommandKind::kelm_prepare);
  ASSERT_TRUE(empty_version.has_value());
  EXPECT_EQ(json::to_compact_string(*empty_version->evidence.get("packageVersions")), "{}");
}

TEST(KelmRunnerTest, RefusalsBeforeTheRunAndRunFailures) {
  {
    SCOPED_TRACE("locked project");
    RunnerFixture f;
    auto held = platform::ExclusiveFileLock::acquire((fs::create_directories(f.run.project_root / "Temp"),
                                                      f.run.project_root / "Temp" / "UnityLockfile"));
    ASSERT_TRUE(held.has_value());
    auto refused = f.run_op(BridgeCommandKind::kelm_prepare);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(code_of(refused.error()), "project_open");
    EXPECT_FALSE(fs::exists(f.run.project_root / ".telvo"));
    EXPECT_FALSE(f.runner->seen.has_value());
  }
  {
    SCOPED_TRACE("stopped run");
    RunnerFixture f;
    f.runner->fail = UnityRunError{unity_bridge::UnityRunErrorKind::stopped, {}, {}, {}};
    write(f.run.project_root / "Temp" / "UnityLockfile", "");
    auto refused = f.run_op(BridgeCommandKind::kelm_prepare);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.task.cancelled");
    EXPECT_FALSE(fs::exists(f.run.project_root / "Temp" / "UnityLockfile"));  // stale lock removed
  }
  {
    SCOPED_TRACE("time-out");
    RunnerFixture f;
    f.runner->fail = UnityRunError{unity_bridge::UnityRunErrorKind::timed_out, {}, {}, {}};
    auto refused = f.run_op(BridgeCommandKind::kelm_sdk_fix);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(code_of(refused.error()), "bridge_failed");
    EXPECT_EQ(orchestrator::kelm_error_detail(refused.error()), "Unity did not finish within the budget");
  }
}

TEST(KelmRunnerTest, PrepareOrInspectAndExpectedImports) {
  testing::TempDir dir;
  EXPECT_EQ(prepare_operation_for(dir.path()), BridgeCommandKind::kelm_prepare);
  write(dir / "Assets/TELVO/Production.unity", "scene");
  EXPECT_EQ(prepare_operation_for(dir.path()), BridgeCommandKind::kelm_inspect);

  orchestrator::PreparedSource a;
  a.asset_paths = {"Assets/Outfit/Mesh/a.fbx", "Assets/Outfit/b.mat"};
  orchestrator::PreparedSource b;
  b.asset_paths = {"Assets/Outfit/b.mat", "Assets/c.png"};
  const orchestrator::PreparedSource sources[] = {a, b};
  // a.fbx, Mesh, Outfit, b.mat, c.png
  EXPECT_EQ(expected_import_count(sources), 5U);
}

}  // namespace kelm_runner_test
}  // namespace telvo::kelm
