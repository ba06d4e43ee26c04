// The Kelm bridge operations against their anchors, one run each:
//   inspect      - the adapter's run_prepare_operation on a work project that has its scene
//                  (a "kelm_inspect" on the fake Unity editor): 12 sources of 150 asset paths,
//                  200 prefab candidates, an assembled avatar (3 previews), 40 locked packages;
//                  beside run_bridge_command_cancellable of the same command (same plan, same
//                  result) on the bare bridge runner. The two take turns; `p50_ratio` = median
//                  ours / median bare (aim: at most 1.2).
//   local_sources - list_local_production_sources over a library of 2,000 items, 50 of them
//                  ZIP archives of Unity packages: cold (a new source cache each time, every
//                  archive opened) and cached (the same listing again).
// TELVO_BENCH_KELM_INSPECTIONS sets the inspection pairs (default 30). A smoke run: one
// inspection pair, a library of 100 items (5 archives), one listing.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "bench_tasks.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "kelm/unity_adapter/adapter_factory.hpp"
#include "kelm/unity_adapter/kelm_adapter.hpp"
#include "kelm/unity_adapter/kelm_runner.hpp"
#include "kelm/unity_adapter/local_sources.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace o = telvo::orchestrator;
namespace kelm = telvo::kelm;
namespace ub = telvo::unity_bridge;
using namespace telvo;
using telvo::bench::Scratch;
using telvo::bench::LiveTask;
using telvo::bench::seconds_of;

constexpr const char* kRunId = "run-1";
constexpr const char* kNow = "2026-03-01T00:00:00.000Z";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "kelm_bridge: %s\n", what.c_str());
  std::abort();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

std::shared_ptr<platform::ProcessRunner> process_runner() {
  static std::shared_ptr<platform::KillOnCloseJob> job = [] {
    auto created = platform::KillOnCloseJob::create();
    return created ? *created : nullptr;
  }();
  return std::make_shared<platform::SystemProcessRunner>(job);
}

// The production-mode batch runner, remembering the last command it ran.
class RecordingRunner final : public ub::BridgeRunner {
 public:
  explicit RecordingRunner(std::shared_ptr<ub::BridgeRunner> inner) : inner_(std::move(inner)) {}
  Result<ub::UnityResult, ub::UnityRunError> run_bridge_command_cancellable(
      const ub::MaterialTargetProject& project, const ub::BridgeCommand& command,
      const platform::IsCancelled& is_cancelled) override {
    last = command;
    return inner_->run_bridge_command_cancellable(project, command, is_cancelled);
  }
  std::optional<ub::BridgeCommand> last;

 private:
  std::shared_ptr<ub::BridgeRunner> inner_;
};

std::shared_ptr<ub::BridgeRunner> production_runner(const fs::path& editor) {
  auto runner = ub::new_unity_bridge_runner(editor, process_runner());
  runner->kelm_production = true;
  return runner;
}

// ---- Inspection ---------------------------------------------------------------------------

struct InspectWorld {
  Scratch scratch{"kelm-bridge"};
  fs::path editor = scratch.root() / "editors" / "2022.3.22f1" / "Editor" / "Unity";
  o::ProductionRun run;
  std::shared_ptr<RecordingRunner> recorder;
  std::shared_ptr<kelm::KelmAdapter> adapter;

