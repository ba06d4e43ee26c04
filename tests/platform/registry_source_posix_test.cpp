#include "platform/registry_source.hpp"

#include <gtest/gtest.h>

namespace telvo::platform {
namespace registry_source_posix_test {

TEST(RegistrySourcePosixTest, LinuxHasNoRegistry) {
  EXPECT_EQ(system_registry_source(), empty_registry_source());
  EXPECT_EQ(system_registry_source()->debug_text(), "EmptyRegistrySource");
}

}  // namespace registry_source_posix_test
}  // namespace telvo::platform
