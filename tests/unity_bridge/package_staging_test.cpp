#include "unity_bridge/package_staging.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <set>

#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/fake_unity.hpp"

namespace telvo::unity_bridge {
namespace {

struct Entry {
  std::string name;
  std::string data;
  enum Type { file, folder, symlink } type = file;
};

// Writes a gzip-compressed tar like a .unitypackage.
void write_package(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.string().c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.type == Entry::folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.type == Entry::symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, "/etc/passwd");
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (e.type == Entry::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::string line(const std::string& data, const std::string& name) {
  return core::sha256_content_hash(data) + "  " + name + "\n";
}

TEST(PackageStaging, ManifestAndPathnames) {
  telvo::testing::TempDir dir;
  const auto package = dir.path() / "Hat.unitypackage";
  write_package(package, {
                             {"g1", "", Entry::folder},
                             {"g1/asset", "hat-bytes"},
                             {"g1/pathname", "Assets\\Hat\\Hat.prefab\n"},
                             {"g2/asset", "x"},
                             {"g2/pathname", "Assets/Hat/../../evil"},
                             {"g3/pathname", "Assets/Hat/"},
                             {"g4/pathname", "Other/thing"},
                             {"../outside", "no"},
                             {"/abs", "no"},
                             {"C:/drive", "no"},
                         });
  const auto staging = dir.path() / "project" / ".telvo" / "imports" / "cmd";
  auto staged = stage_unity_package(package, staging);
  ASSERT_TRUE(staged.has_value()) << staged.error().to_string();
  EXPECT_EQ(*staged, std::vector<std::string>{"Assets/Hat/Hat.prefab"});
  EXPECT_EQ(testing::read_text(staging / "manifest.sha256"),
            line("hat-bytes", "g1/asset") + line("Assets\\Hat\\Hat.prefab\n", "g1/pathname") + line("x", "g2/asset") +
                line("Assets/Hat/../../evil", "g2/pathname") + line("Assets/Hat/", "g3/pathname") +
                line("Other/thing", "g4/pathname"));
  EXPECT_EQ(testing::read_text(staging / "g1" / "asset"), "hat-bytes");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "project" / ".telvo" / "outside"));
  // Nothing else is staged: not "C:" (which a path cannot be joined with on Windows) nor "abs".
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(staging)) {
    names.insert(core::path_utf8_lossy(entry.path().filename()));
  }
  EXPECT_EQ(names, (std::set<std::string>{"g1", "g2", "g3", "g4", "manifest.sha256"}));
}

TEST(PackageStaging, Refusals) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"Packages target", {{"g/asset", "a"}, {"g/pathname", "Packages/com.x/a.cs"}},
       "archive entry targets Packages/ (VPM channel boundary): Packages/com.x/a.cs"},
      {"link entry", {{"g/asset", "", Entry::symlink}}, "package entry is a link: g/asset"},
      {"pathname not UTF-8", {{"g/pathname", "Assets/\xff"}}, "pathname entry is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telvo::testing::TempDir dir;
    write_package(dir.path() / "p.unitypackage", c.entries);
    auto staged = stage_unity_package(dir.path() / "p.unitypackage", dir.path() / "staging");
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().to_string().rfind(c.message_start, 0), 0u) << staged.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "staging" / "manifest.sha256"));
  }
  telvo::testing::TempDir dir;
  testing::write_text(dir.path() / "not.unitypackage", "plain text, not an archive");
  EXPECT_FALSE(stage_unity_package(dir.path() / "not.unitypackage", dir.path() / "s").has_value());
  EXPECT_FALSE(stage_unity_package(dir.path() / "missing.unitypackage", dir.path() / "s").has_value());
}

TEST(PackageStaging, EmptyPackageAndFileDigest) {
  telvo::testing::TempDir dir;
  write_package(dir.path() / "empty.unitypackage", {{"g", "", Entry::folder}});
  auto staged = stage_unity_package(dir.path() / "empty.unitypackage", dir.path() / "s");
  ASSERT_TRUE(staged.has_value());
  EXPECT_TRUE(staged->empty());
  EXPECT_EQ(testing::read_text(dir.path() / "s" / "manifest.sha256"), "\n");
  testing::write_text(dir.path() / "zero", "");
  EXPECT_EQ(sha256_file_hex(dir.path() / "zero").value(), core::sha256_content_hash(std::string_view()));
  std::vector<std::filesystem::path> folders = {dir.path() / "s", dir.path() / "never-made"};
  remove_staged_folders(folders);
  EXPECT_TRUE(folders.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s"));
}

}  // namespace
}  // namespace telvo::unity_bridge
