// The production engine's stored runs, one run each (over the tests' scripted adapter):
//   usual_durations - 30 stored runs of about 1 MB with seven succeeded steps each: one run saved
//                     as a flow saves a step, then `usual_step_durations`; against loading the one
//                     changed run file (what a reload of only the changed files would cost).
//                     Reports `save_ms` (one step's save of a 1 MB run), `after_save_ms`,
//                     `warm_ms` (no file changed) and `ratio` (after_save / one load).
// Medians of alternating samples. A smoke run: 3 runs of 200 texture entries, one sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/run_durations.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production_fakes.hpp"

namespace {

namespace json = telvo::json;
namespace orch = telvo::orchestrator;
using telvo::bench::Scratch;
using telvo::bench::seconds_of;

const int kRuns = telvo::bench::smoke_or(30, 3);
const int kSamples = telvo::bench::smoke_or(15, 1);
const int kTextures = telvo::bench::smoke_or(4700, 200);
const char* const kStepKeys[] = {"prepare", "plan", "assemble", "sdkFix", "setOptimizer", "rollback", "closeEditor"};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "kelm engine bench: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string run_id(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "n3-bench%02d", i);
  return id;
}

// About 1 MB of restorable texture state in one revision.
json::Value texture_state() {
  json::Object snapshot;
  for (int i = 0; i < kTextures; ++i) {
    json::Object settings;
    settings.insert("width", json::Value(std::uint64_t{2048}));
    settings.insert("height", json::Value(std::uint64_t{2048}));
    settings.insert("format", json::Value("ASTC_4x4"));
    settings.insert("maxSize", json::Value(std::uint64_t{2048}));
    settings.insert("mipmap", json::Value(true));
    snapshot.insert("\"android\":Assets/Textures/T" + std::to_string(10000 + i) + ".png", json::Value(std::move(settings)));
  }
  return json::Value(std::move(snapshot));
}

void BM_UsualDurations(benchmark::State& state) {
  Scratch scratch("kelm-engine");
  auto adapter = std::make_shared<orch::testing::FakeKelmUnityAdapter>();
  adapter->sources = {orch::ProductionSource{"s-avatar", "w1", "Kit", "Kit.unitypackage", {}, {}},
                      orch::ProductionSource{"s-outfit", "w2", "Dress", "Dress.unitypackage", {}, {}}};
  std::shared_ptr<telvo::core::Clock> clock = std::make_shared<telvo::core::SystemClock>();
  orch::KelmProductionService service(scratch.root() / "kelm-production", adapter, clock);
  const json::Value textures = texture_state();
  std::vector<orch::ProductionRun> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::vector<orch::SourceChoice> choices{{"s-avatar", orch::SourceRole::avatar},
                                                  {"s-outfit", orch::SourceRole::outfit}};
    if (auto created = orch::create_production_run(service, run_id(i), choices, "/editors/2022.3.22f1"); !created) {
      die("create: " + created.error().code);
    }
    auto run = orch::load_production_run(service, run_id(i));
    if (!run) die("load: " + run.error().code);
    run->steps.clear();
    for (int s = 0; s < 7; ++s) {
      orch::ProductionStep step;
      step.key = kStepKeys[s];
      step.name = kStepKeys[s];
      step.state = "succeeded";
      step.started_at = "2026-03-01T10:0" + std::to_string(s) + ":00.000Z";
      step.ended_at = "2026-03-01T10:0" + std::to_string(s) + ":" + std::to_string(10 + i) + ".000Z";
      run->steps.push_back(std::move(step));
    }
    orch::ProductionRevision revision;
    revision.id = "rev-1";
    revision.taken_at = "2026-03-01T10:00:00.000Z";
    revision.state.texture_memory = textures;
    run->revisions.push_back(std::move(revision));
    if (auto saved = orch::save_production_run(service, *run); !saved) die("save: " + saved.error().code);
    runs.push_back(std::move(*run));
  }
  std::uintmax_t run_bytes = 0;
  if (auto path = orch::production_run_path(service, run_id(0))) run_bytes = std::filesystem::file_size(*path);
  if (!orch::usual_step_durations(service)) die("durations");

  std::vector<double> save;
  std::vector<double> after_save;
  std::vector<double> warm;
  std::vector<double> one_load;
  std::size_t keys = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      orch::ProductionRun& run = runs[i % kRuns];
      run.steps[i % 7].detail = "sample " + std::to_string(i);
      save.push_back(seconds_of([&] {
        if (!orch::save_production_run(service, run)) die("save");
      }));
      after_save.push_back(seconds_of([&] {
        auto durations = orch::usual_step_durations(service);
        if (!durations) die("durations");
        keys = durations->size();
      }));
      warm.push_back(seconds_of([&] { benchmark::DoNotOptimize(orch::usual_step_durations(service)); }));
      one_load.push_back(seconds_of([&] { benchmark::DoNotOptimize(orch::load_production_run(service, run.run_id)); }));
    }
  }
  state.counters["save_ms"] = median(save) * 1e3;
  state.counters["after_save_ms"] = median(after_save) * 1e3;
  state.counters["warm_ms"] = median(warm) * 1e3;
  state.counters["one_load_ms"] = median(one_load) * 1e3;
  state.counters["ratio"] = median(after_save) / median(one_load);
  state.counters["run_bytes"] = static_cast<double>(run_bytes);
  state.counters["step_keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_UsualDurations)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
