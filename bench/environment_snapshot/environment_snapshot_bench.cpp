// The environment snapshot on a generated machine, beside an anchor that does the same file
// reads, registry look-ups, program run and connects by hand, in the same run.
//
// The machine: a registry file of 5,000 keys (Steam's install path among them), Steam with four
// libraries holding 400 app manifests, 30 Unity editors, the standalone VPM tool (a shell script
// that prints its version), and a loopback listener as the network check's endpoint.
//
//   BM_EnvironmentSnapshot   read_environment_snapshot (23 checks)
//   BM_Anchor                the same stats and reads, one spawn of the tool, one connect
//   counter snapshot_to_anchor: the snapshot's time over the anchor's (aim <= 1.5)
//
// TELVO_BENCH_DIR names the folder for the machine (default: the current folder).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "core/json_parse.hpp"
#include "core/time.hpp"
#include "orchestrator/environment/environment_snapshot.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/net_reach.hpp"
#include "platform/registry_source.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace telvo;

class NoSettings final : public orchestrator::ManagerSettingsSource {
 public:
  orchestrator::CreatorCompanionReading read_manager_settings(const std::vector<fs::path>& candidates) const override {
    for (const auto& c : candidates) {
      struct stat st {};
      ::stat(c.c_str(), &st);
    }
    return {};
  }
};

struct Machine {
  telvo::bench::Scratch scratch{"environment"};
  fs::path drives = scratch.root() / "drives";
  fs::path home = scratch.root() / "home";
  fs::path registry_file = scratch.root() / "registry.json";
  fs::path vpm = scratch.root() / "bin" / "vpm";
  fs::path editors = home / "Unity" / "Hub" / "Editor";
  std::vector<fs::path> libraries;
  int listener = -1;
  std::string endpoint;
  std::shared_ptr<platform::KillOnCloseJob> job;
  orchestrator::EnvironmentReader reader;

