// What the production engine needs of the lighting and texture-memory checks: the lighting limits
// recorded with a version, the texture import settings snapshot and the write-back of recorded
// lighting into the work project. The engine declares it; the defaults are the checks themselves,
// defined with them in kelm_checks/check_services.cpp. Tests may replace them.
//
// Implementations are shared by every production task thread.
#pragma once

#include <span>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

class KelmProductionService;
class TaskHandle;

class KelmCheckServices {
 public:
  virtual ~KelmCheckServices() = default;
  // The current light limits of each lilToon material the run's facts name.
  virtual std::vector<MaterialLighting> capture_material_lighting(const ProductionRun& run);
  // The run's texture import settings, keyed by platform and texture path, or null.
  virtual json::Value texture_settings_snapshot(const ProductionRun& run);
  // Writes the limits back into the work project's materials and inspects it again.
  virtual Result<void, core::AppErrorV1> write_back_recorded_lighting(KelmProductionService& service,
                                                                      ProductionRun& run,
                                                                      std::span<const MaterialLighting> lighting,
                                                                      const TaskHandle& task);
};

}  // namespace telvo::orchestrator
