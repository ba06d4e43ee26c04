#include "orchestrator/kelm_engine/production_service.hpp"

#include <utility>

#include "orchestrator/kelm_engine/run_store.hpp"

namespace telvo::orchestrator {

KelmProductionService::KelmProductionService(std::filesystem::path store_root,
                                             std::shared_ptr<KelmUnityAdapter> adapter,
                                             std::shared_ptr<core::Clock> clock, KelmEngineSeams seams)
    : store_root_(std::move(store_root)),
      adapter_(std::move(adapter)),
      clock_(clock ? std::move(clock) : std::make_shared<core::SystemClock>()),
      seams_(std::move(seams)) {
  if (!seams_.recipes) seams_.recipes = std::make_shared<KelmRecipeServices>();
  if (!seams_.fits) seams_.fits = std::make_shared<KelmFitServices>();
  if (!seams_.checks) seams_.checks = std::make_shared<KelmCheckServices>();
}

Result<ProductionRun, core::AppErrorV1> KelmProductionService::load_production_run(std::string_view run_id) {
  return orchestrator::load_production_run(*this, run_id);
}

}  // namespace telvo::orchestrator
