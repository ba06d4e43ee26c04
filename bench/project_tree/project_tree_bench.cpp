// Project tree operations against their natural peers, on a seeded Unity project.
//
// Workload (TELVO_BENCH_SCALE, default 0.1; 1.0 is the full size): Assets with 300 textures of
// 8-16 MB, 2,000 models of 0.1-5 MB, 3,000 scripts of about 5 KB and 20,000 small assets of
// 1-20 KB; Packages with 15 VPM packages; ProjectSettings with 40 files. About 30,000 files and
// 4 GB at 1.0. Every tool runs over a warm page cache (the tree is read once before timing).
//
//   BM_FingerprintV1          compute_project_tree_fingerprint vs `openssl dgst -sha256` over the
//                             files, one call at a time (counter share_of_openssl, target >= 0.9)
//   BM_CachedFingerprint      first compute_cached_tree_fingerprint vs openssl on all cores
//                             (share_of_parallel_openssl, target >= 0.9), then the cached one
//                             (cached_speedup, target >= 20)
//   BM_SnapshotCreateRestore  create + verify, and restore, vs `cp -a` of the scopes
//                             (create_share_of_cp, restore_share_of_cp, target >= 0.8)
//   BM_CacheCap/120000        120,000 small files: the cache passes 16 MiB and is not written,
//                             so the second computation reads everything again
//   BM_PruneThree             pruning three snapshots
//
// TELVO_BENCH_DIR names the folder for the tree (default: the current folder). A smoke run: scale
// 0.002 (the least that gives every scope files), files of a 64th of their size, and a hundredth
// of the small files of BM_CacheCap.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "project_manager/snapshot_prune.hpp"
#include "project_manager/snapshots.hpp"
#include "project_manager/tree_fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
using namespace telvo::project_manager;

const std::vector<std::string> kScopes = {"Assets", "Packages", "ProjectSettings"};

double scale() { return telvo::bench::bench_scale(telvo::bench::smoke_or(0.1, 0.002)); }
using telvo::bench::bench_base;

