#include "unity_bridge/staging_projects.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/tree_removal.hpp"
#include "support/power_loss.hpp"
#include "support/temp_dir.hpp"

namespace telvo::unity_bridge {
namespace {

namespace fs = std::filesystem;

std::string staging_read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const EmbeddedPackageFile kBaseFiles[] = {
    {"package.json", "{\"name\":\"com.dwex.telvo\"}"},
    {"Editor.meta", "meta"},
    {"Editor/Bridge/BridgeEntryPoint.cs", "class X {}"},
};

std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StagingProjects, SessionIds) {
  const fs::path base = "/base";
  EXPECT_EQ(*staging_session_dir(base, "Ab-9_x"), base / "TELVO_Staging_Ab-9_x");
  EXPECT_TRUE(staging_session_dir(base, std::string(128, 'a')));
  const std::pair<std::string, std::string> refused[] = {
      {std::string(129, 'a'), "invalid staging session id (len 129)"},
      {"", "invalid staging session id (len 0)"},
      {"a.b", "invalid staging session id (len 3)"},
      {"a b", "invalid staging session id (len 3)"},
      {"caf\xC3\xA9", "invalid staging session id (len 5)"},
  };
  for (const auto& [id, message] : refused) {
    auto got = staging_session_dir(base, id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().kind, core::IoErrc::InvalidInput);
    EXPECT_EQ(got.error().message, message);
  }
}

TEST(StagingProjects, MinimalProjectLayoutIsRewrittenOnReuse) {
  telvo::testing::TempDir dir;
  for (int round = 0; round < 2; ++round) {
    auto staging = create_minimal_staging_project(dir.path(), "sess1", "sess1", kBaseFiles);
    ASSERT_TRUE(staging) << staging.error().to_string();
    EXPECT_EQ(*staging, dir / "TELVO_Staging_sess1");
    const std::string stub = "Packages/nadena.dev.modular-avatar.core/";
    EXPECT_EQ(files_below(*staging),
              (std::vector<std::string>{".telvo/staging.json", "Packages/com.dwex.telvo/Editor.meta",
                                        "Packages/com.dwex.telvo/Editor/Bridge/BridgeEntryPoint.cs",
                                        "Packages/com.dwex.telvo/package.json", "Packages/manifest.json",
                                        stub + "StubComponents.cs", stub + "nadena.dev.modular-avatar.core.asmdef",
                                        stub + "package.json", "ProjectSettings/ProjectVersion.txt"}));
    EXPECT_TRUE(fs::is_directory(*staging / "Assets"));
    EXPECT_EQ(staging_read_text(*staging / ".telvo/staging.json"), "sess1");
    EXPECT_EQ(fs::file_size(*staging / "ProjectSettings/ProjectVersion.txt"), 29u);
    EXPECT_EQ(staging_read_text(*staging / (stub + "package.json")),
              R"({"name":"nadena.dev.modular-avatar.core","version":"0.0.0-stub"})");
    EXPECT_EQ(staging_read_text(*staging / (stub + "nadena.dev.modular-avatar.core.asmdef")),
              R"({"name":"nadena.dev.modular-avatar.core","rootNamespace":""})");
    EXPECT_EQ(staging_read_text(*staging / "Packages/com.dwex.telvo/Editor/Bridge/BridgeEntryPoint.cs"), "class X {}");
    const std::string manifest = staging_read_text(*staging / "Packages/manifest.json");
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 14);
    EXPECT_NE(manifest.find("      \"scopes\": [\"com.vrchat\"]\n"), std::string::npos);
  }
}

TEST(StagingProjects, CopyOfBaseProjectGetsFreshMarker) {
  telvo::testing::TempDir dir;
  const fs::path base = dir / "base";
  fs::create_directories(base / ".telvo");
  fs::create_directories(base / "Library/cache");
  std::ofstream(base / ".telvo/staging.json") << "old-token";
  std::ofstream(base / "Library/cache/x.bin") << "x";
  auto staging = create_staging_project_from_base(base, dir / "temp", "s2", "tok123");
  ASSERT_TRUE(staging);
  EXPECT_EQ(staging_read_text(*staging / ".telvo/staging.json"), "tok123");
  EXPECT_EQ(staging_read_text(*staging / "Library/cache/x.bin"), "x");
  EXPECT_FALSE(fs::exists(*staging / "ProjectSettings/ProjectVersion.txt"));
}

// A staging project whose removal a power loss undid, or whose intake was stopped, is cleared by
// the next start; the data folder's other entries, and what a link among the leftovers names, stay.
TEST(StagingProjects, LeftoversOfAStoppedIntakeAreClearedAtTheNextStart) {
  telvo::testing::TempDir dir;
  const fs::path temp = dir.path() / "temp";
  fs::create_directories(temp);
  ASSERT_TRUE(create_minimal_staging_project(temp, "corr-1", "corr-1", kBaseFiles).has_value());
  {
    telvo::testing::PowerLossRecorder recorder(dir.path());
    ASSERT_TRUE(core::remove_tree_no_follow(temp / "TELVO_Staging_corr-1").has_value());
    recorder.apply_worst_power_loss();
  }
  ASSERT_TRUE(fs::exists(temp / "TELVO_Staging_corr-1" / "Packages" / "manifest.json"));
  ASSERT_TRUE(create_minimal_staging_project(temp, "corr-2", "corr-2", kBaseFiles).has_value());
  fs::create_directories(temp / "kept");
  std::ofstream(temp / "kept" / "file.txt") << "mine";
  std::error_code error;
  fs::create_directory_symlink(temp / "kept", temp / "TELVO_Staging_link", error);
  auto cleared = clear_staging_leftovers(temp);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();
  EXPECT_EQ(*cleared, error ? 2u : 3u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept"});
  EXPECT_EQ(staging_read_text(temp / "kept" / "file.txt"), "mine");
  EXPECT_EQ(clear_staging_leftovers(dir.path() / "missing").value_or(99), 0u);
}

}  // namespace
}  // namespace telvo::unity_bridge
