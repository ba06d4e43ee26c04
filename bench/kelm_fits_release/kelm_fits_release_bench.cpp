// Saved fits, outfit removal and release reads against their natural peers, one run each:
//   list_fits        - 500 saved fits of 2,048 objects: listing them, against core's bare parse of
//                      the same files
//   save_fit         - saving a line's fit with 500 stored (an update; and a new fit beside 499
//                      others), each against one listing of the same folder
//   removal_plan     - an outfit-removal report of 64 inventories of 8,192 objects: the facts
//                      parsed, the plan of one outfit (report check, inventory picked, written and
//                      digested), against the bare parse of the facts text
//   turntable_frames - 60 frames of 640 KB read through the frame read and base64, against
//                      base64 of the concatenated files
//   upload_progress  - 10,000 progress reports of an upload, 1 % changed: the reports that pass
//                      the filter (each one release-record write) against the changed ones
// Each reports `ratio` (ours / anchor, wall time; the save arm `update_ratio` and `new_ratio`),
// the progress arm `writes` and `changed`; the removal arm (medians of five rounds) also
// `cpu_ratio` (thread CPU time) and the CPU times of the parse and of the plan after it; the list
// arm (medians of five rounds) also `cpu_ratio` and the CPU times of both sides.
// A smoke run: 20 fits of 64 objects, inventories of 64 objects, frames of 16 KB, one round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
#include "orchestrator/kelm_fits/saved_fits.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/outfit_removal_bounds.hpp"
#include "orchestrator/kelm_production/release_records.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"
#include "orchestrator/kelm_release/sdk_job_progress.hpp"
#include "orchestrator/kelm_scene_changes/outfit_removal.hpp"
#include "orchestrator/kelm_production_fakes.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = telvo::json;
namespace orch = telvo::orchestrator;
using telvo::bench::Scratch;
using telvo::bench::cpu_seconds_of;
using telvo::bench::seconds_of;

const int kFits = telvo::bench::smoke_or(500, 20);
const int kFitObjects = telvo::bench::smoke_or(2048, 64);
// The stored fit that is the line's garment in the save arm.
const int kGarmentFit = kFits / 2;
const int kRounds = telvo::bench::smoke_or(5, 1);
const int kInventoryObjects = telvo::bench::smoke_or(8192, 64);
const std::size_t kFrameBytes = telvo::bench::smoke_or<std::size_t>(640 * 1024, 16 * 1024);

orch::StoredFit fit(int i) {
  orch::StoredFit f;
  f.schema_version = "0.1";
  f.fit_id = "fit-" + std::to_string(1000000 + i);
  f.name = "Fit " + std::to_string(i);
  f.created_at = "2026-03-01T10:00:00.000Z";
  f.updated_at = f.created_at;
  f.garment = {std::string(64, 'a'), "Assets/G" + std::to_string(i) + "/g.prefab", "G"};
  f.avatar = {std::string(64, 'b'), "Assets/A/a.prefab", "A"};
  for (int o = 0; o < kFitObjects; ++o) {
    f.objects.push_back({"Armature/Hips/Bone" + std::to_string(o), {0.1 * o, 0.2, 0.3}, {0, 0, 0, 1}, {1, 1, 1}});
  }
  return f;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Five rounds of the two sides, taking turns at going first.
template <typename Ours, typename Anchor>
void alternate_rounds(Ours&& ours, Anchor&& anchor) {
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      ours();
      anchor();
    } else {
      anchor();
      ours();
    }
  }
}

