// The production engine over the system's Kelm adapter and the fake Unity editor program: a line
// from a library of two packages through preparation, assembly and inspection to a saved and
// closed interactive editor; the release jobs; a rollback; drift after the plan; a cancel and a
// scripted failure in the middle of an assembly. Real batch and interactive editor processes, a
// real library database; only the VPM backend (which would fetch listings online) is a local
// stand-in.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/sha256.hpp"
#include "orchestrator/kelm_engine/assembly_plan.hpp"
#include "orchestrator/kelm_engine/editor_close_flow.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"
#include "orchestrator/kelm_release/local_test.hpp"
#include "orchestrator/kelm_release/sdk_upload.hpp"
#include "orchestrator/kelm_release/turntable_bake.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "provider_host/kelm_adapter/adapter_factory.hpp"
#include "provider_host/kelm_adapter/kelm_adapter.hpp"
#include "support/unity_package.hpp"
// The engine fixture brings the task runtime; keep it after the product headers.
#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"

namespace telvo::provider_host {
namespace {

namespace fs = std::filesystem;
namespace o = orchestrator;
using Files = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kNow = "2026-03-01T00:00:00.000Z";
constexpr const char* kLine = "line-1";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The VPM environment of a machine that already holds every listing: installs succeed and lock
// the requested packages in the project's VPM manifest.
class LocalVpm final : public KelmVpmEnvironment {
 public:
  Result<void, core::AppErrorV1> check_official_repository() override { return {}; }
  Result<std::vector<project_manager::RepoInfoV02>, core::AppErrorV1> list_repositories() override { return repos_; }
  Result<void, core::AppErrorV1> add_remote_repo(const std::string& url, const std::string& name) override {
    project_manager::RepoInfoV02 repo;
    repo.url = url;
    repo.name = name;
    repo.repo_id = "id." + name;
    repo.cached = true;
    repos_.push_back(repo);
    return {};
  }
  Result<void, core::AppErrorV1> refresh_repo(const std::string&) override { return {}; }
  Result<project_manager::ChangePreviewV1, core::AppErrorV1> compute_install_preview(
      const fs::path&, const std::vector<project_manager::PackageRequestV1>&) override {
    project_manager::ChangePreviewV1 preview;
    preview.digest = "local";
    return preview;
  }
  Result<void, core::AppErrorV1> apply_package_install(const fs::path& project,
                                                       const std::vector<project_manager::PackageRequestV1>& requests,
                                                       const std::string&) override {
    std::string locked;
    for (const auto& request : requests) {
      if (!locked.empty()) locked += ",";
      locked += "\"" + request.package_id + "\":{\"version\":\"" + request.version.value_or("1.0.0") + "\"}";
    }
    write(project / "Packages" / "vpm-manifest.json", "{\"dependencies\":{},\"locked\":{" + locked + "}}\n");
    return {};
  }

 private:
  std::vector<project_manager::RepoInfoV02> repos_;
};

std::shared_ptr<platform::ProcessRunner> process_runner() {
  static std::shared_ptr<platform::KillOnCloseJob> job = [] {
    auto created = platform::KillOnCloseJob::create();
    return created ? *created : nullptr;
  }();
  return std::make_shared<platform::SystemProcessRunner>(job);
}

std::string guid(char c) { return std::string(32, c); }

void add_asset(Files& files, const std::string& id, const std::string& pathname, const std::string& content) {
  files.emplace_back(id + "/pathname", pathname);
  files.emplace_back(id + "/asset.meta", "fileFormatVersion: 2\nguid: " + id + "\n");
  files.emplace_back(id + "/asset", content);
}

class EngineWithFakeEditor : public o::test::KelmEngineFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    clock->set("2026-03-01T10:00:00.000Z");
    editor_ = dir / "editors" / "2022.3.22f1" / "Editor" / "Unity";
    fs::create_directories(editor_.parent_path());
    const char* bin = std::getenv("TELVO_TEST_BIN_DIR");
    fs::copy_file(fs::path(bin != nullptr ? bin : "bin") / "fake_unity", editor_);

