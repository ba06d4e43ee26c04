#include "orchestrator/environment/vr_runtimes.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace {

using platform::RegistryHive;
using testing::FakeMachine;

const std::string kKey = "SOFTWARE\\Khronos\\OpenXR\\1";

TEST(VrRuntimesTest, OpenXrRuntimeSources) {
  struct Case {
    std::string name;
    std::function<void(FakeMachine&)> setup;
    DetectionPresence presence;
    std::string facts;
  };
  const Case cases[] = {
      {"none", [](FakeMachine&) {}, DetectionPresence::not_detected,
       R"({"registryKeys":["HKLM\\SOFTWARE\\Khronos\\OpenXR\\1:ActiveRuntime","HKCU\\SOFTWARE\\Khronos\\OpenXR\\1:ActiveRuntime"]})"},
      {"machine wins",
       [](FakeMachine& m) {
         m.value(RegistryHive::LocalMachine, kKey, "ActiveRuntime", json::Value("C:\\rt\\m.json"));
         m.value(RegistryHive::CurrentUser, kKey, "ActiveRuntime", json::Value("C:\\rt\\u.json"));
         m.file("C:\\rt\\m.json", R"({"runtime":{"name":"SteamVR"}})");
       },
       DetectionPresence::detected, R"({"activeRuntimePath":"C:\\rt\\m.json","runtimeName":"SteamVR"})"},
      {"user only",
       [](FakeMachine& m) {
         m.value(RegistryHive::CurrentUser, kKey, "ActiveRuntime", json::Value("C:\\rt\\u.json"));
         m.file("C:\\rt\\u.json", R"({"runtime":{"name":"Oculus"}})");
       },
       DetectionPresence::detected, R"({"activeRuntimePath":"C:\\rt\\u.json","runtimeName":"Oculus"})"},
      {"missing manifest",
       [](FakeMachine& m) { m.value(RegistryHive::LocalMachine, kKey, "ActiveRuntime", json::Value("C:\\rt\\x.json")); },
       DetectionPresence::detection_failed, R"({"activeRuntimePath":"C:\\rt\\x.json"})"},
      {"name is a number",
       [](FakeMachine& m) {
         m.value(RegistryHive::LocalMachine, kKey, "ActiveRuntime", json::Value("C:\\rt\\n.json"));
         m.file("C:\\rt\\n.json", R"({"runtime":{"name":3}})");
       },
       DetectionPresence::detection_failed, R"({"activeRuntimePath":"C:\\rt\\n.json"})"},
  };
  for (const auto& c : cases) {
    FakeMachine m;
    c.setup(m);
    auto item = detect_openxr_runtime(m.probe());
    EXPECT_EQ(item.presence, c.presence) << c.name;
    EXPECT_EQ(json::to_compact_string(item.facts), c.facts) << c.name;
    EXPECT_EQ(item.error_code.has_value(), c.presence == DetectionPresence::detection_failed) << c.name;
  }
}

TEST(VrRuntimesTest, AlvrByFolderOrSteamVrDriver) {
  const std::string local = "C:\\U\\Local";
  const std::string vrpath = local + "\\openvr\\openvrpaths.vrpath";
  struct Case {
    std::string name;
    std::function<void(FakeMachine&)> setup;
    DetectionPresence presence;
    std::string facts;
  };
  const Case cases[] = {
      {"folder wins over driver",
       [&](FakeMachine& m) {
         m.folder(local + "\\alvr");
         m.file(vrpath, R"({"external_drivers":["C:\\ALVR\\driver"]})");
       },
       DetectionPresence::detected, R"({"root":"C:\\U\\Local\\alvr","searchedCandidates":["C:\\U\\Local\\alvr"]})"},
      {"driver in capitals",
       [&](FakeMachine& m) { m.file(vrpath, R"({"external_drivers":[1,"C:\\Tools\\MyALVRServer\\driver"]})"); },
       DetectionPresence::detected, R"({"registeredDriver":"C:\\Tools\\MyALVRServer\\driver"})"},
      {"no driver", [&](FakeMachine& m) { m.file(vrpath, R"({"external_drivers":["C:\\other"]})"); },
       DetectionPresence::not_detected, R"({"searchedCandidates":["C:\\U\\Local\\alvr"]})"},
      {"not JSON", [&](FakeMachine& m) { m.file(vrpath, "{"); }, DetectionPresence::detection_failed,
       R"({"searchedCandidates":["C:\\U\\Local\\alvr"]})"},
      {"vrpath is a folder", [&](FakeMachine& m) { m.folder(vrpath); }, DetectionPresence::not_detected,
       R"({"searchedCandidates":["C:\\U\\Local\\alvr"]})"},
      {"nothing", [](FakeMachine&) {}, DetectionPresence::not_detected, R"({"searchedCandidates":["C:\\U\\Local\\alvr"]})"},
  };
  for (const auto& c : cases) {
    FakeMachine m;
    c.setup(m);
    auto item = detect_alvr(m.probe({{"LOCALAPPDATA", local}, {"HOME", ""}}));
    EXPECT_EQ(item.presence, c.presence) << c.name;
    EXPECT_EQ(json::to_compact_string(item.facts), c.facts) << c.name;
  }
}

}  // namespace
}  // namespace telvo::orchestrator
