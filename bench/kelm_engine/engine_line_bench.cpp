// The production engine's full line over the system Kelm adapter and the fake Unity editor, one
// run (built only when the fake editor is):
//   line - a generated library (an avatar and two outfit packages; TELVO_BENCH_SCALE of 3,000
//          assets and about 400 MB, default 0.25), one line: create, prepare, plan, assemble,
//          sdkFix (the assembly's review offers one fix), setOptimizer, open, closeEditor and
//          rollback, with every operation writing 2,000 extra editor log lines (a smoke run:
//          scale 0.005, 20 log lines). Every adapter
//          call the engine makes is recorded; a bare driver then replays the same calls in order
//          on a fresh copy (a second store, no engine).
// Reports `engine_ms`, `driver_ms`, `ratio` (engine / driver, aim at most 1.2; the fake's own
// work is inside both), `snapshot_speed` and `restore_speed` (`cp -a` of the three scopes
// Assets, Packages, ProjectSettings in the same run / the adapter's snapshots and restores;
// aim at least 0.8), `progress_per_unity_step` (task progress events during the Unity
// operations / their count), `unity_steps`, `assets`, `library_mb`, `replay_mismatches` (calls
// whose replay did not end as the engine's did; any is an error of the run) and `unrecorded`
// (calls outside the replay).
//   prepare_flush_cost - a smaller library (scale 0.05 of it, a smoke run 0.005): lines of the
//          avatar and one outfit created and prepared, each sample once with the file layer's
//          flushes made and once with them skipped through its observer seam (the preparation as
//          it ran before its work project was flushed), alternating, the file system flushed
//          after each outside the measure. Reports `flushed_ms`,
//          `skipped_ms` (medians) and `ratio` (flushed / skipped, aim at most 1.2).
#include <benchmark/benchmark.h>

#ifdef TELVO_FAKE_UNITY

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "bench_files.hpp"
#include "bench_flush_cost.hpp"
#include "bench_smoke.hpp"
#include "bench_tasks.hpp"
#include "core/file_observer.hpp"
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "kelm/unity_adapter/adapter_factory.hpp"
#include "kelm/unity_adapter/kelm_adapter.hpp"
#include "orchestrator/kelm_engine/assembly_flow.hpp"
#include "orchestrator/kelm_engine/assembly_plan.hpp"
#include "orchestrator/kelm_engine/editor_close_flow.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/optimizer_flow.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "platform/environment.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "support/job_process_runner.hpp"
#include "support/local_vpm_environment.hpp"
#include "support/unity_package.hpp"

namespace {

namespace fs = std::filesystem;
namespace o = telvo::orchestrator;
namespace kelm = telvo::kelm;
using namespace telvo;
using telvo::bench::LiveTask;
using telvo::bench::Scratch;
using telvo::bench::seconds_of;
using Files = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kLine = "line-1";
constexpr const char* kNow = "2026-03-01T00:00:00.000Z";
constexpr const char* kFix = "Bounds are too large";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kelm engine line: %s\n", what.c_str());
  std::exit(1);
}

