// The Kelm production service: the one object that every production flow, query and neighbour
// works through. It holds the store root ("kelm-production"), the Unity adapter, the clock, the
// services of later owners (recipes, saved fits, checks), the table of the latest Unity progress
// per run, the cache of usual step durations and the lock of the shared snapshot-prune log.
//
// Threads: the host builds one and shares it with the router, the task threads and the query
// threads. The progress table, the durations cache and the prune log each have their own mutex,
// held only for the work their operations state; no file locks. One line is changed by one task
// at a time (the router's rule), so a run in memory belongs to the flow that loaded it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/check_services.hpp"
#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_production/production_access.hpp"
#include "orchestrator/kelm_production/unity_progress.hpp"

namespace telvo::orchestrator {

// One run file as the directory reported it when the durations were computed.
struct RunFileStamp {
  std::string name;
  std::uint64_t size = 0;
  core::FileStamp modified;  // to the nanosecond the file system keeps
  friend bool operator==(const RunFileStamp&, const RunFileStamp&) = default;
};

// Step key -> usual whole seconds of a succeeded step.
using UsualDurations = std::map<std::string, std::uint64_t, std::less<>>;

// The succeeded steps one run file contributed: (step key, milliseconds).
struct RunDurationSamples {
  RunFileStamp stamp;
  std::vector<std::pair<std::string, std::int64_t>> samples;
};

struct RunDurationsCache {
  std::vector<RunFileStamp> stamps;  // sorted by name
  UsualDurations durations;
  bool current = true;  // false once a run was saved since `durations` was computed
  // By run id, the samples of each run loaded for `durations`; a run whose stamp still matches
  // is not read again.
  std::map<std::string, RunDurationSamples, std::less<>> runs;
};

// The latest Unity progress of each run with a Unity step under way.
using UnityProgressTable = std::map<std::string, UnityProgress, std::less<>>;

// The services of later owners; each left empty takes its default.
struct KelmEngineSeams {
  std::shared_ptr<KelmRecipeServices> recipes;
  std::shared_ptr<KelmFitServices> fits;
  std::shared_ptr<KelmCheckServices> checks;
};

class KelmProductionService final : public KelmProductionAccess {
 public:
  KelmProductionService(std::filesystem::path store_root, std::shared_ptr<KelmUnityAdapter> adapter,
                        std::shared_ptr<core::Clock> clock, KelmEngineSeams seams = {});
  KelmProductionService(const KelmProductionService&) = delete;
  KelmProductionService& operator=(const KelmProductionService&) = delete;

  std::filesystem::path store_root() const override { return store_root_; }
  const std::filesystem::path& root() const { return store_root_; }
  Result<ProductionRun, core::AppErrorV1> load_production_run(std::string_view run_id) override;
  KelmUnityAdapter& unity_adapter() override { return *adapter_; }
  const std::shared_ptr<KelmUnityAdapter>& adapter() const { return adapter_; }
  const core::Clock& clock() const { return *clock_; }
  KelmRecipeServices& recipes() const { return *seams_.recipes; }
  KelmFitServices& fits() const { return *seams_.fits; }
  KelmCheckServices& checks() const { return *seams_.checks; }

  core::Guarded<UnityProgressTable> progress_table{"KELM progress"};
  core::Guarded<std::optional<RunDurationsCache>> durations{"KELM durations"};
  core::NamedMutex prune_log{"KELM prune log"};

 private:
  std::filesystem::path store_root_;
  std::shared_ptr<KelmUnityAdapter> adapter_;
  std::shared_ptr<core::Clock> clock_;
  KelmEngineSeams seams_;
};

}  // namespace telvo::orchestrator
