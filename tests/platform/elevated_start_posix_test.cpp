#include "platform/elevated_start.hpp"

#include <gtest/gtest.h>

namespace telvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(ElevatedStartTest, NsisFolderArgument) {
  const std::pair<std::string, bool> folders[] = {
      {"D:\\Games\\Tool", true},   {"C:\\Program Files\\Tool", true}, {"c:/x", true},
      {"Tools\\X", false},         {"C:", false},                     {"C:\\a\"b", false},
      {"C:\\a\x01", false},        {"C:\\a\xC2\x85", false},          {"1:\\x", false},
      {"C:\\caf\xC3\xA9", true},
  };
  for (const auto& [folder, ok] : folders) {
    const ElevatedInstallerRequest request{"C:\\cache\\Setup.exe", {"/S"}, folder, 10s};
    EXPECT_EQ(!check_elevated_installer_request(request).has_value(), ok) << folder;
  }
  EXPECT_EQ(elevated_installer_parameters(std::string("C:\\Program Files\\Tool")), "/S /D=C:\\Program Files\\Tool");
}

TEST(ElevatedStartTest, OnlySilentNsisRequestsPassAndAllAreRefusedHere) {
  ElevatedInstallerRequest good{"C:\\cache\\SteamSetup.exe", {"/S"}, std::nullopt, 1800s};
  EXPECT_FALSE(check_elevated_installer_request(good).has_value());
  struct Case {
    ElevatedInstallerRequest request;
    bool ok;
  };
  const Case cases[] = {
      {{"C:\\a.exe", {"/S", "/NCRC"}, std::nullopt, 10s}, false},
      {{"C:\\a.exe", {}, std::nullopt, 10s}, false},
      {{"C:\\a.exe", {"/S"}, std::nullopt, 0s}, false},
      {{"C:\\a.exe", {"/S"}, std::nullopt, 7201s}, false},
      {{"C:\\a.exe", {"/S"}, std::nullopt, 7200s + 1ns}, false},
      {{"C:\\a.exe", {"/S"}, std::nullopt, 7200s}, true},
      {{"\\\\server\\share\\a.exe", {"/S"}, std::nullopt, 10s}, true},
      {{"a.exe", {"/S"}, std::nullopt, 10s}, false},
      {{"C:\\a\".exe", {"/S"}, std::nullopt, 10s}, false},
      {{"C:\\a.exe", {"/S"}, std::string("D:\\Tool"), 10s}, true},
      {{"C:\\a.exe", {"/S"}, std::string("Tool"), 10s}, false},
      // This machine's own absolute paths, as the installers pass their private run copies.
      {{"/cache/run-1/SteamSetup.exe", {"/S"}, std::nullopt, 10s}, true},
      {{"/cache/run-1/UnitySetup.exe", {"/S"}, std::string("/editors/2022.3.22f1"), 10s}, true},
      {{"cache/a.exe", {"/S"}, std::nullopt, 10s}, false},
      {{"/cache/a\".exe", {"/S"}, std::nullopt, 10s}, false},
      {{"/cache/a\x01.exe", {"/S"}, std::nullopt, 10s}, false},
      {{"/cache/a.exe", {"/S"}, std::string("editors/x"), 10s}, false},
  };
  for (const auto& c : cases) {
    auto refused = check_elevated_installer_request(c.request);
    EXPECT_EQ(!refused.has_value(), c.ok) << c.request.program;
    if (refused) {
      EXPECT_EQ(refused->message, "unsupported elevated installer command");
    }
  }
  EXPECT_EQ(elevated_installer_parameters(std::nullopt), "/S");
  EXPECT_EQ(elevated_installer_parameters(std::string("D:\\Tool")), "/S /D=D:\\Tool");

  RefusingElevationLauncher launcher;
  auto started = launcher.start_elevated_installer(good);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, ElevatedStartFailure::elevation_required);
  auto bad = launcher.start_elevated_installer({"C:\\a.exe", {"/S", "x"}, std::nullopt, 10s});
  EXPECT_EQ(bad.error().kind, ElevatedStartFailure::unsupported_command);
}

}  // namespace
}  // namespace telvo::platform
