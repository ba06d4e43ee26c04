// The production engine's recipe services over the saved recipe store: loading a recipe with
// its origin reads the effective recipe (products received with a share filled in) and the
// origin file when one reads. The other services keep the engine's defaults until material
// resolution is built.
//
// Shared by every production task and query thread; holds no state.
#pragma once

#include <string_view>

#include "orchestrator/kelm_engine/engine_seams.hpp"

namespace telvo::orchestrator {

class SavedRecipeEngineServices final : public KelmRecipeServices {
 public:
  Result<LoadedRecipe, core::AppErrorV1> load_recipe_and_origin(KelmProductionService& service,
                                                                std::string_view recipe_id) override;
};

}  // namespace telvo::orchestrator
