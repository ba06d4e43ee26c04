#include "orchestrator/kelm_engine/run_durations.hpp"

#include <algorithm>
#include <system_error>

#include "core/time.hpp"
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
    std::error_code entry_error;
    const std::uintmax_t size = it->file_size(entry_error);
    if (entry_error) continue;
    RunFileStamp stamp{it->path().filename().native(), static_cast<std::uint64_t>(size), std::nullopt};
    const auto modified = it->last_write_time(entry_error);
    if (!entry_error) stamp.modified = modified;
    stamps.push_back(std::move(stamp));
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
    std::string stem = name.stem().native();
    if (core::is_valid_utf8(stem)) stems.push_back(std::move(stem));
  }
  std::sort(stems.begin(), stems.end(), std::greater<>());
  if (stems.size() > kMaxListedRuns) stems.resize(kMaxListedRuns);
  return stems;
}

UsualDurations compute_durations(const KelmProductionService& service) {
  std::map<std::string, std::vector<std::int64_t>, std::less<>> samples;
  for (const std::string& stem : newest_run_stems(service.root() / "runs")) {
    auto run = load_production_run(service, stem);
    if (!run) continue;
    for (const ProductionStep& step : run->steps) {
      if (step.state != "succeeded" || !step.started_at || !step.ended_at) continue;
      const auto start = core::parse_utc_timestamp_ms(*step.started_at);
      const auto end = core::parse_utc_timestamp_ms(*step.ended_at);
      if (!start || !end || *end < *start) continue;
      samples[step.key].push_back(*end - *start);
    }
  }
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
  if (*cache && (*cache)->stamps == stamps) return (*cache)->durations;
  UsualDurations durations = compute_durations(service);
  *cache = RunDurationsCache{std::move(stamps), durations};
  return durations;
}

}  // namespace telvo::orchestrator
