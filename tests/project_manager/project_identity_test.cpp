// Identity files: the strict reader, the note, marking, the creation form, the path digest and
// the product-name rewrite.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "project_manager/product_name.hpp"
#include "project_manager/project_identity.hpp"
#include "project_test_support.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

TEST(ProjectIdentity, ReaderTakesOnlyTheIdentityForm) {
  struct Case {
    const char* name;
    const char* text;
    FileState state;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"plain", R"({"identityVersion":1,"markedAt":"t","note":"n"})", FileState::Present, "n"},
      {"null note", R"({"identityVersion":1,"markedAt":"t","note":null})", FileState::Present, {}},
      {"extra key, no note", R"({"x":{"y":[1]},"identityVersion":1,"markedAt":"t"})",
       FileState::Present, {}},
      {"array form", R"([1,"t","n"])", FileState::Present, "n"},
      {"array form without note", R"([1,"t"])", FileState::Present, {}},
      {"trailing blanks", "{\"identityVersion\":1,\"markedAt\":\"t\"}\r\n\t ", FileState::Present,
       {}},
      {"version 2", R"({"identityVersion":2,"markedAt":"t"})", FileState::Unreadable, {}},
      {"creation form", R"({"id":"proj-a","root":"/x"})", FileState::Unreadable, {}},
      {"empty", "", FileState::Unreadable, {}},
      {"two objects", R"({"identityVersion":1,"markedAt":"t"}{})", FileState::Unreadable, {}},
      {"repeated key", R"({"identityVersion":1,"markedAt":"t","markedAt":"u"})",
       FileState::Unreadable, {}},
      {"wrong type", R"({"identityVersion":"1","markedAt":"t"})", FileState::Unreadable, {}},
      {"not JSON", "identity", FileState::Unreadable, {}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    write_text(dir / ".telvo/project.json", c.text);
    auto read = read_project_identity_file(dir.path());
    EXPECT_EQ(read.state, c.state) << c.name;
    if (c.state == FileState::Present) {
      EXPECT_EQ(read.record->marked_at, "t") << c.name;
      EXPECT_EQ(read.record->note, c.note) << c.name;
    }
  }
}

TEST(ProjectIdentity, MissingFileIsAbsentAndAFolderIsUnreadable) {
  testing::TempDir dir;
  EXPECT_EQ(read_project_identity_file(dir.path()).state, FileState::Absent);
  fs::create_directories(dir / ".telvo/project.json");
  EXPECT_EQ(read_project_identity_file(dir.path()).state, FileState::Unreadable);
}

TEST(ProjectIdentity, FifoIsUnreadableWithoutBlocking) {
  TELVO_SKIP_WITHOUT_SPECIAL_FILE(::telvo::testing::SpecialFile::Fifo);
  testing::TempDir dir;
  fs::create_directories(dir / ".telvo");
  ::telvo::testing::make_special_file(dir / ".telvo/project.json", ::telvo::testing::SpecialFile::Fifo);
  EXPECT_EQ(read_project_identity_file(dir.path()).state, FileState::Unreadable);
}

TEST(ProjectIdentity, WritesIndentedJsonWithNullNote) {
  testing::TempDir dir;
  write_text(dir / ".telvo/project.json", R"({"identityVersion":1,"markedAt":"t","extra":1})");
  auto noted = set_project_note(dir.path(), std::nullopt);
  ASSERT_TRUE(noted);
  EXPECT_EQ(read_text(dir / ".telvo/project.json"),
            "{\n  \"identityVersion\": 1,\n  \"markedAt\": \"t\",\n  \"note\": null\n}");
}

TEST(ProjectIdentity, SetNoteKeepsMarkTimeAndRefusesWithoutIdentity) {
  testing::TempDir dir;
  auto none = set_project_note(dir.path(), "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ProjectNoteError::Kind::NoIdentity);
  EXPECT_FALSE(fs::exists(dir / ".telvo"));

  ASSERT_TRUE(write_project_identity_file(dir.path(), {1, "2026-01-01T00:00:00.000Z", "old"}));
  auto set = set_project_note(dir.path(), "");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->marked_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(set->note, std::optional<std::string>(""));
  auto cleared = set_project_note(dir.path(), std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(read_project_identity_file(dir.path()).record, cleared.value());

  write_text(dir / ".telvo/project.json", R"({"identityVersion":2,"markedAt":"t"})");
  auto unreadable = set_project_note(dir.path(), "x");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, ProjectNoteError::Kind::IdentityUnreadable);
  EXPECT_EQ(read_text(dir / ".telvo/project.json"), R"({"identityVersion":2,"markedAt":"t"})");
}

TEST(ProjectIdentity, MarkingKeepsAnExistingNoteAndCreatesTheFolder) {
  testing::TempDir dir;
  auto marked = mark_imported_project(dir.path(), "m1");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->note, std::nullopt);
  ASSERT_TRUE(set_project_note(dir.path(), "keep"));
  auto again = mark_imported_project(dir.path(), "m2");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->marked_at, "m2");
  EXPECT_EQ(again->note, std::optional<std::string>("keep"));
  write_text(dir / ".telvo/project.json", "garbage");
  auto over = mark_imported_project(dir.path(), "m3");
  ASSERT_TRUE(over);
  EXPECT_EQ(read_project_identity_file(dir.path()).state, FileState::Present);
}

