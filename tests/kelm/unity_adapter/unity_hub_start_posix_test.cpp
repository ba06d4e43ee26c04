// The Linux Hub: its licensing client also runs under its native name, and it has no
// application packages to start.
#include <gtest/gtest.h>

#include "kelm/unity_adapter/hub_process_table.hpp"
#include "kelm/unity_adapter/unity_hub_start.hpp"

namespace telvo::kelm {
namespace {

TEST(UnityHubStartPosixTest, NativeClientCountsAndPackagesDoNotStart) {
  EXPECT_TRUE(hub_client_counts_as("unity.licensing.client"));
  EXPECT_TRUE(hub_client_counts_as("Unity.Licensing.Client.exe"));
  EXPECT_FALSE(launch_unity_hub(UnityHubLocation{UnityHubLocation::Kind::Package, "Unity.Hub_abc!App"}).has_value());
}

}  // namespace
}  // namespace telvo::kelm
