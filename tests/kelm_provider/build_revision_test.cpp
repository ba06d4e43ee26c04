// The build revision is produced at build time: after HEAD moves, an incremental build (no new
// configure) of a scratch project that uses the same generator reports the new commit.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  result.status = ::pclose(pipe);
  return result;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(BuildRevision, IncrementalBuildReportsTheCommitHeadMovedTo) {
  if (run("git --version").status != 0 || run("cmake --version").status != 0) {
    GTEST_SKIP() << "git or cmake is not available";
  }
  telvo::testing::TempDir dir;
  const fs::path repo = dir / "scratch";
  const fs::path build = dir / "build";
  fs::create_directories(repo);
  write_text(repo / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\n"
             "project(scratch LANGUAGES CXX)\n"
             "include(" TELVO_SOURCE_DIR "/cmake/BuildRevision.cmake)\n"
             "add_executable(show main.cpp)\n"
             "telvo_add_build_revision(show)\n");
  write_text(repo / "main.cpp",
             "#include <iostream>\n#include <string>\n"
             "namespace telvo::kelm_provider { std::string build_revision(); }\n"
             "int main() { std::cout << telvo::kelm_provider::build_revision() << '\\n'; }\n");
  const std::string git = "git -C " + quoted(repo) + " -c user.name=t -c user.email=t@example.invalid ";
  ASSERT_EQ(run(git + "init -q").status, 0);
  ASSERT_EQ(run(git + "add -A").status, 0);
  ASSERT_EQ(run(git + "commit -q -m first").status, 0);
  const std::string first = trimmed(run(git + "rev-parse HEAD").output);

  const std::string generator = run("ninja --version").status == 0 ? " -G Ninja" : "";
  auto configured = run("cmake -S " + quoted(repo) + " -B " + quoted(build) + generator);
  ASSERT_EQ(configured.status, 0) << configured.output;

  struct Step {
    const char* what;
    std::string git_commands;  // run in the scratch repository before the build
  };
  const Step steps[] = {
      {"first build", ""},
      {"a new commit", "commit -q --allow-empty -m second"},
      {"an amended commit", "commit -q --allow-empty --amend -m second-amended"},
      {"a detached checkout of an older commit", "checkout -q " + first},
      {"a commit on a new branch", "checkout -q -b topic && " + git + "commit -q --allow-empty -m third"},
      {"a commit after the refs were packed",
       "pack-refs --all && " + git + "commit -q --allow-empty -m fourth"},
      {"nothing new", ""},
  };
  const fs::path show = build / "show";
  for (const Step& step : steps) {
    if (!step.git_commands.empty()) {
      auto moved = run(git + step.git_commands);
      ASSERT_EQ(moved.status, 0) << step.what << "\n" << moved.output;
    }
    auto built = run("cmake --build " + quoted(build));
    ASSERT_EQ(built.status, 0) << step.what << "\n" << built.output;
    const std::string head = trimmed(run(git + "rev-parse HEAD").output);
    ASSERT_EQ(head.size(), 40u);
    EXPECT_EQ(trimmed(run(quoted(show)).output), head) << step.what;
  }

  // An unchanged revision leaves the generated source alone, so nothing is recompiled.
  const fs::path generated = build / "generated" / "show_build_revision.cpp";
  ASSERT_TRUE(fs::exists(generated));
  const auto before = fs::last_write_time(generated);
  ASSERT_EQ(run("cmake --build " + quoted(build)).status, 0);
  EXPECT_EQ(fs::last_write_time(generated), before);
}

}  // namespace