template <typename T>
T must(o::KelmResult<T> result, const std::string& what) {
  if (!result) fail(what + ": " + result.error().code + " " + o::kelm_error_detail(result.error()));
  return std::move(*result);
}
void must(const o::KelmResult<void>& result, const std::string& what) {
  if (!result) fail(what + ": " + result.error().code + " " + o::kelm_error_detail(result.error()));
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::shared_ptr<platform::ProcessRunner> process_runner() {
  return telvo::testing::job_process_runner();
}

// ---- The recorded adapter calls and their replay -----------------------------------------------

// Where a replayed call lands: another adapter and store, the fresh copy's project.
struct ReplayTarget {
  std::shared_ptr<kelm::KelmAdapter> adapter;
  o::KelmProductionService* service;
  o::TaskHandle task;
  fs::path from;
  fs::path to;
  std::map<std::string, std::string> snapshot_ids;  // the engine's id -> the replay's

  o::ProductionRun run(o::ProductionRun run) const {
    run.project_root = to;
    return run;
  }
  fs::path path(const fs::path& p) const { return p == from ? to : p; }
  std::string snapshot(const std::string& id) const {
    const auto it = snapshot_ids.find(id);
    return it != snapshot_ids.end() ? it->second : id;
  }
};

template <typename T, typename E>
bool ok_of(const Result<T, E>& result) {
  return result.has_value();
}
template <typename T>
bool ok_of(const T&) {
  return true;
}

struct Call {
  std::string name;
  double seconds = 0;
  bool ok = false;
  std::function<bool(ReplayTarget&)> replay;
};

struct UnityStep {
  std::string name;
  std::size_t progress_events = 0;
};

// The system adapter behind a recorder: each call the line makes is timed and kept with a way to
// make it again on the replay target.
class RecordingAdapter final : public o::KelmUnityAdapter {
 public:
  RecordingAdapter(std::shared_ptr<kelm::KelmAdapter> inner, std::function<void(const fs::path&)> on_new_project)
      : inner_(std::move(inner)), on_new_project_(std::move(on_new_project)) {}

  std::vector<Call> calls;
  std::vector<UnityStep> unity_steps;
  std::size_t unrecorded = 0;
  std::optional<core::Receiver<o::TaskEvent>> events;

  o::KelmResult<std::vector<o::ProductionSource>> list_local_production_sources() override {
    return record("list_local_production_sources", [&] { return inner_->list_local_production_sources(); },
                  [](ReplayTarget& t) { return ok_of(t.adapter->list_local_production_sources()); });
  }
  o::KelmResult<std::map<std::string, std::string>> check_recipe_material_sources(
      std::span<const o::RecipeMaterial> materials) override {
    ++unrecorded;
    return inner_->check_recipe_material_sources(materials);
  }
  o::KelmResult<std::vector<o::RecipeMaterialResolution>> find_recipe_material_candidates(
      const o::ProductionRecipe& recipe, const std::map<std::string, std::string>& choices) override {
    ++unrecorded;
    return inner_->find_recipe_material_candidates(recipe, choices);
  }
  o::KelmResult<std::optional<std::string>> look_up_library_product(std::string_view product_id) override {
    ++unrecorded;
    return inner_->look_up_library_product(product_id);
  }
  o::KelmResult<std::map<std::string, std::vector<std::string>>> identify_imported_material(
      std::span<const o::RecipeMaterial> materials, const std::map<std::string, std::string>& source_ids) override {
    ++unrecorded;
    return inner_->identify_imported_material(materials, source_ids);
  }
  std::vector<o::ProductionEditor> list_production_editors() override {
    return record("list_production_editors", [&] { return inner_->list_production_editors(); },
                  [](ReplayTarget& t) { return !t.adapter->list_production_editors().empty(); });
  }
  o::KelmResult<o::ProductionEditor> select_production_editor(std::string_view path) override {
    return record("select_production_editor", [&] { return inner_->select_production_editor(path); },
                  [p = std::string(path)](ReplayTarget& t) { return ok_of(t.adapter->select_production_editor(p)); });
  }
  o::KelmResult<void> create_work_project(const o::ProductionRun& run, const o::TaskHandle& task) override {
    auto result = record("create_work_project", [&] { return inner_->create_work_project(run, task); },
                         [run, this](ReplayTarget& t) {
                           const o::ProductionRun moved = t.run(run);
                           auto made = t.adapter->create_work_project(moved, t.task);
                           on_new_project_(moved.project_root);
                           return ok_of(made);
                         });
    on_new_project_(run.project_root);
    return result;
  }
  o::KelmResult<std::vector<o::PreparedSource>> import_materials(const o::ProductionRun& run,
                                                                 const o::TaskHandle& task) override {
    return record("import_materials", [&] { return inner_->import_materials(run, task); },
                  [run](ReplayTarget& t) { return ok_of(t.adapter->import_materials(t.run(run), t.task)); });
  }
  o::KelmResult<std::vector<o::PreparedSource>> import_chosen_materials(const o::ProductionRun& run,
                                                                        std::span<const o::PreparedSource> previous,
                                                                        const o::TaskHandle& task) override {
    ++unrecorded;
    return inner_->import_chosen_materials(run, previous, task);
  }
  o::KelmResult<void> rebuild_work_folder(const o::ProductionRun& run) override {
    return record("rebuild_work_folder", [&] { return inner_->rebuild_work_folder(run); },
                  [run](ReplayTarget& t) { return ok_of(t.adapter->rebuild_work_folder(t.run(run))); });
  }
  o::KelmResult<o::KelmOperationReceipt> run_prepare_operation(const o::ProductionRun& run,
                                                               o::UnityStepContext& step) override {
    return unity("run_prepare_operation", step, [&] { return inner_->run_prepare_operation(run, step); },
                 [run](ReplayTarget& t, o::UnityStepContext& s) {
                   return ok_of(t.adapter->run_prepare_operation(t.run(run), s));
                 });
  }
  o::KelmResult<o::KelmOperationReceipt> run_assemble_operation(const o::ProductionRun& run,
                                                                const o::AssemblySelection& selection,
                                                                std::span<const o::SavedFit> fits,
                                                                o::UnityStepContext& step) override {
    return unity("run_assemble_operation", step, [&] { return inner_->run_assemble_operation(run, selection, fits, step); },
                 [run, selection, f = std::vector<o::SavedFit>(fits.begin(), fits.end())](ReplayTarget& t,
                                                                                           o::UnityStepContext& s) {
                   return ok_of(t.adapter->run_assemble_operation(t.run(run), selection, f, s));
                 });
  }
  o::KelmResult<o::KelmOperationReceipt> run_apply_recipe_operation(const o::ProductionRun& run,
                                                                    const o::AssemblySelection& selection,
                                                                    const o::RecipeApplyTarget& target,
                                                                    std::span<const o::SavedFit> fits,
                                                                    o::UnityStepContext& step) override {
    ++unrecorded;
    return inner_->run_apply_recipe_operation(run, selection, target, fits, step);
  }
  o::KelmResult<std::string> fingerprint_work_project(const fs::path& project_root) override {
    return record("fingerprint_work_project", [&] { return inner_->fingerprint_work_project(project_root); },
                  [project_root](ReplayTarget& t) { return ok_of(t.adapter->fingerprint_work_project(t.path(project_root))); });
  }
  o::KelmResult<std::string> fingerprint_work_project_v1(const fs::path& project_root) override {
    return record("fingerprint_work_project_v1", [&] { return inner_->fingerprint_work_project_v1(project_root); },
                  [project_root](ReplayTarget& t) {
                    return ok_of(t.adapter->fingerprint_work_project_v1(t.path(project_root)));
                  });
  }
  o::KelmResult<o::KelmOperationReceipt> run_sdk_fix_operation(const o::ProductionRun& run,
                                                               std::span<const std::string> fixes,
                                                               o::UnityStepContext& step) override {
    return unity("run_sdk_fix_operation", step, [&] { return inner_->run_sdk_fix_operation(run, fixes, step); },
                 [run, f = std::vector<std::string>(fixes.begin(), fixes.end())](ReplayTarget& t, o::UnityStepContext& s) {
                   return ok_of(t.adapter->run_sdk_fix_operation(t.run(run), f, s));
                 });
  }
  o::KelmResult<o::KelmOperationReceipt> run_outfit_removal_operation(const o::ProductionRun& run,
                                                                      const o::OutfitRemoval& removal,
                                                                      o::UnityStepContext& step) override {
    ++unrecorded;
    return inner_->run_outfit_removal_operation(run, removal, step);
  }
  o::KelmResult<std::string> create_work_snapshot(const o::ProductionRun& run) override {
    return snapshot("create_work_snapshot", run, [&] { return inner_->create_work_snapshot(run); },
                    [](kelm::KelmAdapter& a, const o::ProductionRun& r) { return a.create_work_snapshot(r); });
  }
  o::KelmResult<o::KelmOperationReceipt> run_texture_import_operation(
      const o::ProductionRun& run, std::span<const o::TextureImportChange> changes, o::UnityStepContext& step) override {
    ++unrecorded;
    return inner_->run_texture_import_operation(run, changes, step);
  }
  o::KelmResult<o::KelmOperationReceipt> run_face_tracking_patch_operation(const o::ProductionRun& run,
                                                                           const o::FaceTrackingPatch& patch,
                                                                           o::UnityStepContext& step) override {
    ++unrecorded;
    return inner_->run_face_tracking_patch_operation(run, patch, step);
  }
  o::KelmResult<o::KelmOperationReceipt> run_optimizer_operation(const o::ProductionRun& run, bool enabled,
                                                                 o::UnityStepContext& step) override {
    return unity("run_optimizer_operation", step, [&] { return inner_->run_optimizer_operation(run, enabled, step); },
                 [run, enabled](ReplayTarget& t, o::UnityStepContext& s) {
                   return ok_of(t.adapter->run_optimizer_operation(t.run(run), enabled, s));
                 });
  }
  o::KelmResult<void> restore_work_snapshot(const o::ProductionRun& run, std::string_view snapshot_id) override {
    auto result = record("restore_work_snapshot", [&] { return inner_->restore_work_snapshot(run, snapshot_id); },
                         [run, id = std::string(snapshot_id)](ReplayTarget& t) {
                           return ok_of(t.adapter->restore_work_snapshot(t.run(run), t.snapshot(id)));
                         });
    restore_seconds += calls.back().seconds;
    return result;
  }
  o::KelmResult<std::optional<std::string>> current_source_digest(std::string_view source_id) override {
    return record("current_source_digest", [&] { return inner_->current_source_digest(source_id); },
                  [id = std::string(source_id)](ReplayTarget& t) { return ok_of(t.adapter->current_source_digest(id)); });
  }
  std::vector<std::string> prune_work_snapshots(const o::ProductionRun& run, std::span<const std::string> keep) override {
    return record("prune_work_snapshots", [&] { return inner_->prune_work_snapshots(run, keep); },
                  [run, k = std::vector<std::string>(keep.begin(), keep.end())](ReplayTarget& t) {
                    std::vector<std::string> kept;
                    for (const std::string& id : k) kept.push_back(t.snapshot(id));
                    t.adapter->prune_work_snapshots(t.run(run), kept);
                    return true;
                  });
  }
  o::KelmResult<json::Value> open_project_in_unity(const o::ProductionRun& run, const o::TaskHandle& task) override {
    return record("open_project_in_unity", [&] { return inner_->open_project_in_unity(run, task); },
                  [run](ReplayTarget& t) { return ok_of(t.adapter->open_project_in_unity(t.run(run), t.task)); });
  }
  o::KelmResult<o::KelmOperationReceipt> run_turntable_operation(const o::ProductionRun& run,
                                                                 o::UnityStepContext& step) override {
    ++unrecorded;
    return inner_->run_turntable_operation(run, step);
  }
  o::KelmResult<o::SdkUploadOutcome> start_sdk_upload(const o::ProductionRun& run, const o::UploadJobRequest& request,
                                                      const o::TaskHandle& task,
                                                      const o::SdkJobProgressSink& progress) override {
    ++unrecorded;
    return inner_->start_sdk_upload(run, request, task, progress);
  }
  o::KelmResult<o::SdkLocalTestOutcome> start_local_test(const o::ProductionRun& run, std::string_view test_id,
                                                         const o::TaskHandle& task,
                                                         const o::SdkJobProgressSink& progress) override {
    ++unrecorded;
    return inner_->start_local_test(run, test_id, task, progress);
  }
  o::KelmResult<std::string> create_work_snapshot_unchecked(const o::ProductionRun& run) override {
    return snapshot("create_work_snapshot_unchecked", run, [&] { return inner_->create_work_snapshot_unchecked(run); },
                    [](kelm::KelmAdapter& a, const o::ProductionRun& r) { return a.create_work_snapshot_unchecked(r); });
  }
  o::KelmResult<o::EditorCloseResult> close_editor_via_bridge(const o::ProductionRun& run,
                                                              const o::TaskHandle& task) override {
    return record("close_editor_via_bridge", [&] { return inner_->close_editor_via_bridge(run, task); },
                  [run](ReplayTarget& t) { return ok_of(t.adapter->close_editor_via_bridge(t.run(run), t.task)); });
  }
  bool is_project_locked_by_unity(const fs::path& project_root) override {
    return record("is_project_locked_by_unity", [&] { return inner_->is_project_locked_by_unity(project_root); },
                  [project_root](ReplayTarget& t) {
                    t.adapter->is_project_locked_by_unity(t.path(project_root));
                    return true;
                  });
  }
  o::KelmResult<std::string> fingerprint_work_project_unchecked(const fs::path& project_root) override {
    return record("fingerprint_work_project_unchecked",
                  [&] { return inner_->fingerprint_work_project_unchecked(project_root); },
                  [project_root](ReplayTarget& t) {
                    return ok_of(t.adapter->fingerprint_work_project_unchecked(t.path(project_root)));
                  });
  }

  double snapshot_seconds = 0;
  double restore_seconds = 0;
  std::size_t snapshots = 0;
  std::size_t restores() const {
    std::size_t n = 0;
    for (const Call& call : calls) n += call.name == "restore_work_snapshot" ? 1 : 0;
    return n;
  }

 private:
  template <typename Invoke>
  auto record(const char* name, Invoke&& invoke, std::function<bool(ReplayTarget&)> replay)
      -> std::invoke_result_t<Invoke&> {
    const auto start = std::chrono::steady_clock::now();
    auto result = invoke();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    calls.push_back(Call{name, seconds, ok_of(result), std::move(replay)});
    return result;
  }

  // A Unity operation: the task's progress events during it are counted; the replay runs it in
  // a step context of its own on the replay's service.
  template <typename Invoke>
  auto unity(const char* name, o::UnityStepContext& step, Invoke&& invoke,
             std::function<bool(ReplayTarget&, o::UnityStepContext&)> replay) -> std::invoke_result_t<Invoke&> {
    drain_progress();
    auto result = record(name, std::forward<Invoke>(invoke),
                         [run_id = step.run_id(), s = step.step(), replay = std::move(replay)](ReplayTarget& t) {
                           o::UnityStepContext context(*t.service, run_id, s, t.task);
                           return replay(t, context);
                         });
    unity_steps.push_back(UnityStep{name, drain_progress()});
    return result;
  }

  template <typename Invoke, typename Again>
  o::KelmResult<std::string> snapshot(const char* name, const o::ProductionRun& run, Invoke&& invoke, Again again) {
    auto shared_id = std::make_shared<std::string>();
    auto result = record(name, std::forward<Invoke>(invoke), [run, shared_id, again](ReplayTarget& t) {
      auto made = again(*t.adapter, t.run(run));
      if (made) t.snapshot_ids[*shared_id] = *made;
      return ok_of(made);
    });
    if (result) *shared_id = *result;
    snapshot_seconds += calls.back().seconds;
    ++snapshots;
    return result;
  }

  std::size_t drain_progress() {
    std::size_t n = 0;
    if (!events) return n;
    for (;;) {
      auto event = events->try_recv();
      if (!event) break;
      if (event->kind == o::TaskEventKind::progressed) ++n;
    }
    return n;
  }

  std::shared_ptr<kelm::KelmAdapter> inner_;
  std::function<void(const fs::path&)> on_new_project_;
};

// ---- The world ---------------------------------------------------------------------------------

using LocalVpm = telvo::testing::LocalVpmEnvironment;

// Incompressible bytes, cheaply: a package's size is its assets' size.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t b = 0; b < 8 && i + b < size; ++b) bytes[i + b] = static_cast<char>(x >> (8 * b));
  }
  return bytes;
}

