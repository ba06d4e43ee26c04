// What making a package install durable costs: a package archive of 3,000 small files in 60
// folders (a smoke run: 100 files), cached, installed into a project and then installed again
// over itself (an upgrade: the old folder moved aside, the new one renamed in, the old one
// removed; the file system is flushed between the two, outside the measure, so that the replaced
// package is on the disk as an installed one is). Each sample does both with the file layer's
// flushes made, and again with them skipped through its observer seam (the install as it ran
// before it flushed); the samples alternate. Reports `flushed_ms`, `skipped_ms` (medians), `ratio` (flushed / skipped, aim at
// most 1.2), `in_flushes_ms` (the time the flushed samples spent inside the flushes; the rest of
// the difference is writing that the skipped samples leave to the kernel for later) and `files`.
// The flush of the file system also writes out what other programs left unwritten on it: on a
// machine busy writing elsewhere the ratio says more about that than about the install.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_flush_cost.hpp"
#include "bench_smoke.hpp"
#include "core/file_observer.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/sha256.hpp"
#include "project_manager/vpm/apply.hpp"
#include "project_manager/vpm/vpm_fixtures.hpp"

namespace telvo::install_flush_bench {
namespace {

namespace fs = std::filesystem;
namespace vpm = project_manager::vpm;

const int kFiles = telvo::bench::smoke_or(3000, 100);
const int kSamples = telvo::bench::smoke_or(5, 1);

[[noreturn]] void stop(const std::string& what) {
  std::fprintf(stderr, "install flush bench: %s\n", what.c_str());
  std::exit(1);
}

// Lets every change through and adds up the time spent in the flushes (a flush's own handle
// closing inside it is part of it).
class TimedFlushes final : public core::FileObserver {
 public:
  double seconds = 0;
  core::FileChangeVerdict before(const core::FileEvent& event) override {
    if (is_flush(event.change) && depth_++ == 0) started_ = std::chrono::steady_clock::now();
    return core::FileChangeVerdict::Perform;
  }
  void after(const core::FileEvent& event, bool) override {
    if (!is_flush(event.change) || --depth_ > 0) return;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

 private:
  static bool is_flush(core::FileChange change) {
    return change == core::FileChange::FlushOpenFile || change == core::FileChange::FlushFile ||
           change == core::FileChange::FlushFolder || change == core::FileChange::FlushFileSystem;
  }
  int depth_ = 0;
  std::chrono::steady_clock::time_point started_;
};

void BM_InstallFlushCost(benchmark::State& state) {
  telvo::bench::Scratch scratch("vpm-install-flush");
  const fs::path home = scratch.root() / "home";
  const fs::path zip = scratch.root() / "big.zip";
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("package.json", R"({"name":"com.bench.big","version":"1.0.0"})");
  for (int i = 0; i < kFiles; ++i) {
    entries.emplace_back("Runtime/F" + std::to_string(i % 60) + "/file" + std::to_string(i) + ".cs",
                         "// file " + std::to_string(i) + "\n" + std::string(200 + i % 300, 'x') + "\n");
  }
  vpm::testing::write_zip(zip, entries);
  const std::string bytes = vpm::testing::read_text(zip);
  auto manifest = vpm::parse_package_manifest(*json::parse_json_value_from_slice(
      R"({"name":"com.bench.big","version":"1.0.0","url":"https://example.invalid/big.zip","zipSHA256":")" +
      core::sha256_hex(bytes) + "\"}"));
  if (!manifest) stop("manifest");
  const fs::path cached = *vpm::package_cache_path(home, *manifest);
  fs::create_directories(cached.parent_path());
  fs::copy_file(zip, cached);
  vpm::ChangeSet set;
  set.packages["com.bench.big"] = vpm::PackageChange{true, *manifest, vpm::RemoveReason::Requested};

  int project_number = 0;
  std::vector<double> flush_seconds;
  // An install into a new project, then the same package installed again over it (the upgrade
  // path). Between the two the file system is flushed outside the measure, so that the package
  // replaced is on the disk in both arms, as an installed package is.
  const auto install_twice = [&](bool skip_flushes) {
    const fs::path project = scratch.root() / ("project-" + std::to_string(project_number++));
    vpm::testing::write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    fs::create_directories(project / "Packages");
    const auto install = [&] {
      telvo::bench::SkippedFlushes skipping;
      TimedFlushes timing;
      core::FileObserver* previous = core::set_file_observer(skip_flushes ? static_cast<core::FileObserver*>(&skipping)
                                                                          : static_cast<core::FileObserver*>(&timing));
      const double seconds = telvo::bench::seconds_of([&] {
        auto loaded = vpm::load_project(project);
        if (!loaded) stop(loaded.error().message);
        auto applied = vpm::apply_change_set(set, *loaded, vpm::ApplyContext{home, nullptr});
        if (!applied) stop(applied.error().message);
      });
      (void)core::set_file_observer(previous);
      if (!skip_flushes) flush_seconds.back() += timing.seconds;
      return seconds;
    };
    if (!skip_flushes) flush_seconds.push_back(0);
    double seconds = install();
    if (!core::sync_file_system(project)) stop("flushing the project");
    seconds += install();
    fs::remove_all(project);
    // What one arm left unwritten is not the next sample's flush to pay.
    if (!core::sync_file_system(scratch.root())) stop("flushing the scratch folder");
    return seconds;
  };
  telvo::bench::measure_flush_cost(state, kSamples, install_twice);
  state.counters["files"] = kFiles;
  state.counters["in_flushes_ms"] = telvo::bench::median_sample(flush_seconds) * 1e3;
}
BENCHMARK(BM_InstallFlushCost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace telvo::install_flush_bench
