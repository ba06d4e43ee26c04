// The smoke run of the test command (bench/smoke.cmake sets TELVO_BENCH_SMOKE): every workload
// once at its smallest size, one round, to find crashes, sanitizer reports and wrong answers. Its
// timings mean nothing; what a normal run measures stays as it is.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace telvo::bench {

inline bool smoke_run() {
  static const bool on = [] {
    const char* s = std::getenv("TELVO_BENCH_SMOKE");
    return s != nullptr && *s != '\0';
  }();
  return on;
}

// `normal`, or `smoke` in a smoke run.
template <typename T>
T smoke_or(T normal, T smoke) {
  return smoke_run() ? smoke : normal;
}

// The sanitizer options of this process as NAME=value entries, for a child started with an
// environment of its own: a smoke run collects the child's reports beside its own.
inline std::vector<std::string> sanitizer_environment() {
  std::vector<std::string> entries;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  return entries;
}

}  // namespace telvo::bench