  InspectWorld() {
    fs::create_directories(editor.parent_path());
    fs::copy_file(TELVO_FAKE_UNITY, editor);
    run.run_id = kRunId;
    run.phase = "inspecting";
    run.project_root = scratch.root() / "work" / kRunId;
    run.editor.path = editor.string();
    run.editor.version = "2022.3.22f1";
    const fs::path& root = run.project_root;
    write(root / ".telvo" / "kelm-run.txt", std::string(kRunId) + "\n");
    write(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    std::string locked;
    for (int i = 0; i < 40; ++i) {
      if (i > 0) locked += ",";
      locked += "\"com.bench.package" + std::to_string(i) + "\":{\"version\":\"1." + std::to_string(i) + ".0\"}";
    }
    write(root / "Packages" / "vpm-manifest.json", "{\"dependencies\":{},\"locked\":{" + locked + "}}");
    // 12 sources of 150 paths: 17 prefabs each in the first 8 and 16 in the last 4 (200), then
    // materials, textures and meshes.
    int prefab_total = 0;
    for (int s = 0; s < 12; ++s) {
      o::PreparedSource source;
      source.source_id = "src-" + std::to_string(s);
      source.role = s == 0 ? o::SourceRole::avatar : o::SourceRole::outfit;
      source.item_name = "Item " + std::to_string(s);
      source.name = "Package" + std::to_string(s) + ".unitypackage";
      source.sha256 = core::sha256_hex(source.name);
      const int prefabs = s < 8 ? 17 : 16;
      prefab_total += prefabs;
      for (int p = 0; p < 150; ++p) {
        const std::string folder = "Assets/Pkg" + std::to_string(s) + "/";
        std::string path;
        if (p < prefabs) {
          path = folder + "Prefabs/Item" + std::to_string(p) + ".prefab";
        } else if (p < 60) {
          path = folder + "Materials/M" + std::to_string(p) + ".mat";
        } else if (p < 120) {
          path = folder + "Textures/T" + std::to_string(p) + ".png";
        } else {
          path = folder + "Meshes/Mesh" + std::to_string(p) + ".fbx";
        }
        write(root / path, "asset " + path + "\n");
        source.asset_paths.push_back(path);
      }
      run.sources.push_back(std::move(source));
    }
    if (prefab_total != 200) fail("candidate count");

    recorder = std::make_shared<RecordingRunner>(production_runner(editor));
    kelm::KelmAdapterStartup startup;
    startup.warehouse_root = scratch.root() / "warehouse";
    startup.editor_roots = std::vector<fs::path>{scratch.root() / "editors"};
    startup.process_runner = process_runner();
    // The fake carries no version resource: its folder names the version.
    startup.verify_editor = [](const fs::path& path) -> std::optional<kelm::VerifiedEditor> {
      return kelm::VerifiedEditor{path.string(), "2022.3.22f1"};
    };
    // The system's adapter (its receipt readers and defaults), its batch runs through the recorder.
    kelm::KelmAdapterConfig config = kelm::make_system_kelm_adapter(std::move(startup))->config();
    auto held = recorder;
    config.make_bridge_runner = [held](const fs::path&) -> std::shared_ptr<ub::BridgeRunner> { return held; };
    adapter = std::make_shared<kelm::KelmAdapter>(std::move(config));
    // Prepare and assemble once, untimed, so that the inspection sees a saved scene with an
    // avatar and two outfits.
    const kelm::KelmRunnerContext context{adapter->editors(), std::make_shared<core::SystemClock>(),
                                        [held](const fs::path&) -> std::shared_ptr<ub::BridgeRunner> { return held; },
                                        {}, {}};
    const kelm::KelmStep step{"inspect", kelm::UnityStepLink{}, [] { return o::kelm_task_cancelled_error(); }};
    keep(kelm::run_kelm_bridge_operation(run, ub::BridgeCommandKind::kelm_prepare, std::nullopt, {}, step, context));
    o::AssemblySelection selection;
    selection.avatar_prefab = run.sources[0].asset_paths[0];
    for (int s = 1; s <= 2; ++s) {
      o::OutfitSelection outfit;
      outfit.source_id = run.sources[s].source_id;
      outfit.prefab_path = run.sources[s].asset_paths[0];
      selection.outfits.push_back(outfit);
    }
    keep(kelm::run_kelm_bridge_operation(run, ub::BridgeCommandKind::kelm_assemble, selection, {}, step, context));
  }

  void keep(const Result<o::KelmOperationReceipt, core::AppErrorV1>& receipt) {
    if (!receipt) fail(receipt.error().code + ": " + o::kelm_error_detail(receipt.error()));
    run.unity_fingerprint = receipt->project_fingerprint;
    run.result = receipt->evidence;
  }
};

std::size_t inspection_pairs() {
  const char* text = std::getenv("TELVO_BENCH_KELM_INSPECTIONS");
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : telvo::bench::smoke_or(30, 1);
}

void BM_Inspect(benchmark::State& state) {
  InspectWorld world;
  LiveTask task;
  o::KelmProductionService service(world.scratch.root() / "kelm-production", world.adapter,
                                   std::make_shared<core::SystemClock>());
  auto bare = production_runner(world.editor);
  const ub::MaterialTargetProject project{kRunId, world.run.project_root};
  const fs::path bridge = world.run.project_root / ".telvo" / "bridge";
  std::vector<double> ours;
  std::vector<double> anchor;
  std::size_t previews = 0;
  std::size_t candidates = 0;
  bool ours_first = true;
  std::uint64_t n = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        o::UnityStepContext step(service, kRunId, o::ProductionStep{"inspect", "Inspect", "running", "", kNow, {}},
                                 task.handle());
        std::optional<o::KelmResult<o::KelmOperationReceipt>> receipt;
        ours.push_back(seconds_of([&] { receipt = world.adapter->run_prepare_operation(world.run, step); }));
        if (!*receipt) fail((*receipt).error().code + ": " + o::kelm_error_detail((*receipt).error()));
        if (world.recorder->last->operation != ub::BridgeCommandKind::kelm_inspect) fail("not an inspection");
        world.keep(*receipt);
        candidates = (**receipt).prefabs.size();
        previews = world.run.result.get("facts")->get("previews")->as_array().size();
      } else {
        // The same command under its own id, with a copy of the same plan.
        if (!world.recorder->last) fail("no command recorded yet");
        ub::BridgeCommand command = *world.recorder->last;
        const std::string plan = command.command_id + ".kelm-plan.json";
        command.command_id = std::string(kRunId) + "-bare-" + std::to_string(n++);
        command.payload.plan_ref = ".telvo/bridge/" + command.command_id + ".kelm-plan.json";
        fs::copy_file(bridge / plan, bridge / (command.command_id + ".kelm-plan.json"));
        std::optional<Result<ub::UnityResult, ub::UnityRunError>> result;
        anchor.push_back(seconds_of(
            [&] { result = bare->run_bridge_command_cancellable(project, command, [] { return false; }); }));
        if (!*result) fail((*result).error().to_string());
        if ((**result).status != ub::UnityResultStatus::succeeded) fail("bare run failed");
        // Its previews are not the run's: gone before the next run, untimed.
        fs::remove_all(world.run.project_root / ".telvo" / "previews" / command.command_id);
      }
    }
    ours_first = !ours_first;
  }
  state.counters["sources"] = static_cast<double>(world.run.sources.size());
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["previews"] = static_cast<double>(previews);
  state.counters["ours_p50_ms"] = median(ours) * 1e3;
  state.counters["bare_p50_ms"] = median(anchor) * 1e3;
  state.counters["p50_ratio"] = median(ours) / median(anchor);
}
BENCHMARK(BM_Inspect)->Unit(benchmark::kMillisecond)->Iterations(static_cast<benchmark::IterationCount>(inspection_pairs()));

