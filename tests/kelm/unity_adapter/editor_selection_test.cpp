#include "kelm/unity_adapter/editor_selection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "orchestrator/environment/installed_editors.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace {

namespace fs = std::filesystem;

// Verifies like the Linux editor identity does (the install folder's name is the version) and
// counts the verifications per path.
struct CountingVerifier {
  std::shared_ptr<std::map<std::string, int>> calls = std::make_shared<std::map<std::string, int>>();
  EditorVerifier verifier() const {
    auto counts = calls;
    return [counts](const fs::path& target) -> std::optional<VerifiedEditor> {
      ++(*counts)[target.string()];
      fs::path exe = target;
      if (fs::is_directory(target)) exe = target / "Editor" / "Unity";
      if (!fs::is_regular_file(exe)) return std::nullopt;
      auto version = orchestrator::find_editor_version_in_path(exe);
      if (!version) return std::nullopt;
      return VerifiedEditor{exe.string(), *version};
    };
  }
  int count(const fs::path& path) const {
    auto it = calls->find(path.string());
    return it == calls->end() ? 0 : it->second;
  }
};

fs::path install_editor(const fs::path& root, const std::string& version) {
  const fs::path exe = root / version / "Editor" / "Unity";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "elf";
  return exe;
}

std::vector<std::string> paths_of(const std::vector<orchestrator::ProductionEditor>& editors) {
  std::vector<std::string> out;
  for (const auto& editor : editors) out.push_back(editor.path + " " + editor.version);
  return out;
}

TEST(EditorSelectionTest, OnlyTheTwoExactBuildsAreAccepted) {
  testing::TempDir dir;
  const struct {
    const char* version;
    bool accepted;
  } rows[] = {{"2022.3.22f1", true},  {"2022.3.22f1c1", true}, {"2022.3.22f1c2", false},
              {"2022.3.21f1", false}, {"2023.1.0f1", false}};
  CountingVerifier verifier;
  EditorSelection selection(verifier.verifier(), {}, std::nullopt);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    const fs::path exe = install_editor(dir.path() / "editors", row.version);
    auto selected = selection.select_production_editor(exe.string());
    ASSERT_EQ(selected.has_value(), row.accepted);
    if (row.accepted) {
      EXPECT_EQ(selected->path, exe.string());
      EXPECT_EQ(selected->version, row.version);
    } else {
      EXPECT_EQ(selected.error().code, "telvo.kelm_production.editor_unavailable");
      EXPECT_EQ(selected.error().params->at("detail").as_text(), kEditorUnavailableMessage);
    }
  }
  EXPECT_FALSE(selection.select_production_editor((dir.path() / "missing").string()).has_value());
}

TEST(EditorSelectionTest, ListingOrdersDeduplicatesAndSkipsRefusals) {
  testing::TempDir dir;
  const fs::path root_a = dir.path() / "a";
  const fs::path root_b = dir.path() / "b";
  const fs::path china = install_editor(root_a, "2022.3.22f1c1");
  const fs::path plain = install_editor(root_b, "2022.3.22f1");
  install_editor(root_b, "2022.3.21f1");
  fs::create_directories(root_b / "not-a-version" / "Editor");
  CountingVerifier verifier;
  // The configured executable is the same editor that root b lists: one entry.
  EditorSelection selection(verifier.verifier(), {root_a, root_b, dir.path() / "missing-root"}, plain);
  EXPECT_EQ(paths_of(selection.list_production_editors()),
            (std::vector<std::string>{plain.string() + " 2022.3.22f1", china.string() + " 2022.3.22f1c1"}));

  EditorSelection empty(verifier.verifier(), {}, std::nullopt);
  EXPECT_TRUE(empty.list_production_editors().empty());
}

TEST(EditorSelectionTest, CacheFollowsTheFileStampAndNeverCachesFolders) {
  testing::TempDir dir;
  const fs::path accepted = install_editor(dir.path() / "editors", "2022.3.22f1");
  const fs::path refused = install_editor(dir.path() / "editors", "2022.3.21f1");
  const fs::path folder = accepted.parent_path().parent_path();
  CountingVerifier verifier;
  EditorSelection selection(verifier.verifier(), {}, std::nullopt);

  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_TRUE(selection.verify_editor_cached(accepted).has_value());
    EXPECT_FALSE(selection.verify_editor_cached(refused).has_value());
    EXPECT_TRUE(selection.verify_editor_cached(folder).has_value());
  }
  EXPECT_EQ(verifier.count(accepted), 1);
  EXPECT_EQ(verifier.count(refused), 1);  // a refusal is cached too
  EXPECT_EQ(verifier.count(folder), 3);   // folders take the uncached way every time

  // A new modification time makes the next look verify again.
  fs::last_write_time(accepted, fs::last_write_time(accepted) + std::chrono::seconds(5));
  EXPECT_TRUE(selection.verify_editor_cached(accepted).has_value());
  EXPECT_EQ(verifier.count(accepted), 2);
  // So does a new size.
  std::ofstream(refused, std::ios::app) << "x";
  selection.verify_editor_cached(refused);
  EXPECT_EQ(verifier.count(refused), 2);
}

TEST(EditorSelectionTest, CacheKeepsTheLargest128Paths) {
  testing::TempDir dir;
  CountingVerifier verifier;
  EditorSelection selection(verifier.verifier(), {}, std::nullopt);
  std::vector<fs::path> files;
  for (int i = 0; i < 129; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "exe-%03d", i);
    files.push_back(dir.path() / name);
    std::ofstream(files.back()) << "x";
    selection.verify_editor_cached(files.back());
  }
  ASSERT_EQ(files.size(), kEditorCacheCapacity + 1);
  // The smallest and the largest kept paths are answered from the cache.
  selection.verify_editor_cached(files[1]);
  selection.verify_editor_cached(files[128]);
  EXPECT_EQ(verifier.count(files[1]), 1);
  EXPECT_EQ(verifier.count(files[128]), 1);
  selection.verify_editor_cached(files[0]);  // evicted: verified again
  EXPECT_EQ(verifier.count(files[0]), 2);
}

TEST(EditorSelectionTest, StampIsTakenOnlyForRegularFiles) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "abc";
  auto stamp = regular_file_stamp(dir / "file");
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 3U);
  testing::CasesNotRun not_run;
  if (not_run.can_run("a link to a file", testing::Plant::link)) {
    fs::create_symlink(dir / "file", dir / "link");
    EXPECT_FALSE(regular_file_stamp(dir / "link").has_value());
  }
  EXPECT_FALSE(regular_file_stamp(dir.path()).has_value());
  EXPECT_FALSE(regular_file_stamp(dir / "missing").has_value());
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

}  // namespace
}  // namespace telvo::kelm
