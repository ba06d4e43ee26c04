#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/signals.hpp"
#include "platform/std_streams.hpp"

namespace telvo::platform {
namespace {

TEST(KnownFoldersTest, FollowsHomeAndXdgDataHome) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::string editors_root;
    std::vector<std::filesystem::path> vcc;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       "/home/u/Unity/Hub/Editor",
       {"/home/u/.local/share/VRChatCreatorCompanion/settings.json"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}},
       "/home/u/Unity/Hub/Editor",
       {"/data/VRChatCreatorCompanion/settings.json"}},
      // A relative XDG_DATA_HOME is invalid and ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}},
       "/home/u/Unity/Hub/Editor",
       {"/home/u/.local/share/VRChatCreatorCompanion/settings.json"}},
      {{}, "", {}},
      {{{"XDG_DATA_HOME", "/data"}}, "", {"/data/VRChatCreatorCompanion/settings.json"}},
  };
  for (const auto& c : cases) {
    auto folders = KnownFolders::from_environment(fixed_environment(c.env));
    EXPECT_EQ(folders.default_unity_editors_root().string(), c.editors_root);
    EXPECT_EQ(folders.creator_companion_settings_candidates(), c.vcc);
  }
}

TEST(EnvironmentTest, AbsolutePathsBeginAtTheRoot) {
  EXPECT_TRUE(is_absolute_path("/var/data"));
  EXPECT_FALSE(is_absolute_path("var/data"));
  EXPECT_FALSE(is_absolute_path(""));
  EXPECT_FALSE(is_absolute_path("C:/data"));
}

// Local times stay in the same zone and children get the environment they would have got.
TEST(EnvironmentTest, SettlingTheTimeZoneKeepsLocalTimesAndTheChildrensEnvironment) {
  if (std::getenv("TZ") != nullptr) GTEST_SKIP() << "TZ is set for this run: there is nothing to settle";
  const auto unset = std::shared_ptr<void>(nullptr, [](void*) { ::unsetenv("TZ"); });
  const auto noon_mid_month = [] {
    std::vector<std::time_t> out;
    for (int month : {0, 6}) {  // winter and summer, where a zone has both
      std::tm tm{};
      tm.tm_year = 2026 - 1900;
      tm.tm_mon = month;
      tm.tm_mday = 15;
      tm.tm_hour = 12;
      tm.tm_isdst = -1;
      out.push_back(std::mktime(&tm));
    }
    return out;
  };
  const std::vector<std::time_t> before = noon_mid_month();
  const auto entries = environment_entries();
  ASSERT_TRUE(entries.has_value());
  settle_local_time_zone();
  ASSERT_NE(std::getenv("TZ"), nullptr);
  EXPECT_STREQ(std::getenv("TZ"), ":/etc/localtime");
  const std::vector<std::time_t> after = noon_mid_month();
  EXPECT_EQ(after, before);
  EXPECT_EQ(environment_entries().value(), *entries);
}

TEST(SignalsTest, WritingToAClosedPipeFailsInsteadOfKilling) {
  ASSERT_TRUE(ignore_sigpipe().has_value());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto written = write_all(fds[1], "frame\n");
  ::close(fds[1]);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EPIPE);
  EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace telvo::platform

namespace telvo::platform {
namespace {

TEST(KnownFoldersTest, LinuxPlacesOfThePlaySoftware) {
  auto folders = KnownFolders::from_environment(fixed_environment({{"HOME", "/home/u"}}));
  EXPECT_EQ(folders.config_home, "/home/u/.config");
  EXPECT_EQ(folders.steam_root_candidates(),
            (std::vector<std::filesystem::path>{"/home/u/.local/share/Steam", "/home/u/.steam/steam",
                                                "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam"}));
  EXPECT_EQ(folders.openvr_paths_files(), std::vector<std::filesystem::path>{"/home/u/.config/openvr/openvrpaths.vrpath"});
  EXPECT_EQ(folders.openxr_active_runtime_files(),
            (std::vector<std::filesystem::path>{"/home/u/.config/openxr/1/active_runtime.json",
                                                "/etc/xdg/openxr/1/active_runtime.json"}));
  auto bare = KnownFolders::from_environment(fixed_environment({{"XDG_CONFIG_HOME", "rel"}}));
  EXPECT_TRUE(bare.config_home.empty());
  EXPECT_TRUE(bare.steam_root_candidates().empty());
  EXPECT_TRUE(bare.openvr_paths_files().empty());
  EXPECT_EQ(bare.openxr_active_runtime_files().size(), 1u);
}

TEST(FindProgramOnPathTest, TakesAbsoluteEntriesOnly) {
  auto sh = find_program_on_path("sh", fixed_environment({{"PATH", ":.:bin:/nonexistent:/bin:/usr/bin"}}));
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ(sh->string(), "/bin/sh");
  EXPECT_FALSE(find_program_on_path("sh", fixed_environment({{"PATH", ".:bin:"}})).has_value());
  EXPECT_FALSE(find_program_on_path("sh", fixed_environment({})).has_value());
  EXPECT_FALSE(find_program_on_path("/bin/sh", fixed_environment({{"PATH", "/bin"}})).has_value());
  EXPECT_FALSE(find_program_on_path("no-such-program-here", fixed_environment({{"PATH", "/bin"}})).has_value());
}

}  // namespace
}  // namespace telvo::platform
