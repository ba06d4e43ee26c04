// Scratch folders, shell steps and timing shared by the benchmarks that compare against
// command-line tools on real files.
#pragma once

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace telvo::bench {

// TELVO_BENCH_SCALE, else the benchmark's default share of its full size.
inline double bench_scale(double fallback) {
  const char* s = std::getenv("TELVO_BENCH_SCALE");
  return s != nullptr ? std::atof(s) : fallback;
}

// TELVO_BENCH_DIR, else the working folder: where scratch files go.
inline std::filesystem::path bench_base() {
  const char* base = std::getenv("TELVO_BENCH_DIR");
  return std::filesystem::path(base != nullptr ? base : std::filesystem::current_path().string());
}

// A scratch folder under bench_base(), removed at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : root_(bench_base() / ("telvo-bench-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~Scratch() { std::filesystem::remove_all(root_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The calling thread's CPU time of `f`: a figure that a loaded machine disturbs less than wall time.
inline double cpu_seconds_of(const std::function<void()>& f) {
  const auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  const double start = now();
  f();
  return now() - start;
}

inline double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command; false (and a line on stderr) when it fails.
inline bool run_shell(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The hash anchor: `openssl dgst -sha256` over the regular files under `root` (OpenSSL uses the
// CPU's SHA extensions; sha256sum does not and is about twice as slow per byte, which would make
// a share of it read twice as good as it is). In parallel: one call per core at a time, each core
// getting about four calls, so that openssl's start-up (about 0.1 s a call on a busy machine) is
// not paid once per 64 files. `parallel` false: as few calls as the argument limit allows, one at
// a time, for a single-threaded arm.
inline std::string openssl_hash_files(const std::filesystem::path& root, bool parallel = true) {
  const std::string list = "find " + quoted(root) + " -type f -print0 | xargs -0 ";
  if (!parallel) return list + "openssl dgst -sha256 >/dev/null";
  return "n=$(( $(find " + quoted(root) + " -type f | wc -l) / (4 * $(nproc)) + 1 )); " + list +
         "-n \"$n\" -P\"$(nproc)\" openssl dgst -sha256 >/dev/null";
}

}  // namespace telvo::bench
