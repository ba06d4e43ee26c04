// The engine's recipe loading over the saved recipe store.
#include <gtest/gtest.h>

#include <memory>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_recipe/recipe_engine_services.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_production_fakes.hpp"
#include "support/fake_clock.hpp"
#include "support/kelm_recipe_fixture.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace {

TEST(SavedRecipeEngineServices, LoadsTheEffectiveRecipeAndItsOrigin) {
  telvo::testing::TempDir dir;
  auto adapter = std::make_shared<testing::FakeKelmUnityAdapter>();
  auto clock = std::make_shared<telvo::testing::FakeClock>();
  KelmProductionService service(dir / "kelm", adapter, clock);
  SavedRecipeEngineServices services;
  EXPECT_EQ(services.load_recipe_and_origin(service, "r-a").error().code, "telvo.kelm_production.recipe_missing");

  const SavedRecipeStore store{dir / "kelm", [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  auto recipe = *json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text("r-a", std::string(64, 'a')));
  ASSERT_TRUE(save_stored_recipe_document(saved_recipe_documents(store), "r-a", core::cant_fail(json::to_value(recipe), "a record of plain members always writes"), 0)
                  .has_value());
  const auto without_origin = services.load_recipe_and_origin(service, "r-a");
  ASSERT_TRUE(without_origin.has_value());
  EXPECT_EQ(without_origin->recipe, recipe);
  EXPECT_FALSE(without_origin->origin.has_value());

  ProductionRun run;
  ASSERT_TRUE(record_line_recipe_origin(store, run, recipe).has_value());
  const auto with_origin = services.load_recipe_and_origin(service, "r-a");
  ASSERT_TRUE(with_origin.has_value());
  ASSERT_TRUE(with_origin->origin.has_value());
  EXPECT_FALSE(with_origin->origin->references_observed);
}

}  // namespace
}  // namespace telvo::orchestrator
