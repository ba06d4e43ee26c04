#include "orchestrator/environment/vr_runtimes.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace vr_runtimes_posix_test {

using testing::FakeMachine;

TEST(VrRuntimesPosixTest, LinuxActiveRuntimeFile) {
  FakeMachine m;
  const auto file = m.home() / ".config/openxr/1/active_runtime.json";
  m.file(file.string(), R"({"file_format_version":"1.0.0","runtime":{"name":"Monado"}})");
  auto item = detect_openxr_runtime(m.probe());
  EXPECT_EQ(item.presence, DetectionPresence::detected);
  EXPECT_EQ(item.facts.get("activeRuntimePath")->as_string(), file.string());
  EXPECT_EQ(item.facts.get("runtimeName")->as_string(), "Monado");
}

// Linux adds SteamVR's own place after the product's.
TEST(VrRuntimesPosixTest, TheSecondVrpathLocationIsReadWhenTheFirstIsAFolder) {
  FakeMachine m;
  m.folder("C:\\U\\Local\\openvr\\openvrpaths.vrpath");
  m.file((m.home() / ".config/openvr/openvrpaths.vrpath").string(), R"({"external_drivers":["/opt/alvr/driver"]})");
  auto item = detect_alvr(m.probe({{"LOCALAPPDATA", "C:\\U\\Local"}}));
  EXPECT_EQ(item.presence, DetectionPresence::detected);
  EXPECT_EQ(item.facts.get("registeredDriver")->as_string(), "/opt/alvr/driver");
}

}  // namespace vr_runtimes_posix_test
}  // namespace telvo::orchestrator
