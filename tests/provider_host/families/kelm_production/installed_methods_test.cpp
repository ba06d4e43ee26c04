// The seam of the methods installed at start-up: every default operation answers unavailable; and the list
// elements of lines and saved fits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "orchestrator/kelm_production_fakes.hpp"
#include "provider_host/families/kelm_production/installed_methods.hpp"
#include "provider_host/families/kelm_production/route_entries.hpp"
#include "support/fake_clock.hpp"
#include "support/kelm_recipe_fixture.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace installed_methods_test {

using orchestrator::KelmProductionService;

template <typename T>
std::string outcome(const Result<T, core::AppErrorV1>& result) {
  if (result.has_value()) return "ok";
  const core::AppErrorV1& e = result.error();
  std::string text = e.code + " " + json::to_value(e.category).value().as_string();
  if (e.params) {
    if (auto it = e.params->find("detail"); it != e.params->end()) text += ": " + it->second.as_text();
  }
  return text;
}

class InstalledMethodsTest : public ::testing::Test {
 protected:
  telvo::testing::TempDir dir;
  std::shared_ptr<telvo::testing::FakeClock> clock = std::make_shared<telvo::testing::FakeClock>();
  KelmProductionService service{dir / "kelm", std::make_shared<orchestrator::testing::FakeKelmUnityAdapter>(), clock};
};

TEST_F(InstalledMethodsTest, EveryDefaultOperationAnswersUnavailable) {
  KelmInstalledMethods installed;
  const std::string unavailable = "telvo.kelm_production.unavailable unavailable";
  // The commands are never reached by default: the router refuses them before submitting.
  EXPECT_FALSE(installed.checks->commands_available());
  EXPECT_FALSE(installed.scene->commands_available());
  EXPECT_EQ(outcome(installed.checks->plan_lighting(service, "r")), unavailable);
  EXPECT_EQ(outcome(installed.checks->plan_texture_memory(service, "r", orchestrator::TexturePlatform::pc,
                                                      orchestrator::TextureRank::good)),
            unavailable);
  EXPECT_EQ(outcome(installed.checks->plan_revision_restore(service, "r", "v1")), unavailable);
  EXPECT_EQ(outcome(installed.scene->list_fits(service)), unavailable);
  EXPECT_EQ(outcome(installed.scene->save_fit(service, "r", "s", "Fit", std::string(64, 'a'))), unavailable);
  EXPECT_EQ(outcome(installed.scene->rename_saved_fit(service, "fit-1", "Fit")), unavailable);
  EXPECT_EQ(outcome(installed.scene->delete_saved_fit(service, "fit-1")), unavailable);
  EXPECT_EQ(outcome(installed.scene->plan_face_tracking_patch(service, "r", "m")), unavailable);
  EXPECT_EQ(outcome(installed.scene->plan_outfit_removal(service, "r", "s")), unavailable);
  EXPECT_FALSE(installed.recipes->commands_available());
  EXPECT_EQ(outcome(installed.recipes->build_recipe_material_plan(service, "r-a", {})), unavailable);
  EXPECT_EQ(outcome(installed.recipes->build_recipe_apply_plan(service, "n3-a", "r-a", std::nullopt, {})), unavailable);
  EXPECT_EQ(outcome(installed.recipes->save_run_as_recipe(service, "n3-a", "recipe-1", "Title")), unavailable);
  EXPECT_EQ(outcome(installed.recipes->create_run_from_recipe(service, "n3-a", "r-a", "/editors/x", {})), unavailable);
  const ReportedFitChanges none = installed.scene->read_reported_fit_changes(service, orchestrator::ProductionRun{});
  EXPECT_TRUE(none.changes.empty());
  EXPECT_TRUE(none.available.empty());

  const core::AppErrorV1 error = kelm_production_unavailable_error();
  EXPECT_EQ(error.message_key, "errors.kelmProduction.unavailable");
  EXPECT_EQ(error.correlation_id, "kelm-production");
  EXPECT_FALSE(error.params.has_value());
}

TEST_F(InstalledMethodsTest, RunListEntryShowsThreeNamesAGoneProjectAndARecipeThatStillLoads) {
  orchestrator::ProductionRun run;
  run.run_id = "n3-a";
  run.phase = "ready";
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    orchestrator::PreparedSource source;
    source.source_id = std::string("s-") + name;
    source.name = std::string("file ") + name;
    source.item_name = name;
    run.sources.push_back(source);
  }
  run.project_root = dir / "kelm" / "projects" / "n3-a";
  run.recipe_id = "r-a";
  EXPECT_EQ(json::to_compact_string(json::to_value(build_run_list_entry(run, service)).value()),
            R"({"runId":"n3-a","phase":"ready","sourceNames":["A","B","C"],"projectGone":true})");

  std::filesystem::create_directories(run.project_root);
  const orchestrator::SavedRecipeStore store{dir / "kelm", [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  auto recipe = *json::from_text<orchestrator::ProductionRecipe>(telvo::testing::kelm_recipe_text("r-a", std::string(64, 'a')));
  ASSERT_TRUE(save_stored_recipe_document(saved_recipe_documents(store), "r-a",
                                          core::cant_fail(json::to_value(recipe), "plain record"), 0)
                  .has_value());
  run.sources.clear();
  EXPECT_EQ(json::to_compact_string(json::to_value(build_run_list_entry(run, service)).value()),
            R"({"runId":"n3-a","phase":"ready","sourceNames":[],"recipeId":"r-a"})");
}

TEST(SavedFitEntry, CountsTheObjectsWithoutListingThem) {
  orchestrator::StoredFit fit;
  fit.fit_id = "fit-1";
  fit.name = "Loose";
  fit.created_at = "2026-01-01T00:00:00.000Z";
  fit.updated_at = "2026-01-02T00:00:00.000Z";
  fit.objects.resize(2048);
  const SavedFitEntry entry = build_saved_fit_entry(fit);
  EXPECT_EQ(entry.object_count, 2048u);
  const std::string text = json::to_compact_string(json::to_value(entry).value());
  EXPECT_TRUE(text.starts_with(R"({"fitId":"fit-1","name":"Loose","createdAt":"2026-01-01T00:00:00.000Z")")) << text;
  EXPECT_TRUE(text.ends_with(R"("objectCount":2048})")) << text;
}

}  // namespace installed_methods_test
}  // namespace telvo::provider_host
