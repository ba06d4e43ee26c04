#include "orchestrator/environment/tool_controls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace tool_controls_posix_test {

TEST(ToolControlsPosixTest, DetachedLauncherRunsInTheProgramsFolder) {
  telvo::testing::TempDir dir;
  const auto script = dir / "tool.sh";
  std::ofstream(script) << "#!/bin/sh\npwd > \"$1\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto out = dir / "cwd.txt";
  ASSERT_TRUE(system_detached_launcher()(script, {out.string()}).has_value());
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(out);
  std::string cwd;
  std::getline(in, cwd);
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir.path()));
}

}  // namespace tool_controls_posix_test
}  // namespace telvo::orchestrator
