// Bridge runs and package staging beside their plain anchors, each pair taking turns within every
// iteration (counters share_of_anchor / share_of_bsdtar = anchor time / ours):
//   - run_bridge_command of inspect_project on the fake Unity editor, beside a bare posix_spawn +
//     waitpid of the same program with the same arguments and a plain read of its result;
//   - stage_unity_package of a generated package, beside `bsdtar -xf` of it (in-process gzip).
// The package size is set by TELVO_BENCH_BRIDGE_ASSETS (assets, default 200) and
// TELVO_BENCH_BRIDGE_ASSET_KIB (KiB per asset, default 64; a smoke run: 20 assets); the
// full-size run is 2,000 assets of 512 KiB. Peak RSS of the process is reported as a counter.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_smoke.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/package_staging.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace telvo;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

fs::path make_temp_folder(const char* tag) {
  fs::path base = fs::temp_directory_path() / (std::string("telvo-bench-") + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  return base;
}

// ---- Bridge runs --------------------------------------------------------------------------

struct BridgeWorld {
  fs::path root = make_temp_folder("bridge");
  fs::path project = root / "project";
  fs::path editor = root / "editors" / "2022.3.22f1" / "Editor" / "Unity";
  std::shared_ptr<platform::KillOnCloseJob> job;
  std::uint64_t next_id = 0;

  BridgeWorld() {
    fs::create_directories(project / "Assets");
    std::ofstream(project / "Assets" / "a.txt") << "asset";
    fs::create_directories(editor.parent_path());
    fs::copy_file(TELVO_FAKE_UNITY, editor, fs::copy_options::overwrite_existing);
    auto created = platform::KillOnCloseJob::create();
    if (created) job = *created;
  }
  ~BridgeWorld() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  unity_bridge::BridgeCommand next_command() {
    unity_bridge::BridgeCommand command;
    command.command_id = "bench-" + std::to_string(next_id++);
    command.project_id = "proj";
    return command;
  }
};

BridgeWorld& bridge_world() {
  static BridgeWorld world;
  return world;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same program and arguments, spawned and reaped directly; the result read back whole.
bool spawn_wait_once(BridgeWorld& world, const unity_bridge::MaterialTargetProject& project) {
  const auto command = world.next_command();
  auto request = unity_bridge::write_bridge_request(project, command);
  if (!request) return false;
  const fs::path result = world.project / ".telvo" / "bridge" / (command.command_id + ".result.json");
  std::vector<std::string> args = unity_bridge::build_bridge_batch_arguments(world.project, *request, result);
  args.insert(args.begin(), world.editor.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, world.editor.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(result, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  benchmark::DoNotOptimize(text.str());
  return true;
}

// run_bridge_command beside the bare spawn, the two taking turns within each iteration so that
// a busy machine disturbs both alike. Time: the bridge run; counters: both and the share.
void BM_RunBridgeCommand(benchmark::State& state) {
  BridgeWorld& world = bridge_world();
  auto runner = unity_bridge::new_unity_bridge_runner(world.editor,
                                                      std::make_shared<platform::SystemProcessRunner>(world.job));
  const unity_bridge::MaterialTargetProject project{"proj", world.project};
  double ours_total = 0;
  double anchor_total = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double ours = 0;
    double anchor = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = std::chrono::steady_clock::now();
      if ((turn == 0) == ours_first) {
        auto result = runner->run_bridge_command(project, world.next_command());
        if (!result) {
          state.SkipWithError(result.error().to_string().c_str());
          return;
        }
        benchmark::DoNotOptimize(result->status);
        ours = seconds_since(start);
      } else {
        if (!spawn_wait_once(world, project)) {
          state.SkipWithError("spawn anchor failed");
          return;
        }
        anchor = seconds_since(start);
      }
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours);
    ours_total += ours;
    anchor_total += anchor;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_total / n * 1e3;
  state.counters["spawn_anchor_ms"] = anchor_total / n * 1e3;
  state.counters["share_of_anchor"] = anchor_total / ours_total;
}
BENCHMARK(BM_RunBridgeCommand)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(telvo::bench::smoke_or(40, 1));

// ---- Package staging ----------------------------------------------------------------------

struct PackageWorld {
  fs::path root = make_temp_folder("staging");
  fs::path package = root / "generated.unitypackage";
  std::uint64_t assets = env_number("TELVO_BENCH_BRIDGE_ASSETS", telvo::bench::smoke_or(200, 20));
  std::uint64_t asset_bytes = env_number("TELVO_BENCH_BRIDGE_ASSET_KIB", 64) * 1024;

  PackageWorld() { write_package(); }
  ~PackageWorld() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Each asset is a folder "<guid>/" with pathname, asset and asset.meta, as Unity writes them;
  // the content is pseudo-random so that gzip cannot shrink it to nothing.
  void write_package() {
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    archive_write_open_filename(out, package.c_str());
    std::mt19937_64 random(7);
    std::string content(asset_bytes, '\0');
    auto add = [&](const std::string& name, const std::string& data) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, name.c_str());
      archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_write_header(out, entry);
      archive_write_data(out, data.data(), data.size());
      archive_entry_free(entry);
    };
    for (std::uint64_t i = 0; i < assets; ++i) {
      char guid[33];
      std::snprintf(guid, sizeof guid, "%032llx", static_cast<unsigned long long>(i + 1));
      for (std::size_t k = 0; k + 8 <= content.size(); k += 8) {
        const std::uint64_t word = random();
        std::memcpy(content.data() + k, &word, 8);
      }
      add(std::string(guid) + "/pathname", "Assets/Bench/asset_" + std::to_string(i) + ".bin");
      add(std::string(guid) + "/asset", content);
      add(std::string(guid) + "/asset.meta", std::string("fileFormatVersion: 2\nguid: ") + guid + "\n");
    }
    archive_write_close(out);
    archive_write_free(out);
  }
};

PackageWorld& package_world() {
  static PackageWorld world;
  return world;
}

// `bsdtar -xf` of the same package: libarchive reads the gzip stream in its own process, as the
// staging does (tar -xzf would pipe it through an outside gzip).
bool bsdtar_once(const PackageWorld& world, const fs::path& target) {
  std::vector<std::string> args = {"bsdtar", "-xf", world.package.string(), "-C", target.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// stage_unity_package beside bsdtar, taking turns within each iteration. Time: the staging;
// counters: both and the share.
void BM_StageUnityPackage(benchmark::State& state) {
  PackageWorld& world = package_world();
  const fs::path staging = world.root / "staged";
  const fs::path target = world.root / "bsdtar";
  double ours_total = 0;
  double anchor_total = 0;
  bool ours_first = true;
  for (auto _ : state) {
    fs::remove_all(staging);
    fs::remove_all(target);
    fs::create_directories(target);
    double ours = 0;
    double anchor = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = std::chrono::steady_clock::now();
      if ((turn == 0) == ours_first) {
        auto staged = unity_bridge::stage_unity_package(world.package, staging);
        if (!staged) {
          state.SkipWithError(staged.error().message.c_str());
          return;
        }
        benchmark::DoNotOptimize(staged->size());
        ours = seconds_since(start);
      } else {
        if (!bsdtar_once(world, target)) {
          state.SkipWithError("bsdtar failed (package libarchive-tools)");
          return;
        }
        anchor = seconds_since(start);
      }
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours);
    ours_total += ours;
    anchor_total += anchor;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["assets"] = static_cast<double>(world.assets);
  state.counters["ours_ms"] = ours_total / n * 1e3;
  state.counters["bsdtar_ms"] = anchor_total / n * 1e3;
  state.counters["share_of_bsdtar"] = anchor_total / ours_total;
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * world.assets * world.asset_bytes));
}
BENCHMARK(BM_StageUnityPackage)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(telvo::bench::smoke_or(10, 1));

}  // namespace

BENCHMARK_MAIN();