    auto opened = bdl_store::open_bdl_store(dir / "bdl" / "bdl.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    library_ = std::move(opened).value();
    Files avatar;
    add_asset(avatar, guid('a'), "Assets/Base/Base.prefab", "base prefab");
    Files outfit;
    add_asset(outfit, guid('b'), "Assets/Dress/Dress.prefab", "dress prefab");
    add_asset(outfit, guid('c'), "Assets/Dress/Dress.mat", "dress material");
    avatar_source_ = add_package("Base.unitypackage", avatar);
    outfit_source_ = add_package("Dress.unitypackage", outfit);

    KelmAdapterStartup startup;
    startup.warehouse_root = dir / "warehouse";
    startup.store_dir = dir / "kelm-production";
    startup.editor_roots = std::vector<fs::path>{dir / "editors"};
    startup.library = library_;
    startup.env = platform::fixed_environment({});
    startup.process_runner = process_runner();
    auto system = make_system_kelm_adapter(std::move(startup));
    // The system adapter as it is, with the VPM backend that needs no network.
    KelmAdapterConfig config = system->config();
    config.open_vpm = [](const fs::path&) -> Result<std::unique_ptr<KelmVpmEnvironment>, core::AppErrorV1> {
      return std::unique_ptr<KelmVpmEnvironment>(std::make_unique<LocalVpm>());
    };
    system_adapter_ = std::make_shared<KelmAdapter>(std::move(config));
    service = std::make_unique<o::KelmProductionService>(dir / "kelm-production", system_adapter_, clock);
    start_task();
  }
  void TearDown() override {
    // An interactive editor that a failed test left running.
    auto handshake = json::parse_json_value_text(read(project() / ".telvo" / "bridge" / "handshake.json"));
    if (handshake && handshake->get("pid") != nullptr && system_adapter_ &&
        system_adapter_->is_project_locked_by_unity(project())) {
      ::kill(static_cast<pid_t>(handshake->get("pid")->as_unsigned()), SIGKILL);
    }
    KelmEngineFixture::TearDown();
  }

  // A package file in the warehouse, recorded as the original copy of a library item.
  std::string add_package(const std::string& name, const Files& files) {
    const fs::path path = dir / "warehouse" / name;
    fs::create_directories(path.parent_path());
    telvo::testing::write_unity_package(path, files);
    auto item = bdl_store::insert_warehouse_item(*library_, name, "downloaded_material", kNow);
    EXPECT_TRUE(item.has_value());
    const std::string bytes = read(path);
    const std::string sha = core::sha256_content_hash(bytes);
    bdl_store::LocalArtifactSighting sighting{sha, static_cast<std::int64_t>(bytes.size()), name, std::nullopt, kNow};
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*library_, sighting).has_value());
    auto copy = bdl_store::insert_artifact_copy(*library_, item->warehouse_item_id, sha, name, path.string(),
                                                bdl_store::CopyRole::Original, kNow);
    EXPECT_TRUE(copy.has_value());
    return copy ? copy->copy_id : std::string();
  }

  void scenario(const std::string& json_text) const { write(project() / ".fake-unity" / "scenario.json", json_text); }
  o::ReleaseRecord release_record() {
    auto record = o::load_release_record(service->root(), kLine);
    EXPECT_TRUE(record.has_value()) << o::test::outcome_text(record);
    return record ? std::move(*record) : o::ReleaseRecord{};
  }

  fs::path project() const { return dir / "kelm-production" / "projects" / kLine; }

  o::AssemblySelection dress_selection() const {
    o::OutfitSelection dress;
    dress.source_id = outfit_source_;
    dress.prefab_path = "Assets/Dress/Dress.prefab";
    dress.toggle_name = "Dress";
    dress.active = true;
    return o::AssemblySelection{"Assets/Base/Base.prefab", {dress}};
  }

  // A created and prepared line.
  void prepare() {
    const std::vector<o::SourceChoice> choices{{avatar_source_, o::SourceRole::avatar},
                                               {outfit_source_, o::SourceRole::outfit}};
    ASSERT_EQ(o::test::outcome_text(o::create_production_run(*service, kLine, choices,
                                                             (dir / "editors" / "2022.3.22f1").string())),
              "ok");
    ASSERT_EQ(o::test::outcome_text(o::prepare_production_run(*service, kLine, task())), "ok");
  }
  // The reviewed plan of the selection, assembled.
  void assemble(const o::AssemblySelection& selection) {
    auto plan = o::build_assembly_plan(*service, kLine, selection);
    ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
    ASSERT_TRUE(plan->get("canAssemble")->as_bool()) << json::to_compact_string(*plan);
    const std::string digest = plan->get("planDigest")->as_string();
    ASSERT_EQ(o::test::outcome_text(o::assemble_run(*service, kLine, selection, digest, false, task())), "ok");
  }

  fs::path editor_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  std::shared_ptr<KelmAdapter> system_adapter_;
  std::string avatar_source_;
  std::string outfit_source_;
};

