#include "provider_host/families/kelm_production/check_methods.hpp"

#include "orchestrator/kelm_checks/lighting_apply.hpp"
#include "orchestrator/kelm_checks/lighting_plan.hpp"
#include "orchestrator/kelm_checks/project_asset_paths.hpp"
#include "orchestrator/kelm_checks/revision_restore.hpp"
#include "orchestrator/kelm_checks/texture_memory_apply.hpp"
#include "orchestrator/kelm_checks/texture_memory_plan.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"

namespace telvo::provider_host {

using orchestrator::KelmProductionService;
using orchestrator::TaskHandle;

bool KelmCheckOperations::is_project_material_path(std::string_view path) const {
  return orchestrator::is_project_material_path(path);
}

bool KelmCheckOperations::is_project_texture_path(std::string_view path) const {
  return orchestrator::is_project_texture_path(path);
}

KelmValueResult KelmCheckOperations::plan_lighting(KelmProductionService& service, std::string_view run_id) {
  return orchestrator::plan_lighting(service, run_id);
}

KelmValueResult KelmCheckOperations::plan_texture_memory(KelmProductionService& service, std::string_view run_id,
                                                         orchestrator::TexturePlatform platform,
                                                         orchestrator::TextureRank target_rank) {
  return orchestrator::plan_texture_memory(service, run_id, platform, target_rank);
}

KelmValueResult KelmCheckOperations::plan_revision_restore(KelmProductionService& service, std::string_view run_id,
                                                           std::string_view revision_id) {
  return orchestrator::plan_revision_restore(service, run_id, revision_id);
}

KelmDoneResult KelmCheckOperations::apply_lighting_plan(KelmProductionService& service, std::string_view run_id,
                                                        std::string_view plan_digest,
                                                        std::span<const std::string> materials,
                                                        const TaskHandle& task) {
  return orchestrator::apply_lighting_plan(service, run_id, plan_digest, materials, task);
}

KelmDoneResult KelmCheckOperations::apply_texture_memory_plan(KelmProductionService& service, std::string_view run_id,
                                                              orchestrator::TexturePlatform platform,
                                                              orchestrator::TextureRank target_rank,
                                                              std::string_view plan_digest,
                                                              std::span<const std::string> textures,
                                                              const TaskHandle& task) {
  return orchestrator::apply_texture_memory_plan(service, run_id, platform, target_rank, plan_digest, textures, task);
}

KelmDoneResult KelmCheckOperations::restore_revision(KelmProductionService& service, std::string_view run_id,
                                                     std::string_view revision_id, std::string_view plan_digest,
                                                     const TaskHandle& task) {
  return orchestrator::restore_revision(service, run_id, revision_id, plan_digest, task);
}

std::shared_ptr<KelmCheckMethods> make_kelm_check_operations() { return std::make_shared<KelmCheckOperations>(); }

}  // namespace telvo::provider_host
