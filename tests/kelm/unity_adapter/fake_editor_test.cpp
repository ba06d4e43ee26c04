// The adapter against the fake Unity editor program (tests/tools/fake-unity): batch Kelm runs
// through the system's bridge runner, and the interactive jobs (open, SDK upload, SDK local test,
// save and close) with a fake editor that the open job starts. Real processes, real time.
#include <gtest/gtest.h>


#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/app_error.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "kelm/unity_adapter/close_job.hpp"
#include "kelm/unity_adapter/kelm_runner.hpp"
#include "kelm/unity_adapter/open_job.hpp"
#include "kelm/unity_adapter/project_guard.hpp"
#include "kelm/unity_adapter/sdk_jobs.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "support/built_programs.hpp"
#include "support/job_process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"
#include "support/wait_notes.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace telvo::kelm {
namespace fake_editor_test {

namespace fs = std::filesystem;
namespace o = orchestrator;
using unity_bridge::BridgeCommandKind;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string code_of(const core::AppErrorV1& error) {
  return error.code.substr(o::kKelmProductionCodePrefix.size());
}

std::shared_ptr<platform::ProcessRunner> process_runner() {
  return telvo::testing::job_process_runner();
}

// A work project of run "run-1" with an avatar and an outfit package imported, and the fake
// installed as the run's editor.
struct FakeEditorWorld {
  testing::TempDir dir;
  fs::path editor;
  o::ProductionRun run;
  std::shared_ptr<core::SystemClock> clock = std::make_shared<core::SystemClock>();
  EditorSelection editors{[](const fs::path& path) -> std::optional<VerifiedEditor> {
                            return VerifiedEditor{path.string(), "2022.3.22f1"};
                          },
                          {},
                          std::nullopt};

  FakeEditorWorld() {
    editor = testing::install_fake_unity(dir.path() / "editors" / "2022.3.22f1");
    run.run_id = "run-1";
    run.project_root = dir.path() / "work" / "run-1";
    run.editor.path = editor.string();
    run.editor.version = "2022.3.22f1";
    const fs::path& root = run.project_root;
    write(root / ".telvo" / "kelm-run.txt", "run-1\n");
    write(root / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{"com.vrchat.avatars":{"version":"3.5.0"}}})");
    write(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write(root / "Assets" / "Base" / "Base.prefab", "base");
    write(root / "Assets" / "Dress" / "Dress.prefab", "dress");
    write(root / "Assets" / "Dress" / "Dress.mat", "material");
    o::PreparedSource base{"src-base", o::SourceRole::avatar, "Base", "Base", "aa", {"Assets/Base/Base.prefab"}};
    o::PreparedSource dress{"src-dress", o::SourceRole::outfit, "Dress", "Dress", "bb",
                            {"Assets/Dress/Dress.prefab", "Assets/Dress/Dress.mat"}};
    run.sources = {base, dress};
  }
  ~FakeEditorWorld() { ::telvo::testing::kill_fake_editor(run.project_root); }

