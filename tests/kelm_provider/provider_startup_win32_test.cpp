// End-to-end on Windows: a data folder without a drive letter or network share names no folder
// of its own (it would be one on whatever drive is current), and is refused as on Linux; a task
// database past the old path limit of 260 characters is used like any other.
#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "provider_process.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {
namespace {

TEST(ProviderStartupWindows, ADataFolderWithoutItsDriveIsRefused) {
  TempDir dir;
  const std::filesystem::path tasks = dir / "tasks" / "tasks.db";
  for (const std::string data : {"\\kelm-data-without-drive", "/kelm-data-without-drive", "C:kelm-data"}) {
    SCOPED_TRACE(data);
    auto env = provider_environment(dir.path());
    env["TELVO_PROVIDER_DATA"] = data;
    ProviderProcess p({"--database", tasks.string()}, env, dir.path());
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.stderr_text(),
              "TELVO KELM module failed: TELVO_PROVIDER_DATA is not an absolute path: \"" +
                  std::string(data == "\\kelm-data-without-drive" ? "\\\\kelm-data-without-drive" : data) +
                  "\"; set it to the absolute path of the provider's data folder (on Windows with its drive letter, "
                  "C:\\..., or its network share, \\\\server\\share\\...)\n");
    EXPECT_FALSE(std::filesystem::exists(tasks.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "bdl"));
  }
}

// A task database of 300 characters and more: the provider starts and answers, the database and
// its lock are made there; where the folder cannot be made, the refusal names it.
TEST(ProviderStartupWindows, ATaskDatabasePathPastTheOldLimitIsUsed) {
  TempDir dir;
  std::filesystem::path folder = dir / "long";
  while (folder.native().size() < 300) folder /= std::string(40, static_cast<char>('a' + folder.native().size() % 26));
  const std::filesystem::path tasks = folder / "tasks.db";
  ASSERT_GE(tasks.native().size(), 300u);
  {
    ProviderProcess p({"--database", core::path_utf8_lossy(tasks)}, provider_environment(dir.path()));
    ASSERT_TRUE(p.send_line(handshake_frame("h1")));
    const std::optional<std::string> answer = p.read_line();
    ASSERT_TRUE(answer.has_value()) << p.stderr_text();
    EXPECT_NE(answer->find("\"providerInstanceId\""), std::string::npos) << *answer;
    p.close_input();
    EXPECT_EQ(p.wait_exit(), 0) << p.stderr_text();
  }
  EXPECT_TRUE(core::path_exists(tasks));
  std::filesystem::path lock = tasks;
  lock += ".provider.lock";
  EXPECT_TRUE(core::path_exists(lock));

  // A plain file where a folder on the way must be.
  std::ofstream(dir / "plain") << "x";
  const std::filesystem::path under_file = dir / "plain" / folder.lexically_relative(dir / "long") / "tasks.db";
  ProviderProcess p({"--database", core::path_utf8_lossy(under_file)}, provider_environment(dir.path()));
  EXPECT_EQ(p.wait_exit(), 1);
  EXPECT_NE(p.stderr_text().find("; " + core::path_utf8_lossy(dir / "plain") + " is a file where the folder of " +
                                 core::path_utf8_lossy(under_file) + " must be: move it away"),
            std::string::npos)
      << p.stderr_text();
  // std::filesystem does not reach past the old limit here.
  EXPECT_TRUE(core::remove_tree_no_follow(dir / "long").has_value());
}

}  // namespace
}  // namespace telvo::testing
