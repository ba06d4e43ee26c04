#include "orchestrator/kelm_engine/run_durations.hpp"

#include <algorithm>
#include <system_error>

#include "core/file.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"

namespace telvo::orchestrator {

namespace fs = std::filesystem;

namespace {

// One stamp per "*.json" entry of the runs folder, by name; unreadable entries are skipped.
std::vector<RunFileStamp> collect_run_stamps(const fs::path& dir) {
  std::vector<RunFileStamp> stamps;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return stamps;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    // Through core's status: std::filesystem's times keep whole seconds only on Windows, which
    // would miss a run rewritten within the second.
    const auto status = core::file_status(it->path());
    if (!status) continue;
    stamps.push_back(RunFileStamp{core::path_utf8_lossy(it->path().filename()), status->size, status->modified});
  }
  std::sort(stamps.begin(), stamps.end(),
            [](const RunFileStamp& a, const RunFileStamp& b) { return a.name < b.name; });
  return stamps;
}

std::vector<std::string> newest_run_stems(const fs::path& dir) {
  std::vector<std::string> stems;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return stems;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    const fs::path name = it->path().filename();
    if (name.extension() != ".json") continue;
    if (std::optional<std::string> stem = core::path_utf8(name.stem())) stems.push_back(std::move(*stem));
  }
  std::sort(stems.begin(), stems.end(), std::greater<>());
  if (stems.size() > kMaxListedRuns) stems.resize(kMaxListedRuns);
  return stems;
}

std::vector<std::pair<std::string, std::int64_t>> succeeded_step_samples(const ProductionRun& run) {
  std::vector<std::pair<std::string, std::int64_t>> samples;
  for (const ProductionStep& step : run.steps) {
    if (step.state != "succeeded" || !step.started_at || !step.ended_at) continue;
    const auto start = core::parse_utc_timestamp_ms(*step.started_at);
    const auto end = core::parse_utc_timestamp_ms(*step.ended_at);
    if (!start || !end || *end < *start) continue;
    samples.emplace_back(step.key, *end - *start);
  }
  return samples;
}

const RunFileStamp* stamp_of(const std::vector<RunFileStamp>& stamps, const std::string& name) {
  const auto it = std::lower_bound(stamps.begin(), stamps.end(), name,
                                   [](const RunFileStamp& s, const std::string& n) { return s.name < n; });
  return it != stamps.end() && it->name == name ? &*it : nullptr;
}

// Reads only the newest runs whose file changed since `previous` was filled (all of them when
// there is none), and keeps their samples for the next call.
UsualDurations compute_durations(const KelmProductionService& service, const std::vector<RunFileStamp>& stamps,
                                 std::map<std::string, RunDurationSamples, std::less<>>& previous) {
  std::map<std::string, RunDurationSamples, std::less<>> kept;
  std::map<std::string, std::vector<std::int64_t>, std::less<>> samples;
  for (const std::string& stem : newest_run_stems(service.root() / "runs")) {
    const RunFileStamp* stamp = stamp_of(stamps, stem + ".json");
    const auto cached = previous.find(stem);
    std::vector<std::pair<std::string, std::int64_t>> run_samples;
    if (stamp != nullptr && cached != previous.end() && cached->second.stamp == *stamp) {
      run_samples = std::move(cached->second.samples);
    } else {
      auto run = load_production_run(service, stem);
      if (!run) continue;
      run_samples = succeeded_step_samples(*run);
    }
    for (const auto& [key, ms] : run_samples) samples[key].push_back(ms);
    if (stamp != nullptr) kept.emplace(stem, RunDurationSamples{*stamp, std::move(run_samples)});
  }
  previous = std::move(kept);
  UsualDurations durations;
  for (auto& [key, list] : samples) {
    std::sort(list.begin(), list.end());
    const std::size_t n = list.size();
    const std::int64_t median = n % 2 == 1 ? list[n / 2] : (list[n / 2 - 1] + list[n / 2]) / 2;
    durations.emplace(key, static_cast<std::uint64_t>((median + 500) / 1000));
  }
  return durations;
}

}  // namespace

Result<core::Guarded<std::optional<RunDurationsCache>>::Locked, core::AppErrorV1> lock_kelm_durations(
    KelmProductionService& service) {
  auto locked = service.durations.lock();
  if (!locked) return unexpected(kelm_invariant_error(locked.error().message()));
  return std::move(locked).value();
}

Result<UsualDurations, core::AppErrorV1> usual_step_durations(KelmProductionService& service) {
  std::vector<RunFileStamp> stamps = collect_run_stamps(service.root() / "runs");
  TELVO_TRY(auto cache, lock_kelm_durations(service));
  if (*cache && (*cache)->current && (*cache)->stamps == stamps) return (*cache)->durations;
  std::map<std::string, RunDurationSamples, std::less<>> runs;
  if (*cache) runs = std::move((*cache)->runs);
  UsualDurations durations = compute_durations(service, stamps, runs);
  *cache = RunDurationsCache{std::move(stamps), durations, true, std::move(runs)};
  return durations;
}

void forget_run_durations(std::optional<RunDurationsCache>& cache, std::string_view run_id) {
  if (!cache) return;
  cache->current = false;
  if (const auto it = cache->runs.find(run_id); it != cache->runs.end()) cache->runs.erase(it);
}

}  // namespace telvo::orchestrator
