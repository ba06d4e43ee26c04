// The scene part of the router's installed-methods seam: its commands are available, each operation
// reaches the production line instead of answering unavailable, and the reported fit changes of
// "kelm.production.get" carry a digest bound to the run and the garment.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production_fakes.hpp"
#include "provider_host/families/kelm_production/route_entries.hpp"
#include "provider_host/families/kelm_production/scene_methods.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

TEST(KelmSceneOperations, ReplaceTheUnavailableDefaults) {
  telvo::testing::TempDir dir;
  orchestrator::KelmProductionService service{dir / "kelm",
                                              std::make_shared<orchestrator::testing::FakeKelmUnityAdapter>(),
                                              std::make_shared<telvo::testing::FakeClock>()};
  const std::shared_ptr<KelmSceneMethods> scene = make_kelm_scene_operations();
  EXPECT_TRUE(scene->commands_available());
  auto fits = scene->list_fits(service);
  ASSERT_TRUE(fits.has_value());
  EXPECT_TRUE(fits->empty());

  const std::string unavailable = kelm_production_unavailable_error().code;
  const std::vector<std::string> codes = {
      scene->plan_face_tracking_patch(service, "n3-none", std::string(64, 'a')).error().code,
      scene->plan_outfit_removal(service, "n3-none", "s-1").error().code,
      scene->save_fit(service, "n3-none", "s-1", "Fit", std::string(64, 'a')).error().code,
  };
  for (const std::string& code : codes) {
    EXPECT_NE(code, unavailable);
    EXPECT_EQ(code, codes[0]);
  }
  EXPECT_EQ(scene->delete_saved_fit(service, "fit-1").error().code, "telvo.kelm_production.fit_not_found");
}

TEST(FitChangesEntry, BindsTheRunAndTheGarment) {
  const orchestrator::GarmentFitChanges changes{"s-1", {{"Hips/Skirt", {0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}}}, {"Hips/Bow"}};
  orchestrator::GarmentFitChanges other_garment = changes;
  other_garment.source_id = "s-2";
  const FitChangesEntry entry = build_fit_changes_entry("n3-a", changes);
  EXPECT_EQ(entry.source_id, "s-1");
  EXPECT_EQ(entry.moved, changes.moved);
  EXPECT_EQ(entry.missing, changes.missing);
  EXPECT_EQ(entry.changes_digest.size(), 64u);
  EXPECT_NE(entry.changes_digest, build_fit_changes_entry("n3-b", changes).changes_digest);
  EXPECT_NE(entry.changes_digest, build_fit_changes_entry("n3-a", other_garment).changes_digest);
}

}  // namespace
}  // namespace telvo::provider_host