std::string guid_of(const std::string& text) { return core::sha256_hex(text).substr(0, 32); }

void add_asset(Files& files, const std::string& pathname, const std::string& content) {
  const std::string id = guid_of(pathname);
  files.emplace_back(id + "/pathname", pathname);
  files.emplace_back(id + "/asset.meta", "fileFormatVersion: 2\nguid: " + id + "\n");
  files.emplace_back(id + "/asset", content);
}

// `assets` assets of `bytes` in all: one prefab first, then materials, meshes and data assets.
Files package_files(const std::string& name, std::size_t assets, std::size_t bytes, bool avatar) {
  Files files;
  const std::string folder = "Assets/" + name + "/";
  add_asset(files, folder + name + ".prefab", avatar ? "avatar prefab " + name : "outfit prefab " + name);
  const std::size_t each = bytes / std::max<std::size_t>(assets, 1);
  for (std::size_t i = 1; i < assets; ++i) {
    const std::string n = std::to_string(i);
    const std::string path = i % 3 == 0 ? folder + "Materials/M" + n + ".mat"
                             : i % 3 == 1 ? folder + "Data/D" + n + ".asset"
                                          : folder + "Meshes/Mesh" + n + ".fbx";
    add_asset(files, path, i % 3 == 0 ? "material " + n : noise(each * 3 / 2, std::hash<std::string>()(path)));
  }
  return files;
}

