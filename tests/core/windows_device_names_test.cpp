// The Windows device-name rule, pure text, so it is checked on both systems.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/windows_device_names.hpp"

namespace telvo::core {
namespace {

TEST(WindowsDeviceNames, AComponentThroughADeviceIsFoundInAnyCaseWithOrWithoutExtension) {
  struct Case {
    std::string path;
    std::optional<std::string> device;
  };
  const Case cases[] = {
      {"C:\\warehouse\\CON\\root", "CON"},
      {"C:/warehouse/nul.txt", "nul.txt"},
      {"C:\\COM1", "COM1"},
      {"\\\\server\\share\\Aux\\wh", "Aux"},
      {"C:\\data\\lpt9\\wh", "lpt9"},
      {"C:\\data\\CONIN$", "CONIN$"},
      {"C:\\data\\nul .txt\\wh", "nul .txt"},    // Windows drops the stem's trailing spaces
      {"C:\\data\\com\xC2\xB2", "com\xC2\xB2"},  // a superscript digit
      // Names that only begin like a device are plain names.
      {"C:\\console\\wh", std::nullopt},
      {"C:\\COM10\\nully\\LPT\\auxiliary", std::nullopt},
      {"C:\\data\\x.nul\\wh", std::nullopt},
      {"/srv/warehouse", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_device_component(c.path), c.device) << c.path;
}

}  // namespace
}  // namespace telvo::core