TEST_F(EngineWithFakeEditor, LineFromLibraryToClosedEditor) {
  prepare();
  o::ProductionRun prepared = stored(kLine);
  EXPECT_EQ(prepared.phase, "ready");
  EXPECT_EQ(prepared.editor.version, "2022.3.22f1");
  EXPECT_EQ(prepared.editor.path, editor_.string());
  // The packages' assets landed in the work project and the fake saw both candidates.
  EXPECT_EQ(read(project() / "Assets" / "Dress" / "Dress.mat"), "dress material");
  ASSERT_EQ(prepared.sources.size(), 2U);
  ASSERT_EQ(prepared.prefabs.size(), 2U);
  EXPECT_TRUE(prepared.prefabs[0].is_avatar);
  EXPECT_EQ(prepared.prefabs[1].path, "Assets/Dress/Dress.prefab");
  EXPECT_EQ(json::to_compact_string(*prepared.result.get("facts")->get("materialPaths")), R"(["Assets/Dress/Dress.mat"])");
  EXPECT_TRUE(fs::exists(project() / "Assets" / "TELVO" / "Production.unity"));

  assemble(dress_selection());
  o::ProductionRun assembled = stored(kLine);
  EXPECT_EQ(assembled.phase, "succeeded");
  ASSERT_TRUE(assembled.snapshot_id.has_value());  // the way back to before the assembly
  const json::Value* observed = assembled.result.get("facts")->get("observedSelection");
  ASSERT_NE(observed, nullptr);
  EXPECT_EQ(observed->get("outfits")->as_array().size(), 1U);

  // A fresh inspection observes what the editor built.
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, kLine, task())), "ok");
  o::ProductionRun inspected = stored(kLine);
  EXPECT_EQ(inspected.phase, "succeeded");
  EXPECT_EQ(inspected.revision, assembled.revision + 1);
  EXPECT_EQ(json::to_compact_string(*inspected.result.get("facts")->get("observedSelection")),
            json::to_compact_string(*observed));
  EXPECT_EQ(inspected.unity_fingerprint, assembled.unity_fingerprint);

  auto opened = o::open_run_in_unity(*service, kLine, task());
  ASSERT_TRUE(opened.has_value()) << o::test::outcome_text(opened);
  EXPECT_TRUE(system_adapter_->is_project_locked_by_unity(project()));
  EXPECT_EQ(o::test::outcome_text(o::require_run_project_closed(*service, kLine)),
            "project_open: Unity has this line's project open. Close that Unity window, then try again. "
            "You can save and close Unity first.");

  auto closed = o::close_run_editor(*service, kLine, true, task());
  ASSERT_TRUE(closed.has_value()) << o::test::outcome_text(closed);
  EXPECT_EQ(closed->get("outcome")->as_string(), "saved") << json::to_compact_string(*closed);
  EXPECT_TRUE(closed->get("editorClosed")->as_bool());
  EXPECT_FALSE(system_adapter_->is_project_locked_by_unity(project()));
  o::ProductionRun after = stored(kLine);
  EXPECT_EQ(after.phase, "succeeded");
  EXPECT_EQ(after.steps.back().state, "succeeded");
}

