// Core's file layer against the Windows API: names Windows would read as something else, long
// paths, share modes, read-only entries and hard links.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "core/file.hpp"
#include "core/file_win32.hpp"
#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "support/not_utf8_path.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

// Outside relative paths never reach a device, a stream, another drive or a shortened name.
TEST(SafeJoinWin32, RefusesComponentsWindowsWouldReadAsSomethingElse) {
  testing::TempDir dir;
  for (const char* bad : {"CON", "nul", "nul.txt", "a/COM1", "a/lpt9.log", "AUX .txt", "CONOUT$", "a.", "a ",
                          "dir./x", "a.txt:x", "a.txt::$DATA", "C:x", "a\\b", "..\\x", "a/b\\..\\..\\x",
                          "\\\\?\\C:\\x", "\\\\server\\share\\x"}) {
    auto joined = safe_join(dir.path(), bad);
    ASSERT_FALSE(joined.has_value()) << bad;
    EXPECT_EQ(joined.error().kind, IoErrc::UnsafePath) << bad;
  }
  for (const char* fine : {"a/b.txt", "console/nul-x", "COM10/x", ".hidden", "a.b.c", "name with space.txt"}) {
    auto joined = safe_join(dir.path(), fine);
    EXPECT_TRUE(joined.has_value()) << fine;
  }
}

// What Windows lets a program flush is flushed: a file before its move, a folder through a handle
// opened on it (where the file system takes it), and for a flush of the file system every file
// and folder below it; the move that publishes a file goes write-through. A read-only folder or
// file is flushed too, or left as the file system allows; a missing folder fails as not found.
TEST(FileLayerWin32, FilesAndFoldersAreFlushedThroughTheirHandles) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "a" / "b";
  ASSERT_TRUE(ensure_directories_flushed(folder).has_value());
  ASSERT_TRUE(write_file_atomic(folder / "doc.json", "{}").has_value());
  ASSERT_TRUE(write_file_flushed(folder / "x.pending", "v").has_value());
  ASSERT_TRUE(replace_file(folder / "x.pending", folder / "x.json").has_value());
  for (const fs::path& flushed : {dir.path(), dir.path() / "a", folder}) {
    auto synced = sync_directory(flushed);
    EXPECT_TRUE(synced.has_value()) << synced.error().to_string();
  }
  auto file = sync_file(folder / "doc.json");
  EXPECT_TRUE(file.has_value()) << file.error().to_string();
  ASSERT_TRUE(::SetFileAttributesW(win32::system_path(folder).c_str(), FILE_ATTRIBUTE_READONLY));
  auto read_only = sync_directory(folder);
  EXPECT_TRUE(read_only.has_value()) << read_only.error().to_string();
  auto whole = sync_file_system(dir.path());
  EXPECT_TRUE(whole.has_value()) << whole.error().to_string();
  ASSERT_TRUE(::SetFileAttributesW(win32::system_path(folder).c_str(), FILE_ATTRIBUTE_NORMAL));
  auto missing = sync_directory(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  EXPECT_EQ(read_file(folder / "x.json", 16).value_or(""), "v");
}

// Stored documents are bytes, never text-mode files: line ends, the old end-of-file mark (0x1A),
// NULs and bytes that are not UTF-8 read back as they were written, under a non-ASCII folder.
TEST(FileLayerWin32, StoredDocumentsReadBackByteForByte) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / L"\u00c9t\u00e9 \u03a3";
  ASSERT_TRUE(ensure_directories(folder).has_value());
  static constexpr char kDocument[] = "{\"path\":\"C:\\\\A\\u00e9\"}\r\n\n\x1a\0\xff\r";
  const std::string bytes(kDocument, sizeof kDocument - 1);
  ASSERT_TRUE(write_file_atomic(folder / L"doc.json", bytes).has_value());
  ASSERT_TRUE(write_file_flushed(folder / L"pending.json", bytes).has_value());
  for (const wchar_t* name : {L"doc.json", L"pending.json"}) {
    auto read = read_file(folder / name, 1024);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, bytes);
  }
}

