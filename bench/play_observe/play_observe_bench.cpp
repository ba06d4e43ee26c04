// One play status pass over the real /proc of a machine with 2,000 sleeping children, beside
// `ps -e -o pid=,args=` in the same run.
//
// The benchmark starts 2,000 children (`sleep`), each waiting 15 minutes, far longer than the run, and ends
// them (SIGTERM to each by its id, then reaped) when it is done. The play software is a Steam
// installation under a scratch home holding VRChat and SteamVR, so the detection reads real
// folders; the status pass is the PICO route's (four components).
//
//   BM_PlayStatus   PlaySessionControl::play_session_status over SystemPlayRouteControl with the
//                   /proc process table: detection, the process list, the snapshot
//   BM_Ps           ps -e -o pid=,args= started, its whole output read through a pipe, reaped
//   counter status_to_ps (on BM_PlayStatus): its wall time over ps's, the two taking turns in
//   the same loop (aim <= 1)
//
// TELVO_BENCH_DIR names the folder for the scratch home (default: the current folder). A smoke run
// starts 20 children and takes one pass each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "core/time.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "platform/process_table.hpp"
#include "project_manager/play/play_session_control.hpp"
#include "project_manager/play/system_play_route_control.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace pm = telvo::project_manager;
using namespace telvo;

const int kChildren = telvo::bench::smoke_or(2'000, 20);

pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

struct Machine {
  telvo::bench::Scratch scratch{"play-observe"};
  fs::path home = scratch.root() / "home";
  std::vector<pid_t> children;
  std::shared_ptr<pm::PlaySessionControl> control;

  Machine() {
    const fs::path steam = home / ".local" / "share" / "Steam";
    fs::create_directories(steam / "ubuntu12_32");
    std::ofstream(steam / "ubuntu12_32" / "steam") << "#!/bin/sh\n";
    fs::create_directories(steam / "steamapps" / "common" / "VRChat");
    std::ofstream(steam / "steamapps" / "common" / "VRChat" / "VRChat.exe") << "MZ";
    fs::create_directories(steam / "steamapps" / "common" / "SteamVR" / "bin" / "linux64");
    std::ofstream(steam / "steamapps" / "common" / "SteamVR" / "bin" / "linux64" / "vrmonitor") << "x";
    std::ofstream(steam / "steamapps" / "libraryfolders.vdf")
        << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << steam.string() << "\"\n\t}\n}\n";
    fs::create_directories(scratch.root() / "drives");

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    children.reserve(kChildren);
    for (int i = 0; i < kChildren; ++i) {
      const pid_t pid = spawn({"sleep", "900"}, &quiet);
      if (pid > 0) children.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&quiet);

    auto probe = orchestrator::new_environment_probe(orchestrator::EnvironmentProbeInputs{
        platform::fixed_environment({{"HOME", home.string()}}), nullptr, platform::PathMapper(scratch.root() / "drives"),
        std::nullopt});
    auto table = std::make_shared<platform::ProcProcessTable>();
    // No job: the pass observes and starts no program.
    pm::PlayRouteParts parts{table, std::make_shared<pm::TerminatingProcessCloser>(table),
                             pm::play_program_launcher(nullptr), std::nullopt};
    control = pm::new_play_session_control(std::make_shared<pm::SystemPlayRouteControl>(probe, parts),
                                           std::make_shared<core::SystemClock>());
  }

  ~Machine() {
    for (pid_t pid : children) ::kill(pid, SIGTERM);
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
};

Machine& machine() {
  static Machine m;
  return m;
}

// The play software the pass reports; nothing when the pass failed.
std::optional<std::size_t> status_pass(Machine& m) {
  auto snapshot = m.control->play_session_status(pm::PlayRoute::pico_pcvr);
  if (!snapshot) return std::nullopt;
  return snapshot->software.size();
}

// ps with its output read to the end; the bytes read (none when ps could not run).
std::size_t ps_pass() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const pid_t pid = spawn({"ps", "-e", "-o", "pid=,args="}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::size_t bytes = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return bytes;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_PlayStatus(benchmark::State& state) {
  Machine& m = machine();
  double ours = 0;
  double ps = 0;
  std::size_t software = 0;
  for (auto _ : state) {
    const double t0 = wall_seconds();
    const std::optional<std::size_t> seen = status_pass(m);
    const double t1 = wall_seconds();
    state.PauseTiming();
    const std::size_t listed = ps_pass();
    ps += wall_seconds() - t1;
    state.ResumeTiming();
    ours += t1 - t0;
    if (!seen || listed == 0) {
      state.SkipWithError(!seen ? "the status pass failed" : "ps printed nothing (package procps)");
      break;
    }
    software = *seen;
  }
  state.counters["children"] = static_cast<double>(m.children.size());
  state.counters["software"] = static_cast<double>(software);
  state.counters["status_to_ps"] = ours / ps;
}
BENCHMARK(BM_PlayStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(telvo::bench::smoke_or(30, 1));

void BM_Ps(benchmark::State& state) {
  machine();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = ps_pass();
  if (bytes == 0) state.SkipWithError("ps printed nothing (package procps)");
  state.counters["ps_output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Ps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(telvo::bench::smoke_or(30, 1));

}  // namespace

BENCHMARK_MAIN();