class Tree {
 public:
  explicit Tree(const std::string& name) {
    root_ = bench_base() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Tree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  void file(const fs::path& relative, std::size_t bytes) {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::string chunk(std::min<std::size_t>(bytes, 1 << 20), '\0');
    std::size_t left = bytes;
    while (left > 0) {
      for (char& c : chunk) c = static_cast<char>(rng_());
      const std::size_t n = std::min(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    bytes_ += bytes;
    ++files_;
  }
  std::size_t size(std::size_t lo, std::size_t hi) {
    const std::size_t bytes = lo + rng_() % (hi - lo + 1);
    return telvo::bench::smoke_or(bytes, bytes / 64 + 1);
  }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t files() const { return files_; }

 private:
  fs::path root_;
  std::mt19937_64 rng_{20261214};
  std::uint64_t bytes_ = 0;
  std::uint64_t files_ = 0;
};

void seed_unity_project(Tree& t, double s) {
  auto n = [&](double full) { return static_cast<int>(full * s + 0.5); };
  for (int i = 0; i < n(300); ++i) t.file("Assets/Textures/t" + std::to_string(i) + ".png", t.size(8 << 20, 16 << 20));
  for (int i = 0; i < n(2000); ++i) t.file("Assets/Models/m" + std::to_string(i % 50) + "/m" + std::to_string(i) + ".fbx", t.size(100 << 10, 5 << 20));
  for (int i = 0; i < n(3000); ++i) t.file("Assets/Scripts/s" + std::to_string(i % 40) + "/c" + std::to_string(i) + ".cs", t.size(4 << 10, 6 << 10));
  for (int i = 0; i < n(20000); ++i) t.file("Assets/Prefabs/p" + std::to_string(i % 200) + "/a" + std::to_string(i) + ".prefab", t.size(1 << 10, 20 << 10));
  for (int p = 0; p < 15; ++p) {
    for (int i = 0; i < n(330); ++i) t.file("Packages/com.vendor.pkg" + std::to_string(p) + "/Runtime/f" + std::to_string(i) + ".asset", t.size(1 << 10, 60 << 10));
  }
  for (int i = 0; i < 40; ++i) t.file("ProjectSettings/s" + std::to_string(i) + ".asset", t.size(1 << 10, 8 << 10));
}

using telvo::bench::seconds_of;
bool run(const std::string& command) { return telvo::bench::run_shell(command); }

std::string scopes_of(const fs::path& root) {
  std::string out;
  for (const auto& s : kScopes) out += " '" + (root / s).string() + "'";
  return out;
}

void warm(const fs::path& root) { run("cat" + scopes_of(root) + " >/dev/null 2>&1; find" + scopes_of(root) + " -type f -exec cat {} + >/dev/null"); }

void BM_FingerprintV1(benchmark::State& state) {
  Tree t("fp1");
  seed_unity_project(t, scale());
  warm(t.root());
  for (auto _ : state) {
    const double ours = seconds_of([&] { benchmark::DoNotOptimize(compute_project_tree_fingerprint(t.root(), kScopes)); });
    // One openssl call at a time: the fingerprint is single-threaded.
    bool hashed = false;
    const double peer = seconds_of([&] {
      hashed = run("find" + scopes_of(t.root()) + " -type f -print0 | xargs -0 -n 64 openssl dgst -sha256 >/dev/null");
    });
    if (!hashed) state.SkipWithError("openssl failed (package openssl)");
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["openssl_s"] = peer;
    state.counters["share_of_openssl"] = peer / ours;
  }
  state.counters["files"] = static_cast<double>(t.files());
  state.counters["MB"] = static_cast<double>(t.bytes()) / 1e6;
}

void BM_CachedFingerprint(benchmark::State& state) {
  Tree t("fp2");
  seed_unity_project(t, scale());
  warm(t.root());
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (auto _ : state) {
    fs::remove(t.root() / ".telvo/fingerprint-cache.json");
    const double first = seconds_of([&] { benchmark::DoNotOptimize(compute_cached_tree_fingerprint(t.root(), kScopes)); });
    const double cached = seconds_of([&] { benchmark::DoNotOptimize(compute_cached_tree_fingerprint(t.root(), kScopes)); });
    bool hashed = false;
    const double peer = seconds_of([&] {
      hashed = run("find" + scopes_of(t.root()) + " -type f -print0 | xargs -0 -P " + std::to_string(cores) +
                   " -n 64 openssl dgst -sha256 >/dev/null");
    });
    if (!hashed) state.SkipWithError("openssl failed (package openssl)");
    state.SetIterationTime(first);
    state.counters["first_s"] = first;
    state.counters["cached_s"] = cached;
    state.counters["parallel_openssl_s"] = peer;
    state.counters["share_of_parallel_openssl"] = peer / first;
    state.counters["cached_speedup"] = first / cached;
  }
}

void BM_SnapshotCreateRestore(benchmark::State& state) {
  Tree t("snap");
  seed_unity_project(t, scale());
  warm(t.root());
  const ProjectContext project{"bench", t.root()};
  int round = 0;
  for (auto _ : state) {
    const std::string id = "s" + std::to_string(round++);
    const double create = seconds_of([&] { benchmark::DoNotOptimize(create_project_snapshot(project, id, kScopes)); });
    const fs::path cp_target = t.root().parent_path() / ("cp-" + std::to_string(::getpid()));
    fs::create_directories(cp_target);
    bool copied = false;
    const double cp =
        seconds_of([&] { copied = run("cp -a" + scopes_of(t.root()) + " '" + cp_target.string() + "'"); });
    if (!copied) state.SkipWithError("cp -a failed");
    fs::remove_all(cp_target);
    const double restore = seconds_of([&] {
      benchmark::DoNotOptimize(restore_project_snapshot(project, id, t.root() / ".telvo/snapshots" / id));
    });
    fs::remove_all(t.root() / ".telvo/recovery");
    state.SetIterationTime(create);
    state.counters["create_verify_s"] = create;
    state.counters["restore_s"] = restore;
    state.counters["cp_a_s"] = cp;
    state.counters["create_share_of_cp"] = cp / create;
    state.counters["restore_share_of_cp"] = cp / restore;
  }
}

void BM_CacheCap(benchmark::State& state) {
  Tree t("cap");
  const auto files = static_cast<std::int64_t>(static_cast<double>(state.range(0)) * telvo::bench::smoke_or(1.0, 0.01));
  for (std::int64_t i = 0; i < files; ++i) {
    t.file("Assets/d" + std::to_string(i % 500) + "/small-asset-" + std::to_string(i) + ".asset", 64);
  }
  for (auto _ : state) {
    const double first = seconds_of([&] { benchmark::DoNotOptimize(compute_cached_tree_fingerprint(t.root(), kScopes)); });
    const double second = seconds_of([&] { benchmark::DoNotOptimize(compute_cached_tree_fingerprint(t.root(), kScopes)); });
    state.SetIterationTime(second);
    state.counters["first_s"] = first;
    state.counters["second_s"] = second;
    state.counters["cache_written"] = fs::exists(t.root() / ".telvo/fingerprint-cache.json") ? 1 : 0;
  }
}

void BM_PruneThree(benchmark::State& state) {
  Tree t("prune");
  seed_unity_project(t, scale() / 4);
  const ProjectContext project{"bench", t.root()};
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 3; ++i) (void)create_project_snapshot(project, "p" + std::to_string(round++), kScopes);
    state.ResumeTiming();
    const double s = seconds_of([&] { benchmark::DoNotOptimize(prune_project_snapshots(t.root(), {})); });
    state.SetIterationTime(s);
    state.counters["prune_three_s"] = s;
  }
}

}  // namespace

BENCHMARK(BM_FingerprintV1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedFingerprint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotCreateRestore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheCap)->Arg(120000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PruneThree)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
