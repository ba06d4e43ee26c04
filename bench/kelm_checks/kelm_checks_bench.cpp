// The Kelm checks against their natural peers, one run each:
//   lighting_plan  - 512 lilToon materials of 20 KB: reading their limits and planning, against
//                    `cat` of the files to /dev/null
//   lighting_apply - rewriting the limits of all 512 (pending file, flush, rename, folder flush),
//                    against `cp -r` of the folder and `sync` of the copies
//   texture_plan   - a 2,048-texture android report of 4096² RGBA32 planned to "excellent",
//                    against core's bare parse of the facts text
//   review_digest  - the restore review digest of a run with 50 versions of 4,096 texture
//                    entries, against SHA-256 of the version state's compact bytes in this
//                    process (ratio) and against `sha256sum` of them (ratio_sha256sum); medians
//                    of 25 alternating samples
// Each reports `ratio` (ours / anchor, wall time). A smoke run: 20 materials, 100 textures, 100
// texture entries per version, one sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_checks/light_limit_files.hpp"
#include "orchestrator/kelm_checks/lighting_plan.hpp"
#include "orchestrator/kelm_checks/texture_memory_facts.hpp"
#include "orchestrator/kelm_checks/texture_memory_plan.hpp"
#include "orchestrator/kelm_engine/version_records.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"

namespace {

namespace json = telvo::json;
namespace orch = telvo::orchestrator;
using telvo::bench::quoted;
using telvo::bench::run_shell;
using telvo::bench::Scratch;
using telvo::bench::seconds_of;

const int kMaterials = telvo::bench::smoke_or(512, 20);

std::string material_text(int i) {
  std::string text = "%YAML 1.1\n--- !u!21 &2100000\nMaterial:\n  m_Name: M" + std::to_string(i) +
                     "\n  _lilToonVersion: 44\n  m_SavedProperties:\n    m_Floats:\n";
  int n = 0;
  while (text.size() < 20 * 1024) text += "    - _Prop" + std::to_string(n++) + ": 0.5\n";
  return text + "    - _LightMinLimit: 0.05\n    - _LightMaxLimit: 1\n";
}

struct MaterialProject {
  Scratch scratch{"kelm-checks"};
  std::filesystem::path root = scratch.root() / "project";
  std::vector<orch::MaterialUseFact> uses;
  std::vector<orch::LightingEntry> entries;

