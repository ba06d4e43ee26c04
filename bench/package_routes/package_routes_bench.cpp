// Package and project routes through the frame loop, beside the bare backend calls, in one run.
//
// Workload: a Creator Companion folder whose settings register 30 projects (the first with 40
// installed packages) and subscribe 50 repositories whose caches hold 300 packages x 30 versions
// between them (six packages each; the built-in repositories ignored). An in-process host serves
// frames over a pipe: a request line is written to the pipe, the answer line is taken from the
// host's frame sink. Measured: packages.listRepos, packages.listInstalled and
// packages.packageCatalog (each with the registration check of its project) against the backend
// call alone, and project.listProjects with 30 and 300 registered projects.
// Route arms report `ratio` (route / bare call, wall time: the route's work runs on the host's
// loop thread) and `cpu_ratio` (the loop thread's CPU time over the bare call's thread CPU time,
// which stays meaningful on a loaded machine). The process keeps to one CPU, so that both arms
// run at one speed. A smoke run: 7 repositories of 5 versions, and 30 projects for the larger
// listing too.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bench_smoke.hpp"
#include "project_manager/registered_projects.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "provider_host/host/frame_loop.hpp"
#include "provider_host/host/host.hpp"

namespace {

namespace fs = std::filesystem;
namespace pm = telvo::project_manager;
namespace host = telvo::provider_host;
using Clock = std::chrono::steady_clock;

const int kRepos = telvo::bench::smoke_or(50, 7);
constexpr int kPackagesPerRepo = 6;  // 300 packages
const int kVersions = telvo::bench::smoke_or(30, 5);  // the installed ones are at 1.3.0
constexpr int kInstalled = 40;

// CPU time of one thread.
std::chrono::nanoseconds cpu_of(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
std::chrono::nanoseconds own_cpu() { return cpu_of(CLOCK_THREAD_CPUTIME_ID); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "package routes bench: %s\n", what.c_str());
  std::exit(1);
}

std::string pkg(int i) { return "com.bench.p" + std::to_string(i); }
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void write_bare_project(const fs::path& project) {
  write(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  write(project / "Packages" / "vpm-manifest.json", "{\"dependencies\":{},\"locked\":{}}");
}

// One Creator Companion folder with `projects` registered projects; project 0 has the packages.
struct Environment {
  fs::path home;
  std::vector<fs::path> projects;

  Environment(const fs::path& root, int project_count) : home(root / "vcc") {
    std::string repos;
    for (int r = 0; r < kRepos; ++r) {
      std::string packages;
      for (int k = 0; k < kPackagesPerRepo; ++k) {
        const int i = r * kPackagesPerRepo + k;
        std::string versions;
        for (int v = 0; v < kVersions; ++v) {
          const std::string ver = "1." + std::to_string(v) + ".0";
          const std::string deps = i + 1 < kRepos * kPackagesPerRepo && i % 3 == 0 ? quoted(pkg(i + 1)) + ":\">=1.0.0\"" : "";
          versions += (v ? "," : "") + quoted(ver) + ":{\"name\":" + quoted(pkg(i)) + ",\"version\":" + quoted(ver) +
                      ",\"displayName\":\"Package " + std::to_string(i) +
                      "\",\"description\":\"A benchmark package with a description of some length.\","
                      "\"unity\":\"2022.3\",\"url\":\"https://example.invalid/" + pkg(i) + "-" + ver +
                      ".zip\",\"zipSHA256\":\"" + std::string(64, 'a') + "\",\"vpmDependencies\":{" + deps + "}}";
        }
        packages += (k ? "," : "") + quoted(pkg(i)) + ":{\"versions\":{" + versions + "}}";
      }
      const std::string id = "com.bench.repo" + std::to_string(r);
      const std::string url = "https://example.invalid/repo" + std::to_string(r) + "/index.json";
      const fs::path cache = home / "Repos" / (id + ".json");
      write(cache, "{\"repo\":{\"id\":" + quoted(id) + ",\"name\":\"Bench repository " + std::to_string(r) +
                       "\",\"url\":" + quoted(url) + ",\"packages\":{" + packages + "}}}");
      repos += (r ? "," : "") + ("{\"localPath\":" + quoted(cache.string()) + ",\"id\":" + quoted(id) +
                                 ",\"url\":" + quoted(url) + "}");
    }
    std::string registered;
    for (int p = 0; p < project_count; ++p) {
      const fs::path project = root / "projects" / ("Avatar Project " + std::to_string(p));
      projects.push_back(project);
      registered += (p ? "," : "") + quoted(project.string());
      write_bare_project(project);
    }
    // Project 0: 40 installed packages, each locked at 1.3.0 with its package.json.
    std::string locked, declared;
    for (int i = 0; i < kInstalled; ++i) {
      locked += (i ? "," : "") + quoted(pkg(i)) + ":{\"version\":\"1.3.0\",\"dependencies\":{}}";
      declared += (i ? "," : "") + quoted(pkg(i)) + ":{\"version\":\"1.3.0\"}";
      write(projects[0] / "Packages" / pkg(i) / "package.json",
            "{\"name\":" + quoted(pkg(i)) + ",\"version\":\"1.3.0\",\"unity\":\"2022.3\"}");
    }
    write(projects[0] / "Packages" / "vpm-manifest.json", "{\"dependencies\":{" + declared + "},\"locked\":{" + locked + "}}");
    write(home / "settings.json", "{\"ignoreOfficialRepository\":true,\"ignoreCuratedRepository\":true,\"userRepos\":[" +
                                      repos + "],\"userProjects\":[" + registered + "]}");
  }
};

// The answers the host writes, one line each.
class LineQueue final : public host::FrameSink {
 public:
  telvo::Result<void, host::HostError> write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    ready_.notify_one();
    return {};
  }
  std::string take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !lines_.empty(); });
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
};

