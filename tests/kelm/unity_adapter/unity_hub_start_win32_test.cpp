// The Windows Hub: its licensing client has one image name, with ".exe".
#include <gtest/gtest.h>

#include "kelm/unity_adapter/hub_process_table.hpp"
#include "kelm/unity_adapter/unity_hub_start.hpp"

namespace telvo::kelm {
namespace {

TEST(UnityHubStartWin32Test, OnlyTheExecutableNameCounts) {
  EXPECT_TRUE(hub_client_counts_as("Unity.Licensing.Client.exe"));
  EXPECT_FALSE(hub_client_counts_as("unity.licensing.client"));
}

}  // namespace
}  // namespace telvo::kelm
