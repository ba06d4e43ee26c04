#include "orchestrator/kelm_engine/check_services.hpp"

#include "orchestrator/kelm_checks/recorded_lighting.hpp"
#include "orchestrator/kelm_checks/texture_memory_facts.hpp"

namespace telvo::orchestrator {

std::vector<MaterialLighting> KelmCheckServices::capture_material_lighting(const ProductionRun& run) {
  return orchestrator::capture_material_lighting(run);
}

json::Value KelmCheckServices::texture_settings_snapshot(const ProductionRun& run) {
  return orchestrator::texture_settings_snapshot(run);
}

Result<void, core::AppErrorV1> KelmCheckServices::write_back_recorded_lighting(KelmProductionService& service,
                                                                               ProductionRun& run,
                                                                               std::span<const MaterialLighting> lighting,
                                                                               const TaskHandle& task) {
  return orchestrator::write_back_recorded_lighting(service, run, lighting, task);
}

}  // namespace telvo::orchestrator
