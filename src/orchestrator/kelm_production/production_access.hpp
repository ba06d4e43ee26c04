// What the shared Kelm production checks need: the store's folder, loading a run, and the Unity
// adapter (fingerprints of the work project, the editor at a path). The production service
// implements it; its Unity questions are answered by the one adapter object it holds.
//
// Implementations are called from the calling task's thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/kelm_unity_adapter.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

class KelmProductionAccess {
 public:
  virtual ~KelmProductionAccess() = default;

  // The folder of the production store; runs live in its folder "runs", stills in "stills".
  virtual std::filesystem::path store_root() const = 0;
  virtual Result<ProductionRun, core::AppErrorV1> load_production_run(std::string_view run_id) = 0;
  virtual KelmUnityAdapter& unity_adapter() = 0;
};

}  // namespace telvo::orchestrator