// Five rounds, the two sides taking turns first (the page cache and the heap each leaves shape
// what the other meets); medians of wall and thread CPU time.
void BM_ListFits(benchmark::State& state) {
  Scratch scratch("kelm-fits");
  for (int i = 0; i < kFits; ++i) (void)orch::write_stored_fit_file(scratch.root(), fit(i));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(scratch.root() / "fits")) files.push_back(entry.path());
  std::vector<double> ours;
  std::vector<double> anchor;
  std::vector<double> ours_cpu;
  std::vector<double> anchor_cpu;
  const auto list_side = [&] {
    double cpu = 0;
    ours.push_back(seconds_of([&] {
      cpu = cpu_seconds_of([&] { benchmark::DoNotOptimize(orch::list_stored_fits(scratch.root()).size()); });
    }));
    ours_cpu.push_back(cpu);
  };
  const auto parse_side = [&] {
    double cpu = 0;
    anchor.push_back(seconds_of([&] {
      cpu = cpu_seconds_of([&] {
        for (const fs::path& file : files) {
          auto bytes = telvo::core::read_file(file, 64u << 20);
          benchmark::DoNotOptimize(json::parse_json_value_text(*bytes));
        }
      });
    }));
    anchor_cpu.push_back(cpu);
  };
  for (auto _ : state) alternate_rounds(list_side, parse_side);
  state.counters["ratio"] = median_of(ours) / median_of(anchor);
  state.counters["cpu_ratio"] = median_of(ours_cpu) / median_of(anchor_cpu);
  state.counters["parse_cpu_ms"] = median_of(anchor_cpu) * 1e3;
  state.counters["list_cpu_ms"] = median_of(ours_cpu) * 1e3;
}
BENCHMARK(BM_ListFits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A line wearing one garment of the stored fits' shape (garment "a..." / avatar "b..."), with a
// moved object reported for it and a baseline of 2,048 objects. `prefab` picks which stored fit,
// if any, is this garment's.
orch::ProductionRun fit_line(orch::KelmProductionService& service, const std::string& prefab) {
  const std::vector<orch::SourceChoice> choices{{"s-avatar", orch::SourceRole::avatar},
                                                {"s-outfit", orch::SourceRole::outfit}};
  if (!orch::create_production_run(service, "n3-fit", choices, "/editors/2022.3.22f1")) std::abort();
  auto run = orch::load_production_run(service, "n3-fit");
  if (!run) std::abort();
  orch::PreparedSource avatar;
  avatar.source_id = "s-avatar";
  avatar.role = orch::SourceRole::avatar;
  avatar.item_name = "A";
  avatar.sha256 = "sha256:" + std::string(64, 'b');
  orch::PreparedSource garment;
  garment.source_id = "s-outfit";
  garment.role = orch::SourceRole::outfit;
  garment.item_name = "G";
  garment.sha256 = std::string(64, 'a');
  run->sources = {avatar, garment};
  orch::PrefabCandidate avatar_prefab;
  avatar_prefab.source_id = "s-avatar";
  avatar_prefab.path = "Assets/A/a.prefab";
  avatar_prefab.is_avatar = true;
  run->prefabs = {avatar_prefab};
  orch::OutfitSelection outfit;
  outfit.source_id = "s-outfit";
  outfit.prefab_path = prefab;
  run->selection = orch::AssemblySelection{"Assets/A/a.prefab", {outfit}};
  orch::BaselineGarment baseline{"s-outfit", "owner-1", {}};
  for (int o = 0; o < kFitObjects; ++o) {
    baseline.objects.push_back({"Armature/Hips/Bone" + std::to_string(o), {0.1 * o, 0.2, 0.3}, {0, 0, 0, 1}, {1, 1, 1}});
  }
  if (!orch::write_fit_baseline_file(run->project_root / ".telvo" / "kelm-fit-baseline.json",
                                     orch::FitBaseline{"0.1", run->run_id, {baseline}})) {
    std::abort();
  }
  return std::move(*run);
}

// The line's reported change put back, as the editor reports it after each save; its digest.
std::string report_fit_change(orch::KelmProductionService& service, orch::ProductionRun& run) {
  const orch::GarmentFitChanges changes{"s-outfit", {{"Armature/Hips/Bone7", {1.5, 0.2, 0.3}, {0, 0, 0, 1}, {1, 1, 1}}}, {}};
  run.fit_changes = {changes};
  if (!orch::save_production_run(service, run)) std::abort();
  return orch::compute_fit_changes_digest(run.run_id, "s-outfit", changes);
}

// saveFit beside one listing of the same folder: over 500 stored fits one of which is the
// garment's (an update), and over 499 others (find misses, count, new id; the new file is
// deleted after each sample).
void BM_SaveFit(benchmark::State& state) {
  Scratch scratch("kelm-save-fit");
  auto adapter = std::make_shared<orch::testing::FakeKelmUnityAdapter>();
  adapter->sources = {orch::ProductionSource{"s-avatar", "w1", "Kit", "Kit.unitypackage", {}, {}},
                      orch::ProductionSource{"s-outfit", "w2", "Dress", "Dress.unitypackage", {}, {}}};
  orch::KelmProductionService service(scratch.root() / "kelm-production", adapter,
                                      std::make_shared<telvo::core::SystemClock>());
  for (int i = 0; i < kFits; ++i) (void)orch::write_stored_fit_file(service.root(), fit(i));
  const std::string garment_prefab = "Assets/G" + std::to_string(kGarmentFit) + "/g.prefab";
  orch::ProductionRun run = fit_line(service, garment_prefab);
  double update = 0;
  double update_listing = 0;
  double created = 0;
  double created_listing = 0;
  for (auto _ : state) {
    std::string digest = report_fit_change(service, run);
    update += seconds_of([&] {
      if (!orch::save_fit(service, run.run_id, "s-outfit", "Loose", digest)) std::abort();
    });
    update_listing += seconds_of([&] { benchmark::DoNotOptimize(orch::list_stored_fits(service.root()).size()); });

    (void)orch::delete_saved_fit(service.root(), fit(kGarmentFit).fit_id);
    run.selection->outfits[0].prefab_path = "Assets/New/g.prefab";
    digest = report_fit_change(service, run);
    std::string new_id;
    created += seconds_of([&] {
      auto saved = orch::save_fit(service, run.run_id, "s-outfit", "New", digest);
      if (!saved) std::abort();
      new_id = saved->fit_id;
    });
    (void)orch::delete_saved_fit(service.root(), new_id);
    created_listing += seconds_of([&] { benchmark::DoNotOptimize(orch::list_stored_fits(service.root()).size()); });
    (void)orch::write_stored_fit_file(service.root(), fit(kGarmentFit));
    run.selection->outfits[0].prefab_path = garment_prefab;
  }
  state.counters["update_ratio"] = update / update_listing;
  state.counters["new_ratio"] = created / created_listing;
  state.counters["listing_ms"] = update_listing * 1e3;
}
BENCHMARK(BM_SaveFit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string removal_facts_text() {
  json::Array inventories;
  for (int i = 0; i < 64; ++i) {
    orch::OutfitRemoval r;
    r.source_id = "s-" + std::to_string(i);
    r.avatar_global_object_id = "GlobalObjectId_V1-2-avatar";
    r.roots.push_back({"outfit", "go-" + std::to_string(i) + "-0"});
    for (int o = 0; o < kInventoryObjects; ++o) {
      r.objects.push_back({"go-" + std::to_string(i) + "-" + std::to_string(o), "Dress/Part" + std::to_string(o),
                           o == 0 ? "UnityEngine.GameObject" : "UnityEngine.Transform", false});
    }
    inventories.push_back(*json::to_value(r));
  }
  json::Object facts;
  facts.insert("outfitRemoval", json::Value(std::move(inventories)));
  facts.insert("avatarGlobalObjectId", json::Value("GlobalObjectId_V1-2-avatar"));
  return json::to_compact_string(json::Value(std::move(facts)));
}

// An assembled line wearing two of the reported outfits; its result takes the parsed facts.
orch::ProductionRun removal_line() {
  orch::ProductionRun run;
  run.run_id = "n3-bench";
  run.revision = 3;
  run.project_fingerprint = std::string(64, 'p');
  run.unity_fingerprint = std::string(64, 'u');
  orch::AssemblySelection selection;
  selection.avatar_prefab = "Assets/A/a.prefab";
  for (const char* id : {"s-32", "s-7"}) {
    orch::OutfitSelection outfit;
    outfit.source_id = id;
    outfit.prefab_path = std::string("Assets/") + id + "/d.prefab";
    selection.outfits.push_back(std::move(outfit));
  }
  run.selection = std::move(selection);
  return run;
}

// Five rounds, the two sides taking turns first (each side's allocations and frees shape the
// heap the other meets); medians.
void BM_RemovalPlan(benchmark::State& state) {
  const std::string text = removal_facts_text();
  const orch::ProductionRun run = removal_line();
  std::vector<double> ours;
  std::vector<double> anchor;
  std::vector<double> ours_cpu;
  std::vector<double> anchor_cpu;
  std::vector<double> plan_cpu;
  const auto plan_side = [&] {
    double plan = 0;
    double cpu = 0;
    ours.push_back(seconds_of([&] {
      cpu = cpu_seconds_of([&] {
        auto facts = json::parse_json_value_text(text);
        json::Object result;
        result.insert("facts", std::move(*facts));
        orch::ProductionRun line = run;
        line.result = json::Value(std::move(result));
        plan = cpu_seconds_of([&] {
          auto made = orch::build_outfit_removal_plan(std::move(line), "s-32");
          if (!made) std::abort();
          benchmark::DoNotOptimize(made->get("planDigest"));
        });
      });
    }));
    ours_cpu.push_back(cpu);
    plan_cpu.push_back(plan);
  };
  const auto parse_side = [&] {
    double cpu = 0;
    anchor.push_back(seconds_of([&] {
      cpu = cpu_seconds_of([&] { benchmark::DoNotOptimize(json::parse_json_value_text(text)); });
    }));
    anchor_cpu.push_back(cpu);
  };
  for (auto _ : state) alternate_rounds(plan_side, parse_side);
  state.counters["ratio"] = median_of(ours) / median_of(anchor);
  state.counters["cpu_ratio"] = median_of(ours_cpu) / median_of(anchor_cpu);
  state.counters["parse_cpu_ms"] = median_of(anchor_cpu) * 1e3;
  state.counters["plan_cpu_ms"] = median_of(plan_cpu) * 1e3;
}
BENCHMARK(BM_RemovalPlan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurntableFrames(benchmark::State& state) {
  Scratch scratch("kelm-turntable");
  orch::testing::FakeProductionAccess access;
  access.root = scratch.root() / "store";
  orch::ProductionRun run;
  run.run_id = "n3-bench";
  run.project_root = scratch.root() / "project";
  access.runs[run.run_id] = run;
  const fs::path folder = run.project_root / ".telvo" / "turntables" / "cmd-1";
  fs::create_directories(folder);
  std::string all;
  for (int i = 0; i < 60; ++i) {
    std::string bytes =
        std::string("\x89PNG\r\n\x1a\n", 8) + std::string(kFrameBytes - 8, static_cast<char>('a' + i % 26));
    char name[32];
    std::snprintf(name, sizeof name, "frame-%02d.png", i);
    std::ofstream(folder / name, std::ios::binary) << bytes;
    all += bytes;
  }
  (void)orch::update_release_record(access.root, run.run_id, [&](orch::ReleaseRecord& record) -> telvo::Result<void, telvo::core::AppErrorV1> {
    record = orch::ReleaseRecord{"0.1", run.run_id, orch::Turntable{"cmd-1", 60, 512, "2026-03-01T10:00:00.000Z", "u"}, {}, {}};
    return {};
  });
  double ours = 0;
  double anchor = 0;
  for (auto _ : state) {
    ours += seconds_of([&] {
      for (std::uint32_t i = 0; i < 60; ++i) {
        auto frame = orch::read_turntable_frame(access, run.run_id, i);
        benchmark::DoNotOptimize(telvo::core::base64_encode(std::string_view(*frame)));
      }
    });
    anchor += seconds_of([&] { benchmark::DoNotOptimize(telvo::core::base64_encode(std::string_view(all))); });
  }
  state.counters["ratio"] = ours / anchor;
}
BENCHMARK(BM_TurntableFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadProgress(benchmark::State& state) {
  std::vector<orch::SdkJobProgress> reports;
  int changed = 0;
  for (int i = 0; i < 10000; ++i) {
    const int step = i / 100;  // a new report every 100 polls
    if (i % 100 == 0) ++changed;
    reports.push_back({step / 100.0, "uploading", "Uploading " + std::to_string(step)});
  }
  int writes = 0;
  for (auto _ : state) {
    orch::SdkProgressFilter filter;
    writes = 0;
    for (const auto& report : reports) writes += filter.is_new(report) ? 1 : 0;
  }
  state.counters["writes"] = writes;
  state.counters["changed"] = changed;
}
BENCHMARK(BM_UploadProgress)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
