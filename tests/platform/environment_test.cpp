#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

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
