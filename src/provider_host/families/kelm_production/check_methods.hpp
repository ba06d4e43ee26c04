// The lighting, texture-memory and version-restore operations behind the Kelm routes: the part
// of the routes' installed-methods seam that this build provides. Plans and reviews only read; the
// three commands run as tasks on the line's Unity lane. The material and texture paths the family
// admits are the checks' own path rules.
//
// Threads: one object is shared by the dispatcher, the read workers and the lane tasks; it keeps
// no state.
#pragma once

#include <memory>

#include "provider_host/families/kelm_production/installed_methods.hpp"

namespace telvo::provider_host {

class KelmCheckOperations final : public KelmCheckMethods {
 public:
  bool commands_available() const override { return true; }
  bool is_project_material_path(std::string_view path) const override;
  bool is_project_texture_path(std::string_view path) const override;
  KelmValueResult plan_lighting(orchestrator::KelmProductionService& service, std::string_view run_id) override;
  KelmValueResult plan_texture_memory(orchestrator::KelmProductionService& service, std::string_view run_id,
                                      orchestrator::TexturePlatform platform,
                                      orchestrator::TextureRank target_rank) override;
  KelmValueResult plan_revision_restore(orchestrator::KelmProductionService& service, std::string_view run_id,
                                        std::string_view revision_id) override;
  KelmDoneResult apply_lighting_plan(orchestrator::KelmProductionService& service, std::string_view run_id,
                                     std::string_view plan_digest, std::span<const std::string> materials,
                                     const orchestrator::TaskHandle& task) override;
  KelmDoneResult apply_texture_memory_plan(orchestrator::KelmProductionService& service, std::string_view run_id,
                                           orchestrator::TexturePlatform platform,
                                           orchestrator::TextureRank target_rank, std::string_view plan_digest,
                                           std::span<const std::string> textures,
                                           const orchestrator::TaskHandle& task) override;
  KelmDoneResult restore_revision(orchestrator::KelmProductionService& service, std::string_view run_id,
                                  std::string_view revision_id, std::string_view plan_digest,
                                  const orchestrator::TaskHandle& task) override;
};

// What the host puts into the routes' KelmInstalledMethods::checks at start-up.
std::shared_ptr<KelmCheckMethods> make_kelm_check_operations();

}  // namespace telvo::provider_host