  Machine() {
    const fs::path steam = drives / "C" / "Program Files (x86)" / "Steam";
    // The registry: 5,000 keys, Steam's among them.
    std::ofstream reg(registry_file);
    reg << "{\"HKLM\":{\"SOFTWARE\\\\WOW6432Node\\\\Valve\\\\Steam\":{\"values\":{\"InstallPath\":"
           "\"C:\\\\Program Files (x86)\\\\Steam\"}}";
    for (int i = 0; i < 4'999; ++i)
      reg << ",\"SOFTWARE\\\\Vendor" << i << "\\\\Product\":{\"values\":{\"Version\":\"1." << i
          << "\",\"Path\":\"C:\\\\Apps\\\\" << i << "\"},\"subkeys\":[\"a\",\"b\"]}";
    reg << "}}";
    reg.close();
    // Steam with four libraries and 400 manifests.
    std::string vdf = "\"libraryfolders\"\n{\n";
    for (int l = 0; l < 4; ++l) {
      const fs::path lib = l == 0 ? steam : drives / std::string(1, char('D' + l)) / "SteamLibrary";
      libraries.push_back(lib);
      const std::string text = l == 0 ? "C:\\\\Program Files (x86)\\\\Steam"
                                      : std::string(1, char('D' + l)) + ":\\\\SteamLibrary";
      vdf += "\t\"" + std::to_string(l) + "\"\n\t{\n\t\t\"path\"\t\t\"" + text + "\"\n\t}\n";
      fs::create_directories(lib / "steamapps" / "common");
      for (int a = 0; a < 100; ++a) {
        const std::string id = std::to_string(100'000 + l * 100 + a);
        std::ofstream(lib / "steamapps" / ("appmanifest_" + id + ".acf"))
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << id << "\"\n\t\"installdir\"\t\t\"App" << id
            << "\"\n\t\"StateFlags\"\t\t\"4\"\n}\n";
        fs::create_directories(lib / "steamapps" / "common" / ("App" + id));
      }
    }
    vdf += "}\n";
    std::ofstream(steam / "steamapps" / "libraryfolders.vdf") << vdf;
    fs::create_directories(libraries[3] / "steamapps" / "common" / "VRChat");
    std::ofstream(libraries[3] / "steamapps" / "common" / "VRChat" / "VRChat.exe") << "MZ";
    // 30 editors.
    for (int e = 0; e < 30; ++e) {
      const fs::path editor = editors / ("2022.3." + std::to_string(e) + "f1") / "Editor";
      fs::create_directories(editor);
      std::ofstream(editor / "Unity") << "x";
    }
    // The VPM tool.
    fs::create_directories(vpm.parent_path());
    std::ofstream(vpm) << "#!/bin/sh\necho 0.1.28\n";
    fs::permissions(vpm, fs::perms::owner_all);
    // The network endpoint.
    // Non-blocking, so that drain() ends when no connection is waiting.
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(listener, 1024);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    auto registry = platform::read_registry_file(registry_file);
    auto created = platform::KillOnCloseJob::create();
    if (created) job = *created;
    reader.probe = orchestrator::new_environment_probe(orchestrator::EnvironmentProbeInputs{
        platform::fixed_environment({{"HOME", home.string()}, {"PATH", vpm.parent_path().string()}}),
        registry ? *registry : nullptr, platform::PathMapper(drives), editors.string()});
    reader.probe.network_check_endpoints = {endpoint};
    reader.runner = std::make_shared<platform::SystemProcessRunner>(job);
    reader.clock = std::make_shared<core::SystemClock>();
    reader.settings = std::make_shared<NoSettings>();
    reader.connector = std::make_shared<platform::SystemTcpConnector>();
    reader.free_space = std::make_shared<platform::StatvfsFreeSpace>();
    reader.embedded_vpm = {"telvo-vpm", "bench"};
  }
  ~Machine() { ::close(listener); }

  // Accepted connections of the network checks, so the backlog never fills.
  void drain() {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      ::close(fd);
    }
  }
};

Machine& machine() {
  static Machine m;
  return m;
}

// The work of the snapshot done by hand: every path it stats, every file it reads, the registry
// parsed and looked up, one run of the tool with its output read, one connect, two statvfs.
void anchor_once(Machine& m) {
  const auto& p = m.reader.probe;
  // The registry is held parsed, as the source holds it; a look-up is a map find.
  static const auto registry = [&] {
    std::map<std::string, std::string> values;
    values["software\\wow6432node\\valve\\steam"] = "C:\\Program Files (x86)\\Steam";
    return values;
  }();
  for (int i = 0; i < 40; ++i) benchmark::DoNotOptimize(registry.find("software\\khronos\\openxr\\1"));
  auto stat_path = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  };
  auto read_all = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Steam is found and its library list read three times (steam, vrchat, steamvr and the three
  // other Steam application checks).
  for (int round = 0; round < 6; ++round) {
    stat_path(m.libraries[0]);
    benchmark::DoNotOptimize(read_all(m.libraries[0] / "steamapps" / "libraryfolders.vdf"));
    for (const auto& lib : m.libraries) stat_path(lib / "steamapps" / "common" / "VRChat" / "VRChat.exe");
  }
  for (const auto* list : {&p.vr_runtime_dirs.oculus, &p.vr_runtime_dirs.pico_connect, &p.vr_runtime_dirs.vive,
                           &p.vr_runtime_dirs.virtual_desktop, &p.vr_runtime_dirs.alvr, &p.vr_runtime_dirs.pimax,
                           &p.vr_runtime_dirs.varjo, &p.vr_runtime_dirs.hp_omnicept, &p.unity_hub_exe_candidates,
                           &p.openvr_paths_files, &p.openxr_runtime_files})
    for (const auto& c : *list) stat_path(c);
  benchmark::DoNotOptimize(read_all("/etc/os-release"));
  for (const auto& entry : fs::directory_iterator(m.editors)) stat_path(entry.path() / "Editor");
  // The tool, with its output through a pipe.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string program = m.vpm.string();
    std::string arg = "--version";
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
      ::close(fds[1]);
      char buffer[256];
      while (::read(fds[0], buffer, sizeof buffer) > 0) {
      }
      ::waitpid(pid, nullptr, 0);
    } else {
      ::close(fds[1]);
    }
    ::close(fds[0]);
    posix_spawn_file_actions_destroy(&actions);
  }
  benchmark::DoNotOptimize(platform::tcp_endpoint_reachable(m.endpoint));
  struct statvfs vfs {};
  ::statvfs(m.home.c_str(), &vfs);
  ::statvfs(m.home.c_str(), &vfs);
}

double g_snapshot_seconds = 0;
double g_anchor_seconds = 0;

void BM_EnvironmentSnapshot(benchmark::State& state) {
  Machine& m = machine();
  if (!m.job) {
    state.SkipWithError("no kill-on-close job");
    return;
  }
  std::size_t items = 0;
  for (auto _ : state) {
    auto snapshot = orchestrator::read_environment_snapshot(m.reader);
    items = snapshot.items.size();
    benchmark::DoNotOptimize(snapshot);
    state.PauseTiming();
    m.drain();
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(items);
}

void BM_Anchor(benchmark::State& state) {
  Machine& m = machine();
  for (auto _ : state) {
    anchor_once(m);
    state.PauseTiming();
    m.drain();
    state.ResumeTiming();
  }
}

// Both in alternation, so that the ratio sees the same machine state.
void BM_SnapshotToAnchor(benchmark::State& state) {
  Machine& m = machine();
  if (!m.job) {
    state.SkipWithError("no kill-on-close job");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration snapshot{}, anchor{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(orchestrator::read_environment_snapshot(m.reader));
    auto t1 = Clock::now();
    anchor_once(m);
    auto t2 = Clock::now();
    snapshot += t1 - t0;
    anchor += t2 - t1;
    state.PauseTiming();
    m.drain();
    state.ResumeTiming();
  }
  g_snapshot_seconds = std::chrono::duration<double>(snapshot).count();
  g_anchor_seconds = std::chrono::duration<double>(anchor).count();
  state.counters["snapshot_to_anchor"] = g_anchor_seconds > 0 ? g_snapshot_seconds / g_anchor_seconds : 0;
}

BENCHMARK(BM_EnvironmentSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotToAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