  MaterialProject() {
    std::filesystem::create_directories(root / "Assets" / "M");
    for (int i = 0; i < kMaterials; ++i) {
      const std::string path = "Assets/M/M" + std::to_string(i) + ".mat";
      std::ofstream(root / path, std::ios::binary) << material_text(i);
      uses.push_back({i == 0 ? "avatar" : "s-outfit", i == 0 ? "Body" : "R" + std::to_string(i), path});
      entries.push_back({path, "s-outfit", {"0.05", "1"}, {"0.1", "1"}});
    }
  }
};

void BM_LightingPlan(benchmark::State& state) {
  MaterialProject project;
  double ours = 0;
  double anchor = 0;
  for (auto _ : state) {
    ours += seconds_of([&] {
      auto limits = orch::read_material_light_limits(project.root, project.uses);
      benchmark::DoNotOptimize(orch::plan_lighting_entries(project.uses, *limits));
    });
    anchor += seconds_of([&] { run_shell("cat " + quoted(project.root / "Assets" / "M") + "/*.mat >/dev/null"); });
  }
  state.counters["ratio"] = ours / anchor;
}
BENCHMARK(BM_LightingPlan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LightingApply(benchmark::State& state) {
  MaterialProject project;
  double ours = 0;
  double anchor = 0;
  for (auto _ : state) {
    ours += seconds_of([&] { benchmark::DoNotOptimize(orch::write_material_light_limits(project.root, project.entries)); });
    const auto copy = project.scratch.root() / "copy";
    anchor += seconds_of([&] {
      run_shell("cp -r " + quoted(project.root / "Assets" / "M") + " " + quoted(copy) + " && sync " + quoted(copy) +
                "/*");
    });
  }
  state.counters["ratio"] = ours / anchor;
}
BENCHMARK(BM_LightingApply)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

orch::TextureMemoryReport big_report() {
  orch::TextureMemoryReport report;
  report.platform = orch::TexturePlatform::android;
  for (int i = 0; i < telvo::bench::smoke_or(2048, 100); ++i) {
    orch::TextureInfo t;
    t.id = "guid" + std::to_string(i) + ":2800000";
    t.path = "Assets/Textures/T" + std::to_string(10000 + i) + ".png";
    t.width = t.height = t.max_size = 4096;
    t.format = "RGBA32";
    t.mipmap = true;
    t.estimated_bytes = *orch::estimate_texture_bytes(4096, 4096, true, "RGBA32", 1);
    t.known = t.editable = true;
    report.total_bytes += t.estimated_bytes;
    report.textures.push_back(std::move(t));
  }
  report.complete = true;
  report.rank = orch::rank_texture_memory_bytes(report.total_bytes, true);
  return report;
}

void BM_TexturePlan(benchmark::State& state) {
  const orch::TextureMemoryReport report = big_report();
  json::Array facts;
  facts.push_back(json::to_value(orch::TextureMemoryReport{}).value());
  facts.push_back(json::to_value(report).value());
  const std::string text = json::to_compact_string(json::Value(std::move(facts)));
  double ours = 0;
  double anchor = 0;
  for (auto _ : state) {
    ours += seconds_of([&] { benchmark::DoNotOptimize(orch::plan_texture_target(report, orch::TextureRank::excellent)); });
    anchor += seconds_of([&] { benchmark::DoNotOptimize(json::parse_json_value_text(text)); });
  }
  state.counters["ratio"] = ours / anchor;
  state.counters["facts_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_TexturePlan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReviewDigest(benchmark::State& state) {
  orch::ProductionRun run;
  run.run_id = "run-bench";
  run.project_root = "/projects/run-bench";
  json::Object snapshot;
  for (int i = 0; i < telvo::bench::smoke_or(4096, 100); ++i) {
    json::Object settings;
    settings.insert("width", json::Value(std::uint64_t{2048}));
    settings.insert("height", json::Value(std::uint64_t{2048}));
    settings.insert("format", json::Value("ASTC_4x4"));
    settings.insert("maxSize", json::Value(std::uint64_t{2048}));
    settings.insert("mipmap", json::Value(true));
    snapshot.insert("\"android\":Assets/Textures/T" + std::to_string(10000 + i) + ".png", json::Value(std::move(settings)));
  }
  for (int v = 0; v < 50; ++v) {
    orch::ProductionRevision revision;
    revision.id = "rev-" + std::to_string(v);
    revision.state.texture_memory = json::Value(snapshot);
    run.revisions.push_back(std::move(revision));
  }
  const std::string state_bytes = json::to_compact_string(json::to_value(run.revisions[25].state).value());
  Scratch scratch("review-digest");
  const std::filesystem::path state_file = scratch.root() / "state.json";
  std::ofstream(state_file, std::ios::binary) << state_bytes;
  // Single samples swing with the machine's load: the arms alternate, medians of each.
  const int kSamples = telvo::bench::smoke_or(25, 1);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> ours;
  std::vector<double> in_process;
  std::vector<double> process;
  std::vector<double> tree;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      ours.push_back(seconds_of([&] { benchmark::DoNotOptimize(orch::digest_revision_plan(run, run.revisions[25], "fp")); }));
      in_process.push_back(seconds_of([&] { benchmark::DoNotOptimize(orch::sha256_digest_bytes(state_bytes)); }));
      process.push_back(seconds_of([&] { run_shell("sha256sum " + quoted(state_file) + " >/dev/null"); }));
      // The state copied into a written tree and written whole before hashing (the earlier form).
      tree.push_back(seconds_of([&] {
        benchmark::DoNotOptimize(
            orch::sha256_digest_bytes(json::to_compact_string(json::to_value(run.revisions[25].state).value())));
      }));
    }
  }
  // ratio: against SHA-256 in this process; ratio_sha256sum: against the `sha256sum` program.
  state.counters["ratio"] = median(ours) / median(in_process);
  state.counters["ratio_sha256sum"] = median(ours) / median(process);
  state.counters["ours_ms"] = median(ours) * 1e3;
  state.counters["tree_ratio"] = median(tree) / median(in_process);
  state.counters["state_bytes"] = static_cast<double>(state_bytes.size());
}
BENCHMARK(BM_ReviewDigest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
