// Writing the editor package into Unity projects, beside its plain anchor in the same run:
//   - fresh: install_bridge_package into 200 new projects (every file of both tables written),
//     against one `cp -r` of a tree holding 200 copies of the same files; the two take turns
//     within each iteration. `ratio` = ours / cp (aim: at most 1.5).
//   - no_change: install_bridge_package into the same 200 projects once more, every copy already
//     equal (nothing is written); reported as its time and as a share of the cp anchor.
// TELVO_BENCH_SCALE scales the number of projects (default 1: 200; a smoke run: 10).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "kelm/unity_adapter/bridge_install.hpp"
#include "unity_bridge/editor_package.hpp"

namespace {

namespace fs = std::filesystem;
using telvo::bench::quoted;
using telvo::bench::run_shell;
using telvo::bench::Scratch;
using telvo::bench::seconds_of;

std::size_t project_count() {
  const double scale = telvo::bench::bench_scale(telvo::bench::smoke_or(1.0, 0.05));
  return std::max<std::size_t>(1, static_cast<std::size_t>(200 * scale));
}

// Every file of both tables below `project`, written the plain way.
void write_package_copy(const fs::path& project) {
  const fs::path package = project / std::string(telvo::unity_bridge::kBridgePackageFolder);
  for (auto table : {telvo::unity_bridge::bridge_package_base_files(), telvo::unity_bridge::bridge_package_kelm_files()}) {
    for (const auto& file : table) {
      const fs::path target = package / std::string(file.path);
      fs::create_directories(target.parent_path());
      std::FILE* out = std::fopen(target.c_str(), "wb");
      if (out == nullptr) std::abort();
      std::fwrite(file.content.data(), 1, file.content.size(), out);
      std::fclose(out);
    }
  }
}

struct Projects {
  Scratch scratch{"editor-package"};
  std::size_t count = project_count();
  fs::path anchor_source = scratch.root() / "copies";
  fs::path anchor_target = scratch.root() / "cp-target";
  fs::path ours = scratch.root() / "projects";
  std::vector<fs::path> roots;
  std::size_t files = 0;

  Projects() {
    for (std::size_t i = 0; i < count; ++i) write_package_copy(anchor_source / ("p" + std::to_string(i)));
    files = telvo::unity_bridge::bridge_package_base_files().size() + telvo::unity_bridge::bridge_package_kelm_files().size();
    for (std::size_t i = 0; i < count; ++i) roots.push_back(ours / ("p" + std::to_string(i)));
  }

  // New empty projects (Assets and Packages only) and no cp target.
  void reset() {
    fs::remove_all(ours);
    fs::remove_all(anchor_target);
    for (const fs::path& root : roots) {
      fs::create_directories(root / "Assets");
      fs::create_directories(root / "Packages");
    }
  }
  bool install_all() const {
    for (const fs::path& root : roots) {
      if (!telvo::kelm::install_bridge_package(root)) return false;
    }
    return true;
  }
};

void BM_InstallIntoFreshProjects(benchmark::State& state) {
  Projects projects;
  double ours = 0;
  double anchor = 0;
  double no_change = 0;
  bool ours_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    projects.reset();
    state.ResumeTiming();
    bool ok = true;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        ours += seconds_of([&] { ok = ok && projects.install_all(); });
      } else {
        anchor += seconds_of([&] { ok = ok && run_shell("cp -r " + quoted(projects.anchor_source) + " " + quoted(projects.anchor_target)); });
      }
    }
    // Every copy now equal: the pass that only compares.
    no_change += seconds_of([&] { ok = ok && projects.install_all(); });
    if (!ok) {
      state.SkipWithError("install or cp failed");
      return;
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["projects"] = static_cast<double>(projects.count);
  state.counters["files_per_project"] = static_cast<double>(projects.files);
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["cp_ms"] = anchor / n * 1e3;
  state.counters["ratio"] = ours / anchor;
  state.counters["no_change_ms"] = no_change / n * 1e3;
  state.counters["no_change_ratio"] = no_change / anchor;
}
BENCHMARK(BM_InstallIntoFreshProjects)->Unit(benchmark::kMillisecond)->Iterations(telvo::bench::smoke_or(10, 1));

}  // namespace

BENCHMARK_MAIN();
