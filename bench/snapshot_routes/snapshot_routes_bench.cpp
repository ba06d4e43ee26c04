// Snapshot and play routes through the built kelm-provider, beside "task.get" in the same run.
//
// Each arm sends N frames one at a time (a round trip is from writing the request line to
// reading its response line): "application.getSnapshot" (the capability table built anew each
// time), "environment.observePlay" for the desktop route (the play programs looked up in this
// machine's process table: the binary has no fake one), and the anchor "task.get" of a task
// that does not exist. Prints the time per frame of each arm and its ratio to the anchor (aim:
// at most 3x).
//
//   bench_snapshot_routes [--frames N] [--dir PATH] [--provider PATH]   (a smoke run: 20 frames)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_provider.hpp"
#include "bench_smoke.hpp"

namespace telvo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double per_frame_us(Provider& provider, int frames, const std::string& method, const std::string& kind,
                    const std::string& params, const std::string& extra = "") {
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    const std::string line = provider.request(method, kind, params + extra);
    if (line.find("\"payload\"") == std::string::npos) {
      std::fprintf(stderr, "snapshot routes bench: odd answer to %s: %s\n", method.c_str(), line.substr(0, 300).c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / frames;
}

int run(int argc, char** argv) {
  int frames = smoke_or(20'000, 20);
  fs::path dir = fs::temp_directory_path() / ("telvo-bench-snapshot-routes-" + std::to_string(::getpid()));
  fs::path program = TELVO_PROVIDER_BIN;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--frames") frames = std::atoi(argv[i + 1]);
    if (flag == "--dir") dir = argv[i + 1];
    if (flag == "--provider") program = argv[i + 1];
  }
  fs::remove_all(dir);
  double anchor = 0, snapshot = 0, play = 0;
  {
    Provider provider(program, dir);
    provider.handshake();
    // One warm-up frame of each kind.
    per_frame_us(provider, 1, "task.get", "query", R"({"taskId":"task-none"})");
    per_frame_us(provider, 1, "application.getSnapshot", "query", "{}");
    per_frame_us(provider, 1, "environment.observePlay", "query", R"({"route":"desktop_play"})");
    anchor = per_frame_us(provider, frames, "task.get", "query", R"({"taskId":"task-none"})");
    snapshot = per_frame_us(provider, frames, "application.getSnapshot", "query", "{}");
    play = per_frame_us(provider, frames, "environment.observePlay", "query", R"({"route":"desktop_play"})");
  }
  std::printf("\n%-28s %8s %12s %8s\n", "arm", "frames", "us/frame", "x task.get");
  std::printf("%-28s %8d %12.1f %8.2f\n", "task.get (anchor)", frames, anchor, 1.0);
  std::printf("%-28s %8d %12.1f %8.2f\n", "application.getSnapshot", frames, snapshot, snapshot / anchor);
  std::printf("%-28s %8d %12.1f %8.2f\n", "environment.observePlay", frames, play, play / anchor);
  fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) { return telvo::bench::run(argc, argv); }