// ---- Local sources ------------------------------------------------------------------------

const int kItems = telvo::bench::smoke_or(2000, 100);
const int kArchives = telvo::bench::smoke_or(50, 5);
constexpr int kMembersPerArchive = 4;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Four Unity packages and two other files, deflated.
void write_zip(const fs::path& path, int index) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int m = 0; m < kMembersPerArchive; ++m) {
    entries.emplace_back("Set" + std::to_string(index) + "/Outfit" + std::to_string(m) + ".unitypackage",
                         std::string(4096, static_cast<char>('a' + m)) + std::to_string(index));
  }
  entries.emplace_back("Set" + std::to_string(index) + "/readme.txt", "read me " + std::to_string(index));
  entries.emplace_back("Set" + std::to_string(index) + "/Textures/skin.png", std::string(2048, 'p'));
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) fail("zip_open");
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.second.data(), entry.second.size(), 0);
    if (zip_file_add(archive, entry.first.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) fail("zip_file_add");
  }
  if (zip_close(archive) != 0) fail("zip_close");
}

struct LibraryWorld {
  Scratch scratch{"kelm-sources"};
  fs::path warehouse = scratch.root() / "warehouse";
  std::shared_ptr<bdl_store::BdlStore> library;

  LibraryWorld() {
    fs::create_directories(scratch.root() / "bdl");
    auto opened = bdl_store::open_bdl_store(scratch.root() / "bdl" / "bdl.db");
    if (!opened) fail(opened.error().to_string());
    library = *opened;
    for (int i = 0; i < kItems; ++i) {
      auto item = bdl_store::insert_warehouse_item(*library, "Item " + std::to_string(i), "downloaded_material", kNow);
      if (!item) fail(item.error().to_string());
      const bool zip = i % (kItems / kArchives) == 0;
      const std::string relative = zip ? "Bundle" + std::to_string(i) + ".zip" : "Package" + std::to_string(i) + ".unitypackage";
      const fs::path path = warehouse / item->warehouse_item_id / relative;
      fs::create_directories(path.parent_path());
      if (zip) {
        write_zip(path, i);
      } else {
        write(path, std::string(1024, 'u') + std::to_string(i));
      }
      const std::string bytes = read_all(path);
      const std::string sha = core::sha256_content_hash(bytes);
      const bdl_store::LocalArtifactSighting sighting{sha, static_cast<std::int64_t>(bytes.size()),
                                                      relative, std::nullopt, kNow};
      if (auto ensured = bdl_store::ensure_local_artifact(*library, sighting); !ensured) fail(ensured.error().to_string());
      auto copy = bdl_store::insert_artifact_copy(*library, item->warehouse_item_id, sha, relative, path.string(),
                                                  bdl_store::CopyRole::Original, kNow);
      if (!copy) fail(copy.error().to_string());
    }
  }
  std::unique_ptr<kelm::MaterialLibrary> materials() const {
    auto m = std::make_unique<kelm::MaterialLibrary>();
    m->store_dir = scratch.root() / "kelm-production";
    m->library = library;
    return m;
  }
};

void BM_LocalSources(benchmark::State& state) {
  LibraryWorld world;
  std::vector<double> cold;
  std::vector<double> cached;
  std::size_t listed = 0;
  for (auto _ : state) {
    auto materials = world.materials();
    for (std::vector<double>* samples : {&cold, &cached}) {
      std::optional<Result<std::vector<kelm::LocalSource>, core::AppErrorV1>> sources;
      samples->push_back(seconds_of([&] { sources = kelm::list_local_production_sources(*materials); }));
      if (!*sources) fail((*sources).error().code);
      listed = (**sources).size();
    }
  }
  if (listed != static_cast<std::size_t>(kItems - kArchives + kArchives * kMembersPerArchive)) fail("source count");
  state.counters["items"] = kItems;
  state.counters["archives"] = kArchives;
  state.counters["sources"] = static_cast<double>(listed);
  state.counters["cold_p50_ms"] = median(cold) * 1e3;
  state.counters["cached_p50_ms"] = median(cached) * 1e3;
}
BENCHMARK(BM_LocalSources)->Unit(benchmark::kMillisecond)->Iterations(telvo::bench::smoke_or(10, 1));

}  // namespace

BENCHMARK_MAIN();

