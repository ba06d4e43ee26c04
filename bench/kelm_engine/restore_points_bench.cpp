// The work project's restore points beside `cp -a`, several samples each (the line bench takes one):
//   restore_points - a generated work project (three imported packages of TELVO_BENCH_SCALE of
//                    3,000 assets and about 400 MB, default 0.25, with their .meta files, a few
//                    packages and project settings); in turns: `cp -a` of Assets, Packages and
//                    ProjectSettings into a fresh folder, the adapter's snapshot, and its restore
//                    of that snapshot. Reports `cp_ms`, `snapshot_ms`, `restore_ms` (medians) and
//                    `snapshot_speed`, `restore_speed` (cp / ours, aim at least 0.8), the CPU time of each
//                    (`*_cpu_ms`: user and system time, which a loaded machine disturbs less),
//                    `files`, `mb`. A smoke run: scale 0.005, one sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "kelm/unity_adapter/project_guard.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

// Its own namespace: the program's sources compile in one unit in the test command's build.
namespace restore_points {

namespace fs = std::filesystem;
namespace o = telvo::orchestrator;
namespace kelm = telvo::kelm;

const int kSamples = telvo::bench::smoke_or(7, 1);

[[noreturn]] void stop(const std::string& what) {
  std::fprintf(stderr, "restore points bench: %s\n", what.c_str());
  std::exit(1);
}

// User and system time of this thread, or of the waited-for children.
double cpu_of(int who) {
  rusage use{};
  ::getrusage(who, &use);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Tree {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;

  void write(const fs::path& path, std::size_t size, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::string content(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::size_t i = 0; i < size; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      content[i] = static_cast<char>(x);
    }
    std::ofstream(path, std::ios::binary) << content;
    ++files;
    bytes += size;
  }
};

// An imported work project: per package a prefab, materials, meshes and data assets, each with
// its .meta; folder .meta files; a few packages; project settings.
Tree make_project(const fs::path& root, double scale) {
  Tree tree;
  const std::size_t per_package = static_cast<std::size_t>(1000 * scale);
  const std::size_t bytes = static_cast<std::size_t>(400.0 * scale / 3 * 1024 * 1024);
  const std::size_t each = bytes / std::max<std::size_t>(per_package, 1) * 3 / 2;
  std::uint64_t seed = 1;
  for (const char* name : {"Base", "DressA", "DressB"}) {
    const fs::path folder = root / "Assets" / name;
    tree.write(folder / (std::string(name) + ".prefab"), 300, ++seed);
    tree.write(folder / (std::string(name) + ".prefab.meta"), 120, ++seed);
    for (std::size_t i = 1; i < per_package; ++i) {
      const std::string n = std::to_string(i);
      const fs::path path = i % 3 == 0 ? folder / "Materials" / ("M" + n + ".mat")
                            : i % 3 == 1 ? folder / "Data" / ("D" + n + ".asset")
                                         : folder / "Meshes" / ("Mesh" + n + ".fbx");
      tree.write(path, i % 3 == 0 ? 400 : each, ++seed);
      tree.write(fs::path(path.string() + ".meta"), 120, ++seed);
    }
    for (const char* sub : {"Materials", "Data", "Meshes"}) tree.write(folder / (std::string(sub) + ".meta"), 120, ++seed);
    tree.write(root / "Assets" / (std::string(name) + ".meta"), 120, ++seed);
  }
  tree.write(root / "Packages" / "manifest.json", 600, ++seed);
  tree.write(root / "Packages" / "vpm-manifest.json", 400, ++seed);
  for (int p = 0; p < 4; ++p) {
    const fs::path package = root / "Packages" / ("com.example.p" + std::to_string(p));
    for (int f = 0; f < 60; ++f) tree.write(package / "Runtime" / ("S" + std::to_string(f) + ".cs"), 3000, ++seed);
    tree.write(package / "package.json", 500, ++seed);
  }
  for (int s = 0; s < 20; ++s) tree.write(root / "ProjectSettings" / ("Settings" + std::to_string(s) + ".asset"), 2000, ++seed);
  return tree;
}

void BM_RestorePoints(benchmark::State& state) {
  telvo::bench::Scratch scratch("kelm-restore-points");
  o::ProductionRun run;
  run.run_id = "n3-restore-points";
  run.project_root = scratch.root() / "project";
  const fs::path project = run.project_root;
  const Tree tree = make_project(project, telvo::bench::bench_scale(telvo::bench::smoke_or(0.25, 0.005)));
  const fs::path anchor = scratch.root() / "cp-anchor";
  std::vector<double> cp, snapshot, restore, cp_cpu, snapshot_cpu, restore_cpu;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      fs::create_directories(anchor);
      double cpu = cpu_of(RUSAGE_CHILDREN);
      cp.push_back(telvo::bench::seconds_of([&] {
        telvo::bench::run_shell("cp -a " + telvo::bench::quoted(project / "Assets") + " " +
                                telvo::bench::quoted(project / "Packages") + " " +
                                telvo::bench::quoted(project / "ProjectSettings") + " " +
                                telvo::bench::quoted(anchor));
      }));
      cp_cpu.push_back(cpu_of(RUSAGE_CHILDREN) - cpu);
      fs::remove_all(anchor);
      std::string id;
      cpu = cpu_of(RUSAGE_THREAD);
      snapshot.push_back(telvo::bench::seconds_of([&] {
        auto made = kelm::create_work_snapshot(run, true);
        if (!made) stop("snapshot: " + made.error().code);
        id = *made;
      }));
      snapshot_cpu.push_back(cpu_of(RUSAGE_THREAD) - cpu);
      cpu = cpu_of(RUSAGE_THREAD);
      restore.push_back(telvo::bench::seconds_of([&] {
        if (auto restored = kelm::restore_work_snapshot(run, id); !restored) stop("restore: " + restored.error().code);
      }));
      restore_cpu.push_back(cpu_of(RUSAGE_THREAD) - cpu);
      fs::remove_all(project / ".telvo");
    }
  }
  state.counters["files"] = static_cast<double>(tree.files);
  state.counters["mb"] = static_cast<double>(tree.bytes) / (1024.0 * 1024.0);
  state.counters["cp_ms"] = median(cp) * 1e3;
  state.counters["snapshot_ms"] = median(snapshot) * 1e3;
  state.counters["restore_ms"] = median(restore) * 1e3;
  state.counters["cp_cpu_ms"] = median(cp_cpu) * 1e3;
  state.counters["snapshot_cpu_ms"] = median(snapshot_cpu) * 1e3;
  state.counters["restore_cpu_ms"] = median(restore_cpu) * 1e3;
  state.counters["snapshot_speed"] = median(cp) / median(snapshot);
  state.counters["restore_speed"] = median(cp) / median(restore);
}
BENCHMARK(BM_RestorePoints)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace restore_points
