#include "project_manager/vcc_settings_source.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "project_manager/project_test_support.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

TEST(VccSettingsSourceTest, ReportsPresenceCountsAndDiagnostics) {
  telvo::testing::TempDir dir;
  VccSettingsSource source;
  auto none = source.read_manager_settings({dir / "missing.json"});
  EXPECT_EQ(none.presence, orchestrator::DetectionPresence::not_detected);
  EXPECT_EQ(none.registered_projects, 0u);

  test::write_text(dir / "settings.json", R"({"userProjects":["/a","/b"]})");
  auto found = source.read_manager_settings({dir / "settings.json"});
  EXPECT_EQ(found.presence, orchestrator::DetectionPresence::detected);
  EXPECT_EQ(found.settings_path, (dir / "settings.json").string());
  EXPECT_EQ(found.projects_source, "userProjects");
  EXPECT_EQ(found.registered_projects, 2u);
  EXPECT_EQ(found.registered_folders, 0u);

  test::write_text(dir / "broken.json", "{");
  auto broken = source.read_manager_settings({dir / "broken.json"});
  EXPECT_EQ(broken.presence, orchestrator::DetectionPresence::detection_failed);
  EXPECT_TRUE(broken.error_code.has_value());
  ASSERT_FALSE(broken.diagnostics.empty());
  const auto& d = broken.diagnostics.front();
  EXPECT_TRUE(d.get("code")->is_string());
  EXPECT_TRUE(d.get("severity")->is_string());
  EXPECT_TRUE(d.get("detail")->is_string());
}

}  // namespace
}  // namespace telvo::project_manager