// A path past the old limit of 260 characters is written, listed, read and removed like any other.
TEST(FileLayerWin32, LongPathsWork) {
  testing::TempDir dir;
  std::string relative;
  for (int i = 0; i < 12; ++i) relative += (i == 0 ? "" : "/") + std::string(30, static_cast<char>('a' + i));
  const fs::path folder = *safe_join(dir.path(), relative);
  ASSERT_GT(folder.native().size(), 300u);
  ASSERT_TRUE(ensure_directories(folder).has_value());
  ASSERT_TRUE(write_file_atomic(folder / "file.txt", "long").has_value());
  EXPECT_EQ(*read_file(folder / "file.txt", 10), "long");
  EXPECT_EQ(walk_directory(dir.path())->back().relative, relative + "/file.txt");
  ASSERT_TRUE(remove_tree_no_follow(dir / std::string(30, 'a')).has_value());
  EXPECT_FALSE(path_exists(dir / std::string(30, 'a')));
}

// A reader and a writer of one file coexist, an open file is renamed away, and a forward slash
// works as a backslash.
TEST(FileLayerWin32, OpenFilesShareWithWritersAndRenames) {
  testing::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "data.json", "old").has_value());
  File reader = open_regular_file(dir / "data.json").value();
  File writer = open_or_create_file(dir / "data.json").value();
  ASSERT_TRUE(writer.write_all("OLD").has_value());
  ASSERT_TRUE(move_aside(dir / "data.json", ".superseded-1").has_value());
  ASSERT_TRUE(write_file_atomic(dir / "data.json", "new").has_value());
  EXPECT_EQ(*read_up_to(reader, 10), "OLD");  // the renamed file, still open
  EXPECT_EQ(*read_file(fs::path(dir.path().native() + L"/data.json"), 10), "new");
}

// Windows refuses to remove read-only entries; the file layer removes them as Linux does.
TEST(FileLayerWin32, ReadOnlyEntriesAreRemovedAndHardLinksShareTheFile) {
  testing::TempDir dir;
  ASSERT_TRUE(ensure_directories(dir / "tree" / "inner").has_value());
  ASSERT_TRUE(write_new_file_flushed(dir / "tree" / "inner" / "locked", "x", 0444).has_value());
  EXPECT_EQ(file_status(dir / "tree" / "inner" / "locked")->permissions & 0200, 0u);
  ASSERT_TRUE(set_permissions(dir / "tree" / "inner", 0555).has_value());
  ASSERT_TRUE(link_new_name(dir / "tree" / "inner" / "locked", dir / "second").has_value());
  EXPECT_EQ(file_status(dir / "second")->inode, file_status(dir / "tree" / "inner" / "locked")->inode);
  EXPECT_EQ(link_new_name(dir / "second", dir / "tree" / "inner" / "locked").error().os_code, EEXIST);
  ASSERT_TRUE(remove_tree_no_follow(dir / "tree").has_value());
  EXPECT_FALSE(path_exists(dir / "tree"));
  EXPECT_EQ(*read_file(dir / "second", 10), "x");
}

// Devices are no regular files; a missing file is ENOENT whichever call finds it missing.
TEST(FileLayerWin32, DevicesAreRefusedAndMissingFilesAreNotFound) {
  testing::TempDir dir;
  EXPECT_EQ(open_regular_file("NUL").error().kind, IoErrc::NotRegular);
  EXPECT_EQ(open_truncated_file(dir / "NUL").error().kind, IoErrc::NotRegular);
  EXPECT_EQ(file_status("NUL")->type, EntryType::Other);
  for (const fs::path& missing : {dir / "absent", dir / "absent" / "deeper"}) {
    EXPECT_TRUE(open_regular_file(missing).error().is_not_found()) << missing;
    EXPECT_TRUE(link_status(missing).error().is_not_found()) << missing;
    EXPECT_TRUE(list_directory(missing).error().is_not_found()) << missing;
    EXPECT_TRUE(remove_file(missing).error().is_not_found()) << missing;
  }
  EXPECT_EQ(open_new_file(dir / "absent" / "new").error().os_code, ENOENT);
}

