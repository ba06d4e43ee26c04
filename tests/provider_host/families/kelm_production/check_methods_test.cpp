// The checks' part of the router's installed-methods seam: its commands are available, it admits the
// checks' own path forms, and each operation reaches the production line instead of answering
// unavailable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production_fakes.hpp"
#include "provider_host/families/kelm_production/check_methods.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

TEST(KelmCheckOperations, ReplaceTheUnavailableDefaults) {
  telvo::testing::TempDir dir;
  orchestrator::KelmProductionService service{dir / "kelm",
                                              std::make_shared<orchestrator::testing::FakeKelmUnityAdapter>(),
                                              std::make_shared<telvo::testing::FakeClock>()};
  const std::shared_ptr<KelmCheckMethods> checks = make_kelm_check_operations();
  EXPECT_TRUE(checks->commands_available());
  EXPECT_TRUE(checks->is_project_material_path("Assets/A.MAT"));
  EXPECT_FALSE(checks->is_project_material_path("Assets/a:b.mat"));
  EXPECT_TRUE(checks->is_project_texture_path("Assets/a.png"));
  EXPECT_FALSE(checks->is_project_texture_path("Assets/a.png.META"));

  const std::string unavailable = kelm_production_unavailable_error().code;
  const std::vector<std::string> codes = {
      checks->plan_lighting(service, "n3-none").error().code,
      checks->plan_texture_memory(service, "n3-none", orchestrator::TexturePlatform::pc,
                                  orchestrator::TextureRank::good)
          .error()
          .code,
      checks->plan_revision_restore(service, "n3-none", "rev-1").error().code,
  };
  for (const std::string& code : codes) {
    EXPECT_NE(code, unavailable);
    EXPECT_EQ(code, codes[0]);
  }
}

}  // namespace
}  // namespace telvo::provider_host