TEST_F(EngineWithFakeEditor, ReleaseBakesTestsLocallyAndUploads) {
  prepare();
  assemble(dress_selection());

  ASSERT_EQ(o::test::outcome_text(o::bake_turntable(*service, kLine, task())), "ok");
  const o::ReleaseRecord baked = release_record();
  ASSERT_TRUE(baked.turntable.has_value());
  EXPECT_EQ(baked.turntable->frames, 60U);
  EXPECT_EQ(baked.turntable->unity_fingerprint, stored(kLine).unity_fingerprint);
  auto last_frame = o::read_turntable_frame(*service, kLine, 59);
  ASSERT_TRUE(last_frame.has_value()) << o::test::outcome_text(last_frame);
  EXPECT_TRUE(last_frame->starts_with("\x89PNG"));
  EXPECT_EQ(stored(kLine).phase, "succeeded");

  // The SDK jobs run in the interactive editor, as the front end opens it.
  scenario(R"({"interactive":{"watchMs":20,"upload":{"buildMs":100,"blueprintId":"avtr_00000000-0000-4000-8000-000000000001"}}})");
  auto opened = o::open_run_in_unity(*service, kLine, task());
  ASSERT_TRUE(opened.has_value()) << o::test::outcome_text(opened);

  ASSERT_EQ(o::test::outcome_text(o::run_local_test(*service, kLine, task())), "ok");
  ASSERT_EQ(o::test::outcome_text(o::check_release_request(*service, kLine, "Dressed Base")), "ok");
  ASSERT_EQ(o::test::outcome_text(o::upload_avatar(*service, kLine, "Dressed Base", task())), "ok");
  const o::ReleaseRecord released = release_record();
  ASSERT_EQ(released.local_tests.size(), 1U);
  EXPECT_EQ(released.local_tests[0].state, "succeeded") << released.local_tests[0].detail;
  ASSERT_EQ(released.uploads.size(), 1U);
  const o::UploadRecord& upload = released.uploads[0];
  EXPECT_EQ(upload.state, "succeeded") << upload.detail;
  EXPECT_EQ(upload.avatar_name, "Dressed Base");
  EXPECT_EQ(upload.blueprint_id, std::optional<std::string>("avtr_00000000-0000-4000-8000-000000000001"));
  EXPECT_EQ(upload.first_upload, std::optional<bool>(true));
  EXPECT_TRUE(upload.ended_at.has_value());
  EXPECT_EQ(released.turntable, baked.turntable);  // the release kept the bake
  EXPECT_EQ(stored(kLine).phase, "succeeded");

  ASSERT_EQ(o::test::outcome_text(o::close_run_editor(*service, kLine, true, task())), "ok");
}

TEST_F(EngineWithFakeEditor, ScriptedAssemblyFailureEndsTheLineFailedAndRestored) {
  prepare();
  const o::ProductionRun prepared = stored(kLine);
  const std::string scene_before = read(project() / "Assets" / "TELVO" / "Production.unity");
  scenario(R"({"kelm":{"kelm_assemble":{"status":"failed","message":"Boom."}}})");

  const o::AssemblySelection selection = dress_selection();
  auto plan = o::build_assembly_plan(*service, kLine, selection);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  auto failed = o::assemble_run(*service, kLine, selection, plan->get("planDigest")->as_string(), false, task());
  EXPECT_EQ(o::test::outcome_text(failed), "bridge_failed: InvalidOperationException: Boom.");

  const o::ProductionRun after = stored(kLine);
  EXPECT_EQ(after.phase, "failed");
  const std::string detail = "telvo.kelm_production.bridge_failed \u2014 detail: InvalidOperationException: Boom.";
  EXPECT_EQ(after.error, std::optional<std::string>(detail));
  ASSERT_FALSE(after.steps.empty());
  EXPECT_EQ(after.steps.back().state, "failed");
  EXPECT_EQ(after.steps.back().detail, detail);
  // The restore point brought the prepared scene back and the line keeps its way back.
  EXPECT_EQ(read(project() / "Assets" / "TELVO" / "Production.unity"), scene_before);
  EXPECT_EQ(after.snapshot_id, prepared.snapshot_id);
  EXPECT_EQ(after.unity_fingerprint, prepared.unity_fingerprint);
  EXPECT_FALSE(system_adapter_->is_project_locked_by_unity(project()));
}