  void scenario(const std::string& json_text) const { write(run.project_root / ".fake-unity" / "scenario.json", json_text); }
  fs::path bridge(const std::string& name) const { return run.project_root / ".telvo" / "bridge" / name; }
  // Whether the editor has removed a job's request and journal (`job`.json, `job`.started) within
  // 10 s: it removes them right after it writes the job's receipt, which the system may read first.
  bool job_cleared(const std::string& job) const {
    ::telvo::testing::WaitNote note("the fake editor to remove " + job + ".json and " + job + ".started");
    for (int i = 0; i < 1000; ++i) {
      if (!fs::exists(bridge(job + ".json")) && !fs::exists(bridge(job + ".started"))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Result<o::KelmOperationReceipt, core::AppErrorV1> batch(BridgeCommandKind operation,
                                                          const std::optional<o::AssemblySelection>& selection = {},
                                                          const KelmOperationInput& input = {}) {
    KelmStep step{"inspect", UnityStepLink{}, [] {
                    return core::new_app_error("telvo.task.cancelled", core::ErrorCategory::cancelled,
                                               "errors.task.cancelled", "kelm-production");
                  }};
    KelmRunnerContext context{editors, clock,
                              [](const fs::path& path) -> std::shared_ptr<unity_bridge::BridgeRunner> {
                                auto runner = unity_bridge::new_unity_bridge_runner(path, process_runner());
                                runner->kelm_production = true;
                                return runner;
                              },
                              {},
                              {}};
    auto receipt = run_kelm_bridge_operation(run, operation, selection, input, step, context);
    if (receipt) {
      // What the engine keeps of a receipt.
      run.unity_fingerprint = receipt->project_fingerprint;
      run.result = receipt->evidence;
    }
    return receipt;
  }

  o::AssemblySelection selection() const {
    o::AssemblySelection s;
    s.avatar_prefab = "Assets/Base/Base.prefab";
    o::OutfitSelection dress;
    dress.source_id = "src-dress";
    dress.prefab_path = "Assets/Dress/Dress.prefab";
    dress.toggle_name = "Dress";
    dress.active = true;
    s.outfits = {dress};
    return s;
  }

  InteractiveContext interactive() {
    return InteractiveContext{editors, clock, platform::fixed_environment({}), {}, launch_interactive_editor};
  }
  static InteractiveTask task() {
    return InteractiveTask{[]() -> Result<void, core::AppErrorV1> { return {}; }, {}};
  }
};

const json::Value* fact(const o::KelmOperationReceipt& receipt, std::string_view key) {
  return receipt.evidence.get("facts")->get(key);
}

TEST(FakeEditorKelmBatch, PrepareAssembleAndInspectSeeOneScene) {
  FakeEditorWorld w;
  auto prepared = w.batch(BridgeCommandKind::kelm_prepare);
  ASSERT_TRUE(prepared.has_value()) << o::kelm_error_detail(prepared.error());
  EXPECT_EQ(prepared->editor_version, "2022.3.22f1");
  ASSERT_EQ(prepared->prefabs.size(), 2U);
  EXPECT_TRUE(prepared->prefabs[0].is_avatar);
  EXPECT_EQ(json::to_compact_string(*fact(*prepared, "materialPaths")), R"(["Assets/Dress/Dress.mat"])");
  EXPECT_TRUE(fact(*prepared, "observedSelection")->is_null());  // an empty scene
  EXPECT_TRUE(fs::exists(w.run.project_root / "Assets" / "TELVO" / "Production.unity"));
  const std::string prepared_fingerprint = w.run.unity_fingerprint;

  auto assembled = w.batch(BridgeCommandKind::kelm_assemble, w.selection());
  ASSERT_TRUE(assembled.has_value()) << o::kelm_error_detail(assembled.error());
  EXPECT_NE(w.run.unity_fingerprint, prepared_fingerprint);
  const std::string avatar_id = fact(*assembled, "avatarGlobalObjectId")->as_string();
  EXPECT_TRUE(avatar_id.starts_with("GlobalObjectId_V1-2-"));
  ASSERT_EQ(fact(*assembled, "previews")->as_array().size(), 3U);

  auto inspected = w.batch(BridgeCommandKind::kelm_inspect);
  ASSERT_TRUE(inspected.has_value()) << o::kelm_error_detail(inspected.error());
  EXPECT_EQ(fact(*inspected, "avatarGlobalObjectId")->as_string(), avatar_id);
  EXPECT_EQ(fact(*inspected, "observedSelection")->get("outfits")->as_array().size(), 1U);
  EXPECT_EQ(fact(*inspected, "projectFingerprint")->as_string(), w.run.unity_fingerprint);
  // An inspection renders one preview per candidate.
  EXPECT_TRUE(inspected->prefabs[0].preview.has_value());

  // The same assembly again is guarded by the fingerprint Unity reported: a scene edited since
  // is refused by the editor.
  write(w.run.project_root / "Assets" / "TELVO" / "Production.unity", "{\"fakeScene\":1,\"edited\":true}");
  auto stale = w.batch(BridgeCommandKind::kelm_assemble, w.selection());
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(code_of(stale.error()), "bridge_failed");
  EXPECT_EQ(o::kelm_error_detail(stale.error()),
            "InvalidOperationException: The scene changed. Reinspect and review the plan.");
}

TEST(FakeEditorKelmBatch, KnobsScriptTheEditorsAnswer) {
  const struct {
    const char* name;
    const char* knobs;  // for kelm_inspect
    const char* code;   // nullptr: a receipt
    const char* check;  // a fact's compact text, "key=value"
  } rows[] = {
      {"another editor build", R"({"editorVersion":"2022.3.22f1c1"})", nullptr, "editorVersion=\"2022.3.22f1c1\""},
      {"an unsupported editor", R"({"editorVersion":"2023.1.0f1"})", "bridge_failed", nullptr},
      {"a scripted failure", R"({"status":"failed","message":"Boom."})", "bridge_failed", nullptr},
      {"no result", R"({"noResult":true})", "bridge_failed", nullptr},
      {"compiler errors and no result",
       R"({"noResult":true,"exitCode":1,"logLines":["Assets/X.cs(3,7): error CS0246: The type 'Y' could not be found"]})",
       "unity_compile_failed", nullptr},
      {"a changed avatar identity in the data", R"({"data":{"avatarGlobalObjectId":"GlobalObjectId_V1-2-zz"}})",
       nullptr, "avatarGlobalObjectId=\"GlobalObjectId_V1-2-zz\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeEditorWorld w;
    const auto prepared = w.batch(BridgeCommandKind::kelm_prepare);
    ASSERT_TRUE(prepared.has_value()) << core::write_app_error_v1_json(prepared.error());
    w.scenario(std::string(R"({"kelm":{"kelm_inspect":)") + row.knobs + "}}");
    auto receipt = w.batch(BridgeCommandKind::kelm_inspect);
    if (row.code != nullptr) {
      ASSERT_FALSE(receipt.has_value());
      EXPECT_EQ(code_of(receipt.error()), row.code) << o::kelm_error_detail(receipt.error());
      continue;
    }
    ASSERT_TRUE(receipt.has_value()) << o::kelm_error_detail(receipt.error());
    const std::string check = row.check;
    const std::string key = check.substr(0, check.find('='));
    EXPECT_EQ(json::to_compact_string(*fact(*receipt, key)), check.substr(check.find('=') + 1));
  }
  // The fake keeps its own work time per command for measurements.
  FakeEditorWorld w;
  ASSERT_TRUE(w.batch(BridgeCommandKind::kelm_prepare).has_value());
  bool recorded = false;
  for (const auto& entry : fs::directory_iterator(w.run.project_root / ".fake-unity" / "observed")) {
    auto observed = json::parse_json_value_text(read(entry.path()));
    recorded = observed && observed->get("workMs") != nullptr;
  }
  EXPECT_TRUE(recorded);
}

TEST(FakeEditorInteractive, OpenUploadLocalTestAndClose) {
  FakeEditorWorld w;
  ASSERT_TRUE(w.batch(BridgeCommandKind::kelm_prepare).has_value());
  ASSERT_TRUE(w.batch(BridgeCommandKind::kelm_assemble, w.selection()).has_value());
  const std::string thumbnail = w.run.result.get("facts")->get("previews")->as_array()[0].get("path")->as_string();
  w.scenario(R"({"interactive":{"watchMs":20,"upload":{"buildMs":300}}})");

  auto opened = open_project_in_unity(w.run, w.task(), w.interactive());
  ASSERT_TRUE(opened.has_value()) << o::kelm_error_detail(opened.error());
  EXPECT_TRUE(opened->get("avatarSelected")->as_bool());
  EXPECT_TRUE(is_project_locked_by_unity(w.run.project_root));

  std::vector<std::string> stages;
  auto uploaded = start_sdk_upload(w.run, o::UploadJobRequest{"up-1", "Dressed", thumbnail}, w.task(),
                                   [&stages](const o::SdkJobProgress& p) {
                                     if (stages.empty() || stages.back() != p.stage) stages.push_back(p.stage);
                                   },
                                   w.interactive());
  ASSERT_TRUE(uploaded.has_value()) << o::kelm_error_detail(uploaded.error());
  EXPECT_EQ(uploaded->outcome, "succeeded");
  EXPECT_TRUE(uploaded->first_upload);
  ASSERT_TRUE(uploaded->blueprint_id.has_value());
  EXPECT_TRUE(uploaded->sdk_review.has_value());
  EXPECT_FALSE(stages.empty());
  EXPECT_TRUE(w.job_cleared("kelm-upload"));

  auto tested = start_local_test(w.run, "test-1", w.task(), {}, w.interactive());
  ASSERT_TRUE(tested.has_value()) << o::kelm_error_detail(tested.error());
  EXPECT_EQ(tested->outcome, "succeeded");
  EXPECT_TRUE(w.job_cleared("kelm-test"));

  // A second upload of the same avatar is no first upload.
  auto again = start_sdk_upload(w.run, o::UploadJobRequest{"up-2", "Dressed", std::nullopt}, w.task(), {},
                                w.interactive());
  ASSERT_TRUE(again.has_value()) << o::kelm_error_detail(again.error());
  EXPECT_FALSE(again->first_upload);
  EXPECT_EQ(again->blueprint_id, uploaded->blueprint_id);
  EXPECT_TRUE(w.job_cleared("kelm-upload"));

  auto closed = close_editor_via_bridge(w.run, w.task(), *w.clock);
  ASSERT_TRUE(closed.has_value()) << o::kelm_error_detail(closed.error());
  EXPECT_EQ(closed->outcome, "saved");
  EXPECT_TRUE(closed->editor_closed);
  EXPECT_FALSE(is_project_locked_by_unity(w.run.project_root));
}

TEST(FakeEditorInteractive, ScriptedRefusals) {
  FakeEditorWorld w;
  ASSERT_TRUE(w.batch(BridgeCommandKind::kelm_prepare).has_value());
  ASSERT_TRUE(w.batch(BridgeCommandKind::kelm_assemble, w.selection()).has_value());
  w.scenario(R"({"interactive":{"watchMs":20,"open":{"keepOtherScene":true},"upload":{"canPublish":false},)"
             R"("localTest":{"platform":"android"},"close":{"outcome":"failed","reason":"untitled_scene",)"
             R"("detail":"Save the untitled scene in Unity first, then try again."}}})");
  auto opened = open_project_in_unity(w.run, w.task(), w.interactive());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(code_of(opened.error()), "sdk_handoff_incomplete");

  auto uploaded = start_sdk_upload(w.run, o::UploadJobRequest{"up-1", "Dressed", std::nullopt}, w.task(), {},
                                   w.interactive());
  ASSERT_TRUE(uploaded.has_value()) << o::kelm_error_detail(uploaded.error());
  EXPECT_EQ(uploaded->outcome, "failed");
  EXPECT_EQ(uploaded->reason, std::optional<std::string>("no_publish_permission"));
  EXPECT_EQ(uploaded->can_publish_avatars, std::optional<bool>(false));
  EXPECT_TRUE(w.job_cleared("kelm-upload"));

  auto tested = start_local_test(w.run, "test-1", w.task(), {}, w.interactive());
  ASSERT_TRUE(tested.has_value());
  EXPECT_EQ(tested->reason, std::optional<std::string>("platform_unsupported"));

  auto closed = close_editor_via_bridge(w.run, w.task(), *w.clock);
  ASSERT_TRUE(closed.has_value()) << o::kelm_error_detail(closed.error());
  EXPECT_EQ(closed->outcome, "failed");
  EXPECT_EQ(closed->reason, "untitled_scene");
  EXPECT_FALSE(closed->editor_closed);
  EXPECT_TRUE(is_project_locked_by_unity(w.run.project_root));
}

}  // namespace fake_editor_test
}  // namespace telvo::kelm
