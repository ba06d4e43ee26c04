// Deployment planning with its digest, beside an anchor in the same run that writes the same
// plan's compact JSON and hashes it with core's SHA-256.
//
// 100,000 intents (a smoke run: 500) are generated once (seeded): 1-4 purposes, 0-4 tools (some of them to be
// reinstalled), a PICO region for some PICO intents, mirrors on or off. A fake adapter answers
// each with one observation per component in a varied state, a region and, for avatar intents,
// an installer of a varying kind.
//
//   BM_DeploymentPlan   plan_deployment for every intent (the intent check, the adapter's three
//                       answers, the steps, the digest)
//   BM_Anchor           to_value(plan), the compact text into a reused buffer, sha256_hex, for
//                       the same plans
//   counter plan_to_anchor (on BM_DeploymentPlan): its time over the anchor's, both timed in the
//   same run by thread CPU time (aim <= 2)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_smoke.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"

namespace {

namespace orch = telvo::orchestrator;
namespace json = telvo::json;

const std::size_t kIntents = telvo::bench::smoke_or<std::size_t>(100'000, 500);

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::uint64_t mix(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Answers from the intent alone, so that every run plans the same plans.
class FakeAdapter final : public orch::DeploymentAdapter {
 public:
  orch::DownloadRegion detect_download_region() override { return orch::DownloadRegion::unknown; }

  telvo::Result<std::vector<orch::DeploymentObservation>, std::string> observe_deployment_environment(
      const orch::DeploymentIntent& intent) override {
    static constexpr const char* kComponents[] = {"steam",        "vrchat",       "steamvr", "pico_runtime",
                                                  "unity_cli",    "unity_hub",    "unity_editor",
                                                  "android_modules", "slimevr",   "vrct",    "vrcx", "vrcs"};
    const std::uint64_t seed = mix(intent.editor_root) + intent.purposes.size() * 7 + intent.tools.size();
    std::vector<orch::DeploymentObservation> out;
    out.reserve(std::size(kComponents));
    std::uint64_t k = seed;
    for (const char* component : kComponents) {
      k = k * 6364136223846793005ull + 1442695040888963407ull;
      if ((k >> 60) == 0) continue;  // now and then a component nobody reported
      orch::DeploymentObservation o;
      o.component = component;
      o.presence = static_cast<orch::DeploymentReason>((k >> 33) % 4);
      if (o.presence == orch::DeploymentReason::verified || o.presence == orch::DeploymentReason::unsuitable) {
        o.location = intent.editor_root + "\\" + component;
        o.version = "1." + std::to_string((k >> 40) % 50) + ".0";
      }
      out.push_back(std::move(o));
    }
    return out;
  }

  std::optional<orch::DeploymentInstaller> resolve_deployment_installer(const orch::DeploymentIntent& intent) override {
    const std::uint64_t k = mix(intent.editor_root);
    if (k % 5 == 0) return std::nullopt;
    orch::DeploymentInstaller installer;
    installer.kind = static_cast<orch::InstallerKind>(k % 3);
    installer.location = intent.editor_root + "\\Installer\\unity.exe";
    installer.version = "1.4." + std::to_string(k % 9);
    installer.file_sha256 = telvo::core::sha256_hex(intent.editor_root);
    installer.editor_root = intent.editor_root;
    return installer;
  }

  std::optional<std::string> run_deployment_action(const orch::DeploymentIntent&, orch::DeploymentAction,
                                                   const std::optional<orch::DeploymentInstaller>&,
                                                   orch::DeploymentActivitySink&) override {
    return std::nullopt;
  }
  std::optional<std::string> run_deployment_step(const orch::DeploymentIntent&, const orch::DeploymentStep&,
                                                 const std::optional<orch::DeploymentInstaller>&,
                                                 orch::DeploymentActivitySink&) override {
    return std::nullopt;
  }
};

std::vector<orch::DeploymentIntent> make_intents() {
  std::mt19937_64 rng(20261215);
  std::vector<orch::DeploymentIntent> out;
  out.reserve(kIntents);
  for (std::size_t i = 0; i < kIntents; ++i) {
    orch::DeploymentIntent intent;
    std::vector<int> purposes = {0, 1, 2, 3};
    std::shuffle(purposes.begin(), purposes.end(), rng);
    purposes.resize(1 + rng() % 4);
    for (int p : purposes) intent.purposes.push_back(static_cast<orch::DeploymentPurpose>(p));
    std::vector<int> tools = {0, 1, 2, 3};
    std::shuffle(tools.begin(), tools.end(), rng);
    tools.resize(rng() % 5);
    for (int t : tools) {
      intent.tools.push_back(static_cast<orch::DeploymentTool>(t));
      if (rng() % 3 == 0) intent.reinstall_tools.push_back(static_cast<orch::DeploymentTool>(t));
    }
    intent.editor_root = "D:\\Unity\\Editors\\set-" + std::to_string(i % 997);
    intent.use_mirrors = rng() % 2 == 0;
    if (rng() % 2 == 0) intent.pico_region = rng() % 2 == 0 ? orch::PicoRegion::china_mainland : orch::PicoRegion::other;
    out.push_back(std::move(intent));
  }
  return out;
}

struct Workload {
  std::vector<orch::DeploymentIntent> intents = make_intents();
  std::shared_ptr<orch::DeploymentService> service = orch::new_deployment_service(std::make_shared<FakeAdapter>(), nullptr);
  std::vector<orch::DeploymentPlan> plans;
  std::size_t refused = 0;

  Workload() {
    plans.reserve(intents.size());
    for (const auto& intent : intents) {
      auto plan = orch::plan_deployment(*service, intent);
      if (plan) {
        plans.push_back(std::move(plan).value());
      } else {
        ++refused;
      }
    }
  }
};

Workload& workload() {
  static Workload w;
  return w;
}

// Every intent planned once; the digests' bytes summed so nothing is optimised away.
std::size_t plan_all(const Workload& w) {
  std::size_t n = 0;
  for (const auto& intent : w.intents) {
    auto plan = orch::plan_deployment(*w.service, intent);
    if (plan) n += plan->digest.size() + plan->steps.size();
  }
  return n;
}

// The same plans' compact text and its SHA-256.
std::size_t anchor_all(const Workload& w, std::string& buffer) {
  std::size_t n = 0;
  for (const auto& plan : w.plans) {
    auto value = json::to_value(plan);
    buffer.clear();
    json::write_json_value(*value, buffer);
    n += telvo::core::sha256_hex(buffer).size() + buffer.size();
  }
  return n;
}

void BM_DeploymentPlan(benchmark::State& state) {
  const Workload& w = workload();
  std::string buffer;
  double ours = 0;
  double anchor = 0;
  for (auto _ : state) {
    double t0 = thread_seconds();
    benchmark::DoNotOptimize(plan_all(w));
    double t1 = thread_seconds();
    state.PauseTiming();
    benchmark::DoNotOptimize(anchor_all(w, buffer));
    double t2 = thread_seconds();
    state.ResumeTiming();
    ours += t1 - t0;
    anchor += t2 - t1;
  }
  state.counters["plans"] = static_cast<double>(w.intents.size());
  state.counters["refused"] = static_cast<double>(w.refused);
  state.counters["plans_per_s"] = static_cast<double>(w.intents.size() * state.iterations()) / ours;
  state.counters["plan_to_anchor"] = ours / anchor;
}
BENCHMARK(BM_DeploymentPlan)->Unit(benchmark::kMillisecond)->Iterations(telvo::bench::smoke_or(5, 1));

void BM_Anchor(benchmark::State& state) {
  const Workload& w = workload();
  std::string buffer;
  for (auto _ : state) benchmark::DoNotOptimize(anchor_all(w, buffer));
  state.counters["plans"] = static_cast<double>(w.plans.size());
}
BENCHMARK(BM_Anchor)->Unit(benchmark::kMillisecond)->Iterations(telvo::bench::smoke_or(5, 1));

}  // namespace

BENCHMARK_MAIN();
