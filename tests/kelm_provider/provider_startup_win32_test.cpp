// End-to-end on Windows: a data folder without a drive letter or network share names no folder
// of its own (it would be one on whatever drive is current), and is refused as on Linux.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace telvo::testing
