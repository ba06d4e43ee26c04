// What making a flow durable costs, for the benchmarks that weigh it: the same flow with the file
// layer's flushes made and with them skipped through its observer seam (the flow as it ran before
// it flushed), the two arms' samples taken in turns and reported as medians and their ratio.
// Its users weigh, each in its own run: a package install (bench_vpm), a Kelm line's preparation
// (bench_kelm_engine) and an intake into a Unity project (bench_bridge).
// The benchmark's thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/file_observer.hpp"

namespace telvo::bench {

// Lets every change through but the flushes.
class SkippedFlushes final : public core::FileObserver {
 public:
  core::FileChangeVerdict before(const core::FileEvent&) override { return core::FileChangeVerdict::Skip; }
  void after(const core::FileEvent&, bool) override {}
};

inline double median_sample(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// `samples` samples of each arm, in turns: `sample(skip_flushes)` answers a sample's seconds.
// Reports `flushed_ms`, `skipped_ms` (medians) and `ratio` (flushed / skipped).
inline void measure_flush_cost(benchmark::State& state, int samples,
                               const std::function<double(bool skip_flushes)>& sample) {
  std::vector<double> flushed;
  std::vector<double> skipped;
  for (auto _ : state) {
    for (int i = 0; i < samples; ++i) {
      flushed.push_back(sample(false));
      skipped.push_back(sample(true));
    }
  }
  state.counters["flushed_ms"] = median_sample(flushed) * 1e3;
  state.counters["skipped_ms"] = median_sample(skipped) * 1e3;
  state.counters["ratio"] = median_sample(flushed) / median_sample(skipped);
}

}  // namespace telvo::bench