// Links, where this system can make them (Windows with developer mode or the privilege; Wine 8
// answers success without making one).
TEST(FileLayerWin32, LinksAreReportedAndNeverFollowed) {
  testing::TempDir dir;
  ASSERT_TRUE(ensure_directories(dir / "outside").has_value());
  ASSERT_TRUE(write_file_atomic(dir / "outside" / "keep.txt", "x").has_value());
  ASSERT_TRUE(ensure_directories(dir / "tree").has_value());
  const std::wstring link = (dir / "tree" / "out").native();
  ::CreateSymbolicLinkW(link.c_str(), (dir / "outside").native().c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system made no symbolic link (Wine's CreateSymbolicLinkW does nothing)";
  }
  EXPECT_EQ(link_status(dir / "tree" / "out")->type, EntryType::Symlink);
  EXPECT_EQ(safe_join(dir.path(), "tree/out/keep.txt").error().kind, IoErrc::UnsafePath);
  EXPECT_EQ(read_file(dir / "tree" / "out" / "keep.txt", 10, LinkPolicy::Follow).value(), "x");
  ASSERT_TRUE(remove_tree_no_follow(dir / "tree").has_value());
  EXPECT_TRUE(path_exists(dir / "outside" / "keep.txt"));
}

// A name holding an unpaired surrogate is listed, shown with U+FFFD and reached by its own name;
// the listing tells links (reparse points that name another place) from folders.
TEST(FileLayerWin32, ANameWithoutUnicodeFormIsListedWithTheReplacementCharacter) {
  struct Case {
    const wchar_t* name;
    DWORD attributes;
    DWORD tag;
    const char* shown;
    EntryType type;
  };
  const wchar_t lone[] = {L'2', L'0', 0xD800, L'x', 0};
  const Case cases[] = {
      {lone, FILE_ATTRIBUTE_DIRECTORY, 0, "20\xEF\xBF\xBDx", EntryType::Directory},
      {L"link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT, "link",
       EntryType::Symlink},
      {L"untagged", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, "untagged", EntryType::Symlink},
      {L"cloud", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0x9000101A, "cloud", EntryType::Directory},
      {L"\u00e9t\u00e9.txt", FILE_ATTRIBUTE_ARCHIVE, 0, "\xC3\xA9t\xC3\xA9.txt", EntryType::File},
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATAW found{};
    std::wcscpy(found.cFileName, c.name);
    found.dwFileAttributes = c.attributes;
    found.dwReserved0 = c.tag;
    const DirectoryEntry entry = win32::directory_entry_of(found);
    EXPECT_EQ(entry.name, c.shown);
    EXPECT_EQ(entry.type, c.type) << c.shown;
    EXPECT_EQ(entry.file_name.native(), std::wstring(c.name)) << c.shown;
  }

  // Where such a name can be made: listed, walked, read and removed with the others.
  TELVO_SKIP_WITHOUT_NAMES_NOT_UTF8();
  testing::TempDir dir;
  const fs::path name = testing::path_not_utf8("a");
  ASSERT_TRUE(ensure_directories(dir / "tree" / name).has_value());
  ASSERT_TRUE(write_file_atomic(dir / "tree" / name / "file.txt", "x").has_value());
  ASSERT_TRUE(write_file_atomic(dir / "tree" / "b.txt", "y").has_value());
  const std::vector<DirectoryEntry> listed = list_directory(dir / "tree").value();
  ASSERT_EQ(listed.size(), 2u);
  const DirectoryEntry& odd = listed[0].name == "b.txt" ? listed[1] : listed[0];
  EXPECT_EQ(odd.name, "a\xEF\xBF\xBD");
  EXPECT_EQ(*read_file(dir / "tree" / odd.file_name / "file.txt", 10), "x");
  const std::vector<WalkEntry> walked = walk_directory(dir / "tree").value();
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[1].relative, "a\xEF\xBF\xBD/file.txt");
  EXPECT_EQ(walked[1].relative_path, name / "file.txt");
  ASSERT_TRUE(remove_tree_no_follow(dir / "tree").has_value());
  EXPECT_FALSE(path_exists(dir / "tree"));
}

}  // namespace
}  // namespace telvo::core
