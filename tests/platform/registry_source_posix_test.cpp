#include "platform/registry_source.hpp"

#include <gtest/gtest.h>

namespace telvo::platform {
namespace {

TEST(RegistrySourcePosixTest, LinuxHasNoRegistry) {
  EXPECT_EQ(system_registry_source(), empty_registry_source());
  EXPECT_EQ(system_registry_source()->debug_text(), "EmptyRegistrySource");
}

}  // namespace
}  // namespace telvo::platform
