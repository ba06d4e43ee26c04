// Saved fits, outfit removal and release reads against their natural peers, one run each:
//   list_fits        - 500 saved fits of 2,048 objects: listing them, against core's bare parse of
//                      the same files
//   removal_plan     - an outfit-removal report of 64 inventories of 8,192 objects: the facts
//                      parsed, the plan of one outfit (report check, inventory picked, written and
//                      digested), against the bare parse of the facts text
//   turntable_frames - 60 frames of 640 KB read through the frame read and base64, against
//                      base64 of the concatenated files
//   upload_progress  - 10,000 progress reports of an upload, 1 % changed: the reports that pass
//                      the filter (each one release-record write) against the changed ones
// Each reports `ratio` (ours / anchor, wall time), the progress arm `writes` and `changed`; the
// removal arm (medians of five rounds) also `cpu_ratio` (thread CPU time) and the CPU times of
// the parse and of the plan after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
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

constexpr int kFits = 500;
constexpr int kFitObjects = 2048;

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

void BM_ListFits(benchmark::State& state) {
  Scratch scratch("kelm-fits");
  for (int i = 0; i < kFits; ++i) (void)orch::write_stored_fit_file(scratch.root(), fit(i));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(scratch.root() / "fits")) files.push_back(entry.path());
  double ours = 0;
  double anchor = 0;
  for (auto _ : state) {
    ours += seconds_of([&] { benchmark::DoNotOptimize(orch::list_stored_fits(scratch.root()).size()); });
    anchor += seconds_of([&] {
      for (const fs::path& file : files) {
        auto bytes = telvo::core::read_file(file, 64u << 20);
        benchmark::DoNotOptimize(json::parse_json_value_text(*bytes));
      }
    });
  }
  state.counters["ratio"] = ours / anchor;
}
BENCHMARK(BM_ListFits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string removal_facts_text() {
  json::Array inventories;
  for (int i = 0; i < 64; ++i) {
    orch::OutfitRemoval r;
    r.source_id = "s-" + std::to_string(i);
    r.avatar_global_object_id = "GlobalObjectId_V1-2-avatar";
    r.roots.push_back({"outfit", "go-" + std::to_string(i) + "-0"});
    for (int o = 0; o < 8192; ++o) {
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

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      if (round % 2 == 0) {
        plan_side();
        parse_side();
      } else {
        parse_side();
        plan_side();
      }
    }
  }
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
    std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(640 * 1024 - 8, static_cast<char>('a' + i % 26));
    char name[32];
    std::snprintf(name, sizeof name, "frame-%02d.png", i);
    std::ofstream(folder / name, std::ios::binary) << bytes;
    all += bytes;
  }
  (void)orch::write_release_record(access.root,
                                   orch::ReleaseRecord{"0.1", run.run_id,
                                                       orch::Turntable{"cmd-1", 60, 512, "2026-03-01T10:00:00.000Z", "u"},
                                                       {}, {}});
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