struct World {
  Scratch scratch{"kelm-engine-line"};
  fs::path editors = scratch.root() / "editors";
  std::shared_ptr<bdl_store::BdlStore> library;
  std::vector<std::string> sources;  // avatar, outfit A, outfit B
  std::size_t assets = 0;
  std::uintmax_t library_bytes = 0;

  explicit World(double scale) {
    const fs::path editor = editors / "2022.3.22f1" / "Editor" / "Unity";
    fs::create_directories(editor.parent_path());
    fs::copy_file(TELVO_FAKE_UNITY, editor);
    auto opened = bdl_store::open_bdl_store(scratch.root() / "bdl" / "bdl.db");
    if (!opened) fail(opened.error().to_string());
    library = std::move(opened).value();
    const std::size_t per_package = static_cast<std::size_t>(1000 * scale);
    const std::size_t bytes = static_cast<std::size_t>(400.0 * scale / 3 * 1024 * 1024);
    const char* names[] = {"Base", "DressA", "DressB"};
    for (int p = 0; p < 3; ++p) {
      sources.push_back(add_package(std::string(names[p]) + ".unitypackage",
                                    package_files(names[p], per_package, bytes, p == 0)));
      assets += per_package;
    }
  }

  std::string add_package(const std::string& name, const Files& files) {
    const fs::path path = scratch.root() / "warehouse" / name;
    fs::create_directories(path.parent_path());
    telvo::testing::write_unity_package(path, files);
    library_bytes += fs::file_size(path);
    auto item = bdl_store::insert_warehouse_item(*library, name, "downloaded_material", kNow);
    if (!item) fail("warehouse item");
    const std::string sha = core::sha256_content_hash(read(path));
    bdl_store::LocalArtifactSighting sighting{sha, static_cast<std::int64_t>(fs::file_size(path)), name, std::nullopt,
                                              kNow};
    if (!bdl_store::ensure_local_artifact(*library, sighting)) fail("artifact");
    auto copy = bdl_store::insert_artifact_copy(*library, item->warehouse_item_id, sha, name, path.string(),
                                                bdl_store::CopyRole::Original, kNow);
    if (!copy) fail("copy");
    return copy->copy_id;
  }