TEST_F(EngineWithFakeEditor, RollbackBringsThePreparedProjectBack) {
  prepare();
  const std::string scene_before = read(project() / "Assets" / "TELVO" / "Production.unity");
  assemble(dress_selection());
  const o::ProductionRun assembled = stored(kLine);
  ASSERT_NE(read(project() / "Assets" / "TELVO" / "Production.unity"), scene_before);

  auto plan = o::build_rollback_plan(*service, kLine);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  EXPECT_EQ(plan->get("snapshotId")->as_string(), *assembled.snapshot_id);
  EXPECT_FALSE(plan->get("currentChanged")->as_bool());
  ASSERT_EQ(o::test::outcome_text(o::rollback_run(*service, kLine, plan->get("planDigest")->as_string(), false, task())),
            "ok");

  const o::ProductionRun rolled_back = stored(kLine);
  EXPECT_EQ(read(project() / "Assets" / "TELVO" / "Production.unity"), scene_before);
  EXPECT_EQ(rolled_back.phase, "ready");
  EXPECT_EQ(rolled_back.steps.back().state, "succeeded");
  // The fake editor verified the restored scene: no Avatar is assembled any more.
  EXPECT_TRUE(rolled_back.result.get("facts")->get("observedSelection")->is_null())
      << json::to_compact_string(rolled_back.result);
  // The assembled project is now the restore point, so the rollback can itself be undone.
  ASSERT_TRUE(rolled_back.snapshot_id.has_value());
  EXPECT_NE(*rolled_back.snapshot_id, *assembled.snapshot_id);
  EXPECT_TRUE(fs::is_directory(o::work_snapshot_folder(rolled_back, *rolled_back.snapshot_id)));
}

TEST_F(EngineWithFakeEditor, ProjectChangedSinceThePlanIsRefusedUntilReinspected) {
  prepare();
  const o::AssemblySelection selection = dress_selection();
  auto plan = o::build_assembly_plan(*service, kLine, selection);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  const std::string digest = plan->get("planDigest")->as_string();
  const o::ProductionRun before = stored(kLine);
  write(project() / "Assets" / "Dress" / "Dress.mat", "material edited by hand");

  EXPECT_EQ(o::test::outcome_text(o::assemble_run(*service, kLine, selection, digest, false, task())),
            "project_drift: The project changed. Reinspect it before assembly.");
  const o::ProductionRun refused = stored(kLine);
  EXPECT_EQ(refused.phase, before.phase);
  EXPECT_EQ(refused.revision, before.revision);
  EXPECT_EQ(refused.snapshot_id, before.snapshot_id);

  // Inspected again, the old plan no longer fits; a fresh one assembles.
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, kLine, task())), "ok");
  EXPECT_EQ(o::test::outcome_text(o::assemble_run(*service, kLine, selection, digest, false, task())),
            "plan_drift: The reviewed plan changed. Review it again.");
  assemble(selection);
  EXPECT_EQ(stored(kLine).phase, "succeeded");
}

TEST_F(EngineWithFakeEditor, CancelDuringTheAssemblysUnityRunStopsAndRestores) {
  prepare();
  const std::string scene_before = read(project() / "Assets" / "TELVO" / "Production.unity");
  const auto editor_runs = [this] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(project() / ".fake-unity" / "observed")) ++n;
    return n;
  };
  const std::size_t runs_before = editor_runs();
  // The editor would take a minute; the cancel must end it.
  scenario(R"({"kelm":{"kelm_assemble":{"sleepMs":60000}}})");
  const o::AssemblySelection selection = dress_selection();
  auto plan = o::build_assembly_plan(*service, kLine, selection);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);

  std::string outcome;
  std::thread flow([&] {
    outcome = o::test::outcome_text(
        o::assemble_run(*service, kLine, selection, plan->get("planDigest")->as_string(), false, task()));
  });
  const bool started = o::test::eventually([&] { return editor_runs() > runs_before; });
  cancel_task();
  flow.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(outcome, "telvo.task.cancelled");

  const o::ProductionRun after = stored(kLine);
  EXPECT_EQ(after.phase, "stopped");
  EXPECT_EQ(after.steps.back().state, "stopped");
  EXPECT_EQ(read(project() / "Assets" / "TELVO" / "Production.unity"), scene_before);
  EXPECT_FALSE(system_adapter_->is_project_locked_by_unity(project()));
}

}  // namespace
}  // namespace telvo::provider_host
