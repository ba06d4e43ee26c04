#include "project_manager/installers/installed_tools.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/registry_source.hpp"
#include "support/test_os.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::DeploymentReason;

class MapRegistry final : public platform::RegistrySource {
 public:
  std::map<std::pair<std::string, std::string>, std::string> values;  // (key, name) → value
  std::string_view debug_text() const override { return "MapRegistry"; }
  std::optional<std::string> read_registry_string(platform::RegistryHive, std::string_view key,
                                                  std::string_view name) const override {
    auto found = values.find({std::string(key), std::string(name)});
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> list_registry_subkeys(platform::RegistryHive, std::string_view) const override { return {}; }
};

const std::string kVrcxKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\b0206718-fd05-55bc-8102-799c03909b38";

TEST(InstalledTools, UninstallValuesBecomePathTexts) {
  struct Case {
    std::string_view value;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"C:\\Tools\\VRCX\\Uninstall VRCX.exe /currentuser", "C:\\Tools\\VRCX\\Uninstall VRCX.exe"},
      {"\"C:\\Tools\\VRCX\\VRCX.exe\",0", "C:\\Tools\\VRCX\\VRCX.exe"},
      {"C:\\Tools\\VRCX\\VRCX.exe,-12", "C:\\Tools\\VRCX\\VRCX.exe"},
      {"C:\\Tools\\VRCX\\icons,abc", "C:\\Tools\\VRCX\\icons,abc"},
      {"  C:\\Tools\\VRCX\\  ", "C:\\Tools\\VRCX\\"},
      {"MsiExec.exe /X{1234}", "MsiExec.exe"},
      {"C:\\Tools\\a|b", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(uninstall_value_path(c.value), c.path) << c.value;
}

class InstalledToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe.registry = registry;
    probe.paths = platform::PathMapper(dir / "drives");
  }
  fs::path native(const std::string& text) { return *orchestrator::native_path(probe, text); }
  void program(const std::string& folder, std::size_t size, const std::string& head = "MZ") {
    fs::create_directories(native(folder));
    std::ofstream(native(folder) / "VRCX.exe") << head << std::string(size - head.size(), 'x');
  }
  const orchestrator::OfficialToolDescriptor& vrcx() { return *orchestrator::find_official_tool("vrcx"); }

  testing::TempDir dir;
  std::shared_ptr<MapRegistry> registry = std::make_shared<MapRegistry>();
  orchestrator::EnvironmentProbe probe;
};

TEST_F(InstalledToolsTest, StatesFromUninstallEntriesAndFallbackFolders) {
  ASSERT_EQ(vrcx().program, "VRCX.exe");
  EXPECT_EQ(detect_installed_tool(probe, {}, vrcx()).state, "missing");

  registry->values[{kVrcxKey, "DisplayVersion"}] = "2024.1.1";
  registry->values[{kVrcxKey, "DisplayIcon"}] = "\"C:\\Tools\\First\\VRCX.exe\",0";
  registry->values[{kVrcxKey, "UninstallString"}] = "C:\\Tools\\First\\Uninstall.exe /S";
  fs::create_directories(native("C:\\Tools\\First"));
  auto facts = detect_installed_tool(probe, {"C:\\Fallback\\VRCX"}, vrcx());
  EXPECT_EQ(facts.state, "incomplete");
  EXPECT_EQ(facts.location, "C:\\Tools\\First");

  program("C:\\Tools\\First", 63);  // too short to be a program
  EXPECT_EQ(detect_installed_tool(probe, {}, vrcx()).state, "incomplete");
  program("C:\\Fallback\\VRCX", 64);
  facts = detect_installed_tool(probe, {"C:\\Fallback\\VRCX"}, vrcx());
  EXPECT_EQ(facts.state, "installed");
  EXPECT_EQ(facts.location, "C:\\Fallback\\VRCX\\VRCX.exe");
  EXPECT_EQ(facts.executable_path, native("C:\\Fallback\\VRCX") / "VRCX.exe");
  EXPECT_EQ(facts.display_version, std::nullopt);  // a fallback folder has no version

  program("C:\\Tools\\First", 100);
  const orchestrator::DeploymentObservation observed = observe_official_tool(probe, {"C:\\Fallback\\VRCX"}, vrcx());
  EXPECT_EQ(observed, (orchestrator::DeploymentObservation{"vrcx", DeploymentReason::verified,
                                                           "C:\\Tools\\First\\VRCX.exe", "2024.1.1"}));
  program("C:\\Tools\\First", 100, "ZM");
  EXPECT_EQ(observe_official_tool(probe, {}, vrcx()).presence, DeploymentReason::unsuitable);
}

TEST_F(InstalledToolsTest, UnreadableProgramIsUnknown) {
  program("C:\\Fallback\\VRCX", 100);
  fs::permissions(native("C:\\Fallback\\VRCX") / "VRCX.exe", fs::perms::none);
  const auto observed = ::telvo::testing::answer_where_permissions_bind(dir.path(), [&] {
    const bool failed =
        observe_official_tool(probe, {"C:\\Fallback\\VRCX"}, vrcx()).presence == DeploymentReason::detection_failed;
    return std::string(failed ? "detection failed" : "detected");
  });
  if (!observed.answer) GTEST_SKIP() << observed.why_not;
  EXPECT_EQ(*observed.answer, "detection failed");
}

TEST(InstalledTools, FallbackFoldersFromTheEnvironment) {
  const auto env = platform::fixed_environment({{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                                                {"ProgramFiles", "C:\\Program Files"}});
  EXPECT_EQ(list_tool_fallback_folders("vrcx", env),
            (std::vector<std::string>{"C:\\Users\\u\\AppData\\Local\\Programs\\VRCX", "C:\\Program Files\\VRCX"}));
  EXPECT_EQ(list_tool_fallback_folders("slimevr", env), (std::vector<std::string>{"C:\\Program Files\\SlimeVR Server"}));
  EXPECT_TRUE(list_tool_fallback_folders("other", env).empty());
}

}  // namespace
}  // namespace telvo::project_manager