  // The system adapter over this library with its store in `store`, with the local VPM backend.
  std::shared_ptr<kelm::KelmAdapter> adapter(const fs::path& store) const {
    kelm::KelmAdapterStartup startup;
    startup.warehouse_root = scratch.root() / "warehouse";
    startup.store_dir = store;
    startup.editor_roots = std::vector<fs::path>{editors};
    startup.library = library;
    startup.env = platform::fixed_environment({});
    startup.process_runner = process_runner();
    kelm::KelmAdapterConfig config = kelm::make_system_kelm_adapter(std::move(startup))->config();
    config.open_vpm = [](const fs::path&) -> Result<std::unique_ptr<kelm::KelmVpmEnvironment>, core::AppErrorV1> {
      return std::unique_ptr<kelm::KelmVpmEnvironment>(std::make_unique<LocalVpm>());
    };
    return std::make_shared<kelm::KelmAdapter>(std::move(config));
  }
};

// Every operation writes a chatty log; the assembly's review offers one SDK fix.
void write_scenario(const fs::path& project) {
  json::Array lines;
  for (int i = 0; i < telvo::bench::smoke_or(2000, 20); ++i) {
    lines.push_back(json::Value("[Shader] compiling variant " + std::to_string(i)));
  }
  json::Object knobs;
  knobs.insert("logLines", json::Value(lines));
  json::Object kelm;
  for (const char* op : {"kelm_prepare", "kelm_inspect", "kelm_sdk_fix", "kelm_optimizer"}) {
    kelm.insert(op, json::Value(knobs));
  }
  json::Object issue;
  issue.insert("level", json::Value("warning"));
  issue.insert("text", json::Value(kFix));
  issue.insert("canFix", json::Value(true));
  json::Array issues;
  issues.push_back(json::Value(std::move(issue)));
  json::Object review;
  review.insert("state", json::Value("checked"));
  review.insert("platform", json::Value("pc"));
  review.insert("overall", json::Value("Poor"));
  review.insert("issues", json::Value(std::move(issues)));
  review.insert("stats", json::Value(json::Array()));
  review.insert("detail", json::Value(""));
  json::Object assemble = knobs;
  assemble.insert("sdkReview", json::Value(std::move(review)));
  kelm.insert("kelm_assemble", json::Value(std::move(assemble)));
  json::Object scenario;
  scenario.insert("kelm", json::Value(std::move(kelm)));
  write(project / ".fake-unity" / "scenario.json", json::to_compact_string(json::Value(std::move(scenario))));
}