// A started host whose frame loop reads a pipe on its own thread.
class PipedHost {
 public:
  PipedHost(const fs::path& data, const Environment& env) {
    host::HostInputs inputs;
    inputs.task_database = data / "tasks.db";
    auto store = telvo::bdl_store::open_bdl_store(data / "bdl" / "bdl.db");
    if (!store) die(store.error().to_string());
    inputs.bdl_store = *store;
    inputs.project_command_sources = host::ProjectCommandSources{{env.home / "settings.json"}, {}, {}};
    auto backend = pm::open_vpm_backend(env.home, /*offline=*/true);
    if (!backend) die(backend.error().message_key);
    inputs.package_backend = *backend;
    auto started = host::start_host(inputs);
    if (!started) die(started.error().to_string());
    started_ = std::make_unique<host::StartedHost>(std::move(*started));
    int fds[2];
    if (::pipe(fds) != 0) die("pipe");
    write_fd_ = fds[1];
    loop_ = std::thread([this, read_fd = fds[0]] {
      auto served = host::serve_frames(*started_->host, read_fd, answers_);
      if (!served) die(served.error().to_string());
    });
  }
  ~PipedHost() {
    ::close(write_fd_);
    loop_.join();
  }
  PipedHost(const PipedHost&) = delete;
  PipedHost& operator=(const PipedHost&) = delete;

  // One request line in, its answer line out.
  std::string call(const std::string& method, const std::string& params) {
    const std::string line = R"({"frameVersion":"0.1","frameId":"b","kind":"request","payload":{"contractVersion":"0.1",)"
                             R"("requestId":"r","correlationId":"c","kind":"query","method":")" +
                             method + R"(","params":)" + params + "}}\n";
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(write_fd_, line.data() + done, line.size() - done);
      if (n <= 0) die("write to the host's pipe");
      done += static_cast<std::size_t>(n);
    }
    return answers_.take();
  }

  // CPU time the frame loop's thread has used so far.
  std::chrono::nanoseconds loop_cpu() {
    clockid_t clock{};
    if (pthread_getcpuclockid(loop_.native_handle(), &clock) != 0) die("the loop thread's clock");
    return cpu_of(clock);
  }

 private:
  std::unique_ptr<host::StartedHost> started_;
  LineQueue answers_;
  int write_fd_ = -1;
  std::thread loop_;
};

struct Workload {
  fs::path root;
  std::unique_ptr<Environment> env30;
  std::unique_ptr<Environment> env300;
  std::unique_ptr<PipedHost> host30;
  std::unique_ptr<PipedHost> host300;
  std::shared_ptr<pm::InProcessPackageBackend> backend;  // the bare calls' own backend