TEST(ProjectIdentity, InitializeWritesTheCreationForm) {
  testing::TempDir dir;
  auto refused = initialize_project_identity({"proj-a", dir.path()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::IoErrc::InvalidInput);
  EXPECT_EQ(refused.error().to_string(), "not a Unity project");
  EXPECT_FALSE(fs::exists(dir / ".telvo"));

  fs::create_directories(dir / "ProjectSettings/ProjectVersion.txt");  // a folder is no file
  EXPECT_FALSE(initialize_project_identity({"proj-a", dir.path()}));
  fs::remove(dir / "ProjectSettings/ProjectVersion.txt");

  test::make_unity_project(dir.path());
  ASSERT_TRUE(mark_imported_project(dir.path(), "m"));
  ASSERT_TRUE(initialize_project_identity({"proj-a", dir.path()}));
  EXPECT_TRUE(fs::is_directory(dir / ".telvo/bridge"));
  EXPECT_TRUE(fs::is_directory(dir / ".telvo/snapshots"));
  EXPECT_EQ(read_text(dir / ".telvo/project.json"),
            "{\n  \"id\": \"proj-a\",\n  \"root\": " + test::json_text(dir.path().string()) + "\n}");
  EXPECT_EQ(read_project_identity_file(dir.path()).state, FileState::Unreadable);
}

TEST(ProjectIdentity, DigestOfOneFolderIsOneText) {
  testing::TempDir dir;
  fs::create_directories(dir / "proj/sub");
  // The canonical text: on Windows with '\' separators and without the verbatim prefix.
  const bool windows = fs::path::preferred_separator == '\\';
  std::string canonical = core::path_utf8_lossy(fs::canonical(dir / "proj"));
  if (windows) canonical = orchestrator::normalize_windows_path_text(canonical);
  const std::string expected = "sha256:" + core::sha256_hex(canonical);
  const fs::path spellings[] = {dir / "proj", dir.path().string() + "/proj/", dir.path().string() + "//proj",
                                dir / "proj/sub/..", dir / "proj/./"};
  for (const fs::path& p : spellings) {
    auto digest = project_path_digest(p);
    ASSERT_TRUE(digest) << p;
    EXPECT_EQ(*digest, expected) << p;
  }
  // A root keeps its separator.
  const std::string root = core::path_utf8_lossy(fs::canonical(dir.path()).root_path());
  EXPECT_EQ(*project_path_digest(root), "sha256:" + core::sha256_hex(windows ? root.substr(0, 2) + "\\" : root));
  if (!windows) {  // Linux file names: case counts, and a backslash is a character of a name
    fs::create_directories(dir / "Proj");
    EXPECT_NE(*project_path_digest(dir / "Proj"), expected);
    fs::create_directories(dir / "a\\b");
    fs::create_directories(dir / "a");
    EXPECT_NE(*project_path_digest(dir / "a\\b"), *project_path_digest(dir / "a"));
  }

  auto missing = project_path_digest(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("project path could not be resolved: "));
}

TEST(ProjectIdentity, DigestFollowsLinks) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  testing::TempDir dir;
  fs::create_directories(dir / "proj");
  fs::create_symlink(dir / "proj", dir / "link");
  EXPECT_EQ(*project_path_digest(dir / "link"), *project_path_digest(dir / "proj"));
}

TEST(ProductName, RewritesEveryProductNameLine) {
  struct Case {
    const char* name;
    const char* before;
    std::string project;
    const char* after;
  };
  const Case cases[] = {
      {"two lines, CRLF", "a: 1\r\n  productName: Old\r\nproductName: x\r\nb: 2", "New",
       "a: 1\n  productName: \"New\"\nproductName: \"New\"\nb: 2\n"},
      {"tab and non-ASCII", "  productName: Old\n", "Name\twith é",
       "  productName: \"Name\\twith é\"\n"},
      {"no line", "a: 1\r\nb: 2", "New", "a: 1\r\nb: 2"},
      {"not first word", "x productName: a\n", "New", "x productName: a\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    write_text(dir / "ProjectSettings.asset", c.before);
    ASSERT_TRUE(write_project_product_name(dir / "ProjectSettings.asset", c.project)) << c.name;
    EXPECT_EQ(read_text(dir / "ProjectSettings.asset"), c.after) << c.name;
  }
}

TEST(ProductName, UnreadableFileIsLeftAlone) {
  testing::TempDir dir;
  EXPECT_TRUE(write_project_product_name(dir / "missing.asset", "n"));
  EXPECT_FALSE(fs::exists(dir / "missing.asset"));
  write_text(dir / "bad.asset", "productName: \xff\n");
  EXPECT_TRUE(write_project_product_name(dir / "bad.asset", "n"));
  EXPECT_EQ(read_text(dir / "bad.asset"), "productName: \xff\n");
}

}  // namespace
}  // namespace telvo::project_manager