double cp_scopes_seconds(const fs::path& project, const fs::path& target) {
  fs::create_directories(target);
  const double seconds = seconds_of([&] {
    telvo::bench::run_shell("cp -a " + telvo::bench::quoted(project / "Assets") + " " +
                            telvo::bench::quoted(project / "Packages") + " " +
                            telvo::bench::quoted(project / "ProjectSettings") + " " + telvo::bench::quoted(target));
  });
  fs::remove_all(target);
  return seconds;
}

void BM_EngineLine(benchmark::State& state) {
  const double scale = telvo::bench::bench_scale(telvo::bench::smoke_or(0.25, 0.005));
  World world(scale);
  LiveTask task;
  auto recorder = std::make_shared<RecordingAdapter>(world.adapter(world.scratch.root() / "kelm-production"),
                                                     write_scenario);
  o::KelmProductionService service(world.scratch.root() / "kelm-production", recorder,
                                   std::make_shared<core::SystemClock>());
  auto subscribed = task.runtime->subscribe_task_events();
  if (!subscribed) fail("events");
  recorder->events.emplace(std::move(*subscribed));

  o::AssemblySelection selection;
  selection.avatar_prefab = "Assets/Base/Base.prefab";
  for (int s = 1; s <= 2; ++s) {
    o::OutfitSelection outfit;
    outfit.source_id = world.sources[static_cast<std::size_t>(s)];
    outfit.prefab_path = s == 1 ? "Assets/DressA/DressA.prefab" : "Assets/DressB/DressB.prefab";
    outfit.toggle_name = s == 1 ? "DressA" : "DressB";
    outfit.active = s == 1;
    selection.outfits.push_back(outfit);
  }
  const std::vector<std::string> fixes{kFix};
  std::map<std::string, double> flows;
  double engine = 0;
  double driver = 0;
  std::size_t mismatches = 0;
  double snapshot_anchor = 0;
  for (auto _ : state) {
    const auto flow = [&](const char* name, const std::function<void()>& body) {
      const double seconds = seconds_of(body);
      flows[name] = seconds;
      engine += seconds;
    };
    flow("create", [&] {
      must(o::create_production_run(service, kLine,
                                    {{world.sources[0], o::SourceRole::avatar},
                                     {world.sources[1], o::SourceRole::outfit},
                                     {world.sources[2], o::SourceRole::outfit}},
                                    (world.editors / "2022.3.22f1").string()),
           "create");
    });
    flow("prepare", [&] { must(o::prepare_production_run(service, kLine, task.handle()), "prepare"); });
    std::string digest;
    flow("plan", [&] {
      const json::Value plan = must(o::build_assembly_plan(service, kLine, selection), "plan");
      if (!plan.get("canAssemble")->as_bool()) fail("plan: " + json::to_compact_string(plan));
      digest = plan.get("planDigest")->as_string();
    });
    flow("assemble", [&] { must(o::assemble_run(service, kLine, selection, digest, false, task.handle()), "assemble"); });
    flow("sdkFix", [&] { must(o::fix_run_with_sdk(service, kLine, fixes, task.handle()), "sdkFix"); });
    flow("setOptimizer", [&] { must(o::configure_run_optimizer(service, kLine, true, task.handle()), "setOptimizer"); });
    // A rollback returns the line to "ready", which refuses a hand-off: the editor opens and
    // closes on the assembled result first.
    flow("open", [&] { must(o::open_run_in_unity(service, kLine, task.handle()), "open"); });
    flow("closeEditor", [&] { must(o::close_run_editor(service, kLine, true, task.handle()), "closeEditor"); });
    flow("rollback", [&] {
      const json::Value plan = must(o::build_rollback_plan(service, kLine), "rollback plan");
      must(o::rollback_run(service, kLine, plan.get("planDigest")->as_string(), false, task.handle()), "rollback");
    });

    const fs::path project = o::production_project_root(service, kLine);
    snapshot_anchor = cp_scopes_seconds(project, world.scratch.root() / "cp-anchor");

    // The same adapter calls in order on a fresh copy: another store, no engine.
    const std::shared_ptr<kelm::KelmAdapter> replay_adapter = world.adapter(world.scratch.root() / "replay");
    o::KelmProductionService replay_service(world.scratch.root() / "replay", replay_adapter,
                                            std::make_shared<core::SystemClock>());
    ReplayTarget target{replay_adapter, &replay_service, task.handle(), project,
                        o::production_project_root(replay_service, kLine), {}};
    for (const Call& call : recorder->calls) {
      bool ok = false;
      driver += seconds_of([&] { ok = call.replay(target); });
      if (ok != call.ok) {
        ++mismatches;
        std::fprintf(stderr, "replay of %s ended %s\n", call.name.c_str(), ok ? "ok" : "failed");
      }
    }
  }
  std::size_t progress = 0;
  for (const UnityStep& step : recorder->unity_steps) progress += step.progress_events;
  for (const auto& [name, seconds] : flows) state.counters[name + "_ms"] = seconds * 1e3;
  state.counters["engine_ms"] = engine * 1e3;
  state.counters["driver_ms"] = driver * 1e3;
  state.counters["ratio"] = engine / driver;
  state.counters["calls"] = static_cast<double>(recorder->calls.size());
  state.counters["snapshots"] = static_cast<double>(recorder->snapshots);
  state.counters["restores"] = static_cast<double>(recorder->restores());
  state.counters["cp_scopes_ms"] = snapshot_anchor * 1e3;
  state.counters["snapshot_ms"] = recorder->snapshot_seconds * 1e3 / std::max<std::size_t>(recorder->snapshots, 1);
  state.counters["restore_ms"] = recorder->restore_seconds * 1e3 / std::max<std::size_t>(recorder->restores(), 1);
  state.counters["snapshot_speed"] =
      snapshot_anchor / (recorder->snapshot_seconds / std::max<std::size_t>(recorder->snapshots, 1));
  state.counters["restore_speed"] =
      recorder->restores() > 0 ? snapshot_anchor / (recorder->restore_seconds / recorder->restores()) : 0;
  state.counters["unity_steps"] = static_cast<double>(recorder->unity_steps.size());
  state.counters["progress_per_unity_step"] =
      static_cast<double>(progress) / std::max<std::size_t>(recorder->unity_steps.size(), 1);
  state.counters["assets"] = static_cast<double>(world.assets);
  state.counters["library_mb"] = static_cast<double>(world.library_bytes) / (1024.0 * 1024.0);
  state.counters["replay_mismatches"] = static_cast<double>(mismatches);
  if (mismatches > 0) state.SkipWithError("a replayed call did not end as the engine's did");
  state.counters["unrecorded"] = static_cast<double>(recorder->unrecorded);
}
BENCHMARK(BM_EngineLine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A preparation with the file layer's flushes and one without them (as it ran before the work
// project was flushed), in turns.
void BM_PrepareFlushCost(benchmark::State& state) {
  const double scale = telvo::bench::bench_scale(telvo::bench::smoke_or(0.05, 0.005));
  const int samples = telvo::bench::smoke_or(3, 1);
  World world(scale);
  LiveTask task;
  const fs::path store = world.scratch.root() / "flush-cost";
  o::KelmProductionService service(store, world.adapter(store), std::make_shared<core::SystemClock>());
  int line = 0;
  const auto prepare = [&](bool skip_flushes) {
    const std::string id = "flush-" + std::to_string(line++);
    must(o::create_production_run(service, id,
                                  {{world.sources[0], o::SourceRole::avatar}, {world.sources[1], o::SourceRole::outfit}},
                                  (world.editors / "2022.3.22f1").string()),
         "create");
    telvo::bench::SkippedFlushes skipping;
    core::FileObserver* previous = core::set_file_observer(skip_flushes ? &skipping : nullptr);
    const double seconds = seconds_of([&] { must(o::prepare_production_run(service, id, task.handle()), "prepare"); });
    (void)core::set_file_observer(previous);
    // What one arm left unwritten is not the next sample's flush to pay.
    if (!core::sync_file_system(world.scratch.root())) fail("flushing the scratch folder");
    return seconds;
  };
  telvo::bench::measure_flush_cost(state, samples, prepare);
  state.counters["assets"] = static_cast<double>(world.assets) * 2 / 3;
}
BENCHMARK(BM_PrepareFlushCost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif  // TELVO_FAKE_UNITY
