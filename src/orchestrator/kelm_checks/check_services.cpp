#include "orchestrator/kelm_checks/check_services.hpp"

#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

std::vector<MaterialLighting> KelmCheckServices::capture_material_lighting(const ProductionRun&) { return {}; }

json::Value KelmCheckServices::texture_settings_snapshot(const ProductionRun&) { return json::Value(); }

Result<void, core::AppErrorV1> KelmCheckServices::write_back_recorded_lighting(KelmProductionService&, ProductionRun&,
                                                                               std::span<const MaterialLighting>,
                                                                               const TaskHandle&) {
  return unexpected(build_kelm_production_error("lighting_unavailable", "Recorded lighting cannot be written back yet."));
}

}  // namespace telvo::orchestrator
