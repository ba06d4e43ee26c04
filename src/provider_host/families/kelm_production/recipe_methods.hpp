// The recipe operations behind the Kelm routes: the part of the routes' installed-methods seam that
// this build provides. The material and apply plans only read (the family runs the material plan
// on a read worker) and are answered as their JSON records; saving a line as a recipe and
// creating a line from one run on the request thread; applying a recipe runs as a task on the
// line's Unity lane.
//
// Threads: one object is shared by the dispatcher, the read workers and the lane tasks; it keeps
// no state.
#pragma once

#include <memory>

#include "provider_host/families/kelm_production/installed_methods.hpp"

namespace telvo::provider_host {

class KelmRecipeOperations final : public KelmRecipeMethods {
 public:
  bool commands_available() const override { return true; }
  KelmValueResult build_recipe_material_plan(orchestrator::KelmProductionService& service, std::string_view recipe_id,
                                             const std::map<std::string, std::string>& material_choices) override;
  KelmValueResult build_recipe_apply_plan(orchestrator::KelmProductionService& service, std::string_view run_id,
                                          std::string_view recipe_id,
                                          const std::optional<std::string>& avatar_global_object_id,
                                          const std::map<std::string, std::string>& material_choices) override;
  Result<orchestrator::StoredRecipeDocument, core::AppErrorV1> save_run_as_recipe(
      orchestrator::KelmProductionService& service, std::string_view run_id, std::string_view recipe_id,
      std::string_view title) override;
  KelmDoneResult create_run_from_recipe(orchestrator::KelmProductionService& service, std::string_view run_id,
                                        std::string_view recipe_id, std::string_view editor_path,
                                        const std::map<std::string, std::string>& material_choices) override;
  KelmDoneResult apply_recipe_to_run(orchestrator::KelmProductionService& service, std::string_view run_id,
                                     std::string_view recipe_id,
                                     const std::optional<std::string>& avatar_global_object_id,
                                     orchestrator::RecipeApplyChoice choice, std::string_view plan_digest,
                                     const std::map<std::string, std::string>& material_choices,
                                     bool recipe_differences_confirmed, const orchestrator::TaskHandle& task) override;
};

// What the host puts into the routes' KelmInstalledMethods::recipes at start-up.
std::shared_ptr<KelmRecipeMethods> make_kelm_recipe_operations();

}  // namespace telvo::provider_host