  Workload() : root(fs::temp_directory_path() / ("telvo-package-routes-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    env30 = std::make_unique<Environment>(root / "w30", 30);
    env300 = std::make_unique<Environment>(root / "w300", telvo::bench::smoke_or(300, 30));
    host30 = std::make_unique<PipedHost>(root / "w30" / "data", *env30);
    host300 = std::make_unique<PipedHost>(root / "w300" / "data", *env300);
    auto b = pm::open_vpm_backend(env30->home, /*offline=*/true);
    if (!b) die(b.error().message_key);
    backend = *b;
  }
  ~Workload() {
    host30.reset();
    host300.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Workload& workload() {
  static Workload w;
  return w;
}

std::string project_param(const fs::path& p) { return "{\"projectPath\":" + quoted(p.string()); }

// Each iteration times one route call (the iteration's time) and then one bare call, so that a
// busy machine disturbs both alike; `ratio` is route time over bare time.
template <typename Route, typename Bare>
void route_beside_bare(benchmark::State& state, PipedHost& host, Route route, Bare bare) {
  const std::string first = route();
  if (first.find("\"ok\":true") == std::string::npos) {
    state.SkipWithError(("the route refused: " + first.substr(0, 300)).c_str());
    return;
  }
  state.counters["answer_bytes"] = static_cast<double>(first.size());
  bare();  // warms the bare backend's caches as the first route call warmed the host's
  Clock::duration ours{};
  Clock::duration theirs{};
  std::chrono::nanoseconds ours_cpu{};
  std::chrono::nanoseconds theirs_cpu{};
  for (auto _ : state) {
    const auto loop_cpu = host.loop_cpu();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(route());
    const auto routed = Clock::now();
    ours_cpu += host.loop_cpu() - loop_cpu;
    const auto bare_cpu = own_cpu();
    bare();
    const auto done = Clock::now();
    theirs_cpu += own_cpu() - bare_cpu;
    ours += routed - start;
    theirs += done - routed;
    state.SetIterationTime(std::chrono::duration<double>(routed - start).count());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(theirs).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
  state.counters["route_cpu_ms"] = std::chrono::duration<double, std::milli>(ours_cpu).count() / n;
  state.counters["bare_cpu_ms"] = std::chrono::duration<double, std::milli>(theirs_cpu).count() / n;
  state.counters["cpu_ratio"] = static_cast<double>(ours_cpu.count()) / static_cast<double>(theirs_cpu.count());
}

void BM_ListRepos(benchmark::State& state) {
  Workload& w = workload();
  route_beside_bare(
      state, *w.host30, [&] { return w.host30->call("packages.listRepos", "{}"); },
      [&] {
        auto repos = w.backend->list_vpm_repositories();
        if (!repos) die("listing the repositories failed");
        benchmark::DoNotOptimize(repos);
      });
}

void BM_ListInstalled(benchmark::State& state) {
  Workload& w = workload();
  const fs::path project = w.env30->projects[0];
  const auto ref = pm::ProjectRef::of(project);
  route_beside_bare(
      state, *w.host30, [&] { return w.host30->call("packages.listInstalled", project_param(project) + "}"); },
      [&] {
        auto listing = w.backend->list_installed_packages_with_updates(ref);
        if (!listing) die("listing the installed packages failed");
        benchmark::DoNotOptimize(listing);
      });
}

void BM_PackageCatalog(benchmark::State& state) {
  Workload& w = workload();
  const fs::path project = w.env30->projects[0];
  const auto ref = pm::ProjectRef::of(project);
  route_beside_bare(
      state, *w.host30,
      [&] { return w.host30->call("packages.packageCatalog", project_param(project) + ",\"packageId\":" + quoted(pkg(20)) + "}"); },
      [&] {
        auto catalog = w.backend->read_package_catalog_v2(ref, pkg(20));
        if (!catalog) die("reading the package catalog failed");
        benchmark::DoNotOptimize(catalog);
      });
}

void BM_ListProjects(benchmark::State& state) {
  Workload& w = workload();
  PipedHost& h = state.range(0) == 300 ? *w.host300 : *w.host30;
  const std::string first = h.call("project.listProjects", "{}");
  if (first.find("\"ok\":true") == std::string::npos) {
    state.SkipWithError(("the route refused: " + first.substr(0, 300)).c_str());
    return;
  }
  state.counters["answer_bytes"] = static_cast<double>(first.size());
  const auto loop_cpu = h.loop_cpu();
  for (auto _ : state) benchmark::DoNotOptimize(h.call("project.listProjects", "{}"));
  state.counters["route_cpu_ms"] = std::chrono::duration<double, std::milli>(h.loop_cpu() - loop_cpu).count() /
                                   static_cast<double>(state.iterations());
}

BENCHMARK(BM_ListRepos)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListInstalled)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageCatalog)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListProjects)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The provider serves its frame loop on the main thread, so routes allocate from the main
  // malloc arena; here the loop runs on a thread of its own, which would give it a thread arena
  // (grown and trimmed on every call). One arena keeps the route where the binary has it.
  ::mallopt(M_ARENA_MAX, 1);
  // The route arm runs on the loop thread and the bare arm on this one. On a virtual machine two
  // CPUs can run at different speeds, which swung the ratio between about 1.0 and 1.6 from run
  // to run; both threads (and the host's) stay on the CPU this one starts on.
  cpu_set_t one;
  CPU_ZERO(&one);
  const int cpu = ::sched_getcpu();
  if (cpu >= 0) {
    CPU_SET(cpu, &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
