// Presence of stored copies: one table over what can lie at a stored path, the folder and root
// cases, and the per-copy map.
#include "acquisition/library_views/copy_presence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bdl_store/library_evidence.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

bdl_store::LibraryCopyRow row_at(const fs::path& path, std::uint64_t size,
                                 std::string copy_id = "c-1") {
  bdl_store::LibraryCopyRow row;
  row.copy = bdl_store::PackedCopy(bdl_store::ArtifactCopy{.copy_id = std::move(copy_id), .stored_path = path.string()});
  row.size_bytes = size;
  return row;
}

class CopyPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "warehouse";
    fs::create_directories(root_ / "item");
    fs::create_directories(dir_ / "outside");
    write_bytes(root_ / "item" / "a.zip", "abcd");
    write_bytes(dir_ / "outside" / "a.zip", "abcd");
  }
  // Each stored path (recorded as 3 bytes when named b.zip, else 4) checked alone, then all of
  // them in one pass of either kind, with the presence given.
  void expect_each_alone_and_in_one_pass(const std::vector<std::pair<fs::path, CopyPresence>>& cases,
                                         const fs::path& root = {}) {
    const fs::path& in = root.empty() ? root_ : root;
    std::vector<bdl_store::LibraryCopyRow> rows;
    std::vector<CopyPresence> expected;
    for (const auto& [path, presence] : cases) {
      rows.push_back(row_at(path, path.filename() == "b.zip" ? 3 : 4));
      expected.push_back(presence);
      EXPECT_EQ(check_copy_presence_in_root(in, rows.back()), presence) << path;
    }
    for (PresencePass pass : {PresencePass::as_found, PresencePass::one_moment}) {
      PresenceContext context(in, pass);
      EXPECT_EQ(presence_by_position(context, rows), expected) << static_cast<int>(pass);
    }
  }

  telvo::testing::TempDir dir_;
  fs::path root_;
};

TEST_F(CopyPresenceTest, StatesOfWhatLiesAtTheStoredPath) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& item)> make;  // gives the stored path
    std::uint64_t recorded_size;
    CopyPresence expected;
    telvo::testing::Plant plants = telvo::testing::Plant::nothing;
  };
  const std::vector<Case> cases = {
      {"same size", [](const fs::path& i) { return i / "a.zip"; }, 4, CopyPresence::present},
      {"same size, other content",
       [](const fs::path& i) {
         write_bytes(i / "b.zip", "wxyz");
         return i / "b.zip";
       },
       4, CopyPresence::present},
      {"one byte longer", [](const fs::path& i) { return i / "a.zip"; }, 3, CopyPresence::changed},
      {"deleted", [](const fs::path& i) { return i / "gone.zip"; }, 4, CopyPresence::missing},
      {"a folder",
       [](const fs::path& i) {
         fs::create_directories(i / "dir.zip");
         return i / "dir.zip";
       },
       4, CopyPresence::unreadable},
      {"link to the right file",
       [](const fs::path& i) {
         fs::create_symlink(i / "a.zip", i / "link.zip");
         return i / "link.zip";
       },
       4, CopyPresence::unreadable, telvo::testing::Plant::link},
      {"parent is a link outside the root",
       [this](const fs::path& i) {
         fs::create_directory_symlink(dir_ / "outside", i / "out");
         return i / "out" / "a.zip";
       },
       4, CopyPresence::unreadable, telvo::testing::Plant::link},
      {"parent is a link inside the root",
       [](const fs::path& i) {
         fs::create_directory_symlink(i, i / "again");
         return i / "again" / "a.zip";
       },
       4, CopyPresence::present, telvo::testing::Plant::link},
      {"path outside the root", [this](const fs::path&) { return dir_ / "outside" / "a.zip"; }, 4,
       CopyPresence::unreadable},
      {"fifo",
       [](const fs::path& i) {
         telvo::testing::make_special_file(i / "pipe.zip", telvo::testing::SpecialFile::Fifo);
         return i / "pipe.zip";
       },
       0, CopyPresence::unreadable, telvo::testing::Plant::fifo},
      {"socket",
       [](const fs::path& i) {
         telvo::testing::make_special_file(i / "sock.zip", telvo::testing::SpecialFile::Socket);
         return i / "sock.zip";
       },
       0, CopyPresence::unreadable, telvo::testing::Plant::socket},
  };
  telvo::testing::CasesNotRun not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!not_run.can_run(c.name, c.plants)) continue;
    const fs::path stored = c.make(root_ / "item");
    EXPECT_EQ(check_copy_presence_in_root(root_, row_at(stored, c.recorded_size)), c.expected);
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(CopyPresenceTest, RootThatDoesNotResolve) {
  const fs::path missing_root = dir_ / "no-such-root";
  EXPECT_EQ(check_copy_presence_in_root(missing_root, row_at(root_ / "item" / "a.zip", 4)),
            CopyPresence::unreadable);
  EXPECT_EQ(check_copy_presence_in_root(missing_root, row_at(root_ / "item" / "gone.zip", 4)),
            CopyPresence::missing);
}

TEST_F(CopyPresenceTest, ContextCachesFoldersForEveryRowOfAPass) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  PresenceContext context(root_);
  const auto first = row_at(root_ / "item" / "a.zip", 4, "c-1");
  EXPECT_EQ(context.check(first), CopyPresence::present);
  // The folder is resolved once per pass: replacing it by a link outside is seen by the next pass.
  fs::rename(root_ / "item", root_ / "item-old");
  fs::create_directory_symlink(dir_ / "outside", root_ / "item");
  EXPECT_EQ(context.check(first), CopyPresence::present);
  EXPECT_EQ(check_copy_presence_in_root(root_, first), CopyPresence::unreadable);

  const std::vector<bdl_store::LibraryCopyRow> rows = {
      first, row_at(root_ / "item" / "gone.zip", 4, "c-2"),
      row_at(root_ / "item" / "gone.zip", 4, "c-1")};
  EXPECT_EQ(presence_by_position(context, rows),
            (std::vector<CopyPresence>{CopyPresence::present, CopyPresence::missing, CopyPresence::missing}));
}

TEST_F(CopyPresenceTest, PassOverAlternatingFoldersJudgesEachRowAsAlone) {
  // Rows of one pass hop between folders inside and outside the root; what one folder was found
  // to be must not carry over to the next row.
  fs::create_directories(root_ / "other");
  write_bytes(root_ / "other" / "b.zip", "abc");
  const std::vector<std::pair<fs::path, CopyPresence>> cases = {
      {root_ / "item" / "a.zip", CopyPresence::present},
      {dir_ / "outside" / "a.zip", CopyPresence::unreadable},
      {root_ / "item" / "a.zip", CopyPresence::present},
      {root_ / "item" / "gone.zip", CopyPresence::missing},
      {dir_ / "outside" / "a.zip", CopyPresence::unreadable},
      {root_ / "other" / "b.zip", CopyPresence::present},
      {root_ / "item" / "a.zip", CopyPresence::present},
      {root_ / "item" / "", CopyPresence::unreadable},
      {root_ / "item" / "a.zip", CopyPresence::present},
      {root_ / "item" / "." / "a.zip", CopyPresence::present},
      {root_ / "other" / "a.zip", CopyPresence::missing},
      {root_ / "other" / "b.zip", CopyPresence::present},
  };
  expect_each_alone_and_in_one_pass(cases);
}

TEST_F(CopyPresenceTest, CopiesUnderAMissingFolderAreMissingAsEachAlone) {
  // Once a pass finds a folder missing, the copies under it are judged without a stat of their
  // own: each verdict must still be the one a row checked alone gets, before and after.
  write_bytes(root_ / "item" / "e.zip", "abcd");
  const std::vector<fs::path> paths = {
      root_ / "gone" / "deep" / "x.zip",
      root_ / "gone" / "y.zip",
      root_ / "gone" / "deep" / "",
      root_ / "item" / "a.zip",
      root_ / "item" / "gone.zip",
      root_ / "gone" / ".." / "item" / "a.zip",  // Windows drops ".." before any lookup
      root_ / "gone" / "..." / ".." / "item" / "a.zip",
      root_ / "gone" / ".hidden" / "x.zip",
      root_ / "ite" / "a.zip",  // a missing folder whose name begins another's
      root_ / "item" / "e.zip",
      dir_ / "nowhere" / "warehouse" / "item" / "a.zip",
      dir_ / "nowhere" / "warehouse" / "other" / "b.zip",
      root_ / "item" / "a.zip",
  };
  std::vector<bdl_store::LibraryCopyRow> rows;
  std::vector<CopyPresence> alone;
  for (const auto& path : paths) {
    rows.push_back(row_at(path, 4));
    alone.push_back(check_copy_presence_in_root(root_, rows.back()));
  }
  EXPECT_EQ(alone[0], CopyPresence::missing);
  EXPECT_EQ(alone[3], CopyPresence::present);
  EXPECT_EQ(alone[9], CopyPresence::present);
  PresenceContext context(root_);
  EXPECT_EQ(presence_by_position(context, rows), alone);

  // A folder that appears is seen by the next pass.
  fs::create_directories(root_ / "gone" / "deep");
  write_bytes(root_ / "gone" / "deep" / "x.zip", "abcd");
  PresenceContext next(root_);
  EXPECT_EQ(next.check(rows[0]), CopyPresence::present);
  EXPECT_EQ(next.check(rows[1]), CopyPresence::missing);
}

TEST_F(CopyPresenceTest, FoldersBelowALinkResolveThroughIt) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  // A folder's resolved form is built from the folder above it: a link above must still lead
  // outside or inside the root as it points.
  fs::create_directories(dir_ / "outside" / "sub");
  write_bytes(dir_ / "outside" / "sub" / "a.zip", "abcd");
  fs::create_directories(root_ / "item" / "sub");
  write_bytes(root_ / "item" / "sub" / "a.zip", "abcd");
  fs::create_directory_symlink(dir_ / "outside", root_ / "out-link");
  fs::create_directory_symlink(root_ / "item", root_ / "in-link");
  fs::create_directory_symlink(dir_ / "outside", root_ / "item" / "out-link");
  fs::create_directory_symlink(dir_ / "outside", root_ / "item" / "sub-out");
  fs::create_directories(root_ / "item" / "sub" / "deep");
  write_bytes(root_ / "item" / "sub" / "deep" / "a.zip", "abcd");
  const std::vector<std::pair<fs::path, CopyPresence>> cases = {
      {root_ / "item" / "sub" / "a.zip", CopyPresence::present},
      // Links beside and below folders the pass already found real.
      {root_ / "item" / "sub-out" / "a.zip", CopyPresence::unreadable},
      {root_ / "item" / "sub" / "deep" / "a.zip", CopyPresence::present},
      {root_ / "item" / "sub" / "a.zip", CopyPresence::present},
      {root_ / "item" / "out-link" / "sub" / "a.zip", CopyPresence::unreadable},
      {root_ / "item" / "out-link" / "a.zip", CopyPresence::unreadable},
      {root_ / "item" / "a.zip", CopyPresence::present},
      {root_ / "item" / "sub" / "a.zip", CopyPresence::present},
      {root_ / "item" / "sub" / "gone.zip", CopyPresence::missing},
      {root_ / "out-link" / "a.zip", CopyPresence::unreadable},
      {root_ / "out-link" / "sub" / "a.zip", CopyPresence::unreadable},
      {root_ / "in-link" / "sub" / "a.zip", CopyPresence::present},
      {root_ / "in-link" / "a.zip", CopyPresence::present},
      {root_ / "item" / "a.zip", CopyPresence::present},
  };
  expect_each_alone_and_in_one_pass(cases);
}

TEST_F(CopyPresenceTest, ManyFoldersBelowTheRootAreJudgedAsAlone) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  // Past some folders straight below the root, one listing of the root says which are folders:
  // a link or a file among them, a folder missing there or below a listed one (its copies then
  // judged without a look of their own), and a folder made after the listing, are still judged
  // as alone.
  std::vector<std::pair<fs::path, CopyPresence>> cases;
  for (int i = 0; i < 80; ++i) {
    const fs::path item = root_ / ("item-" + std::to_string(i));
    fs::create_directories(item);
    write_bytes(item / "a.zip", "abcd");
    cases.push_back({item / "a.zip", CopyPresence::present});
  }
  fs::create_directory_symlink(dir_ / "outside", root_ / "out-link");
  write_bytes(root_ / "not-a-folder", "abcd");
  cases.push_back({root_ / "out-link" / "a.zip", CopyPresence::unreadable});
  cases.push_back({root_ / "not-a-folder" / "a.zip", CopyPresence::unreadable});
  cases.push_back({root_ / "item-3" / "a.zip", CopyPresence::present});
  cases.push_back({root_ / "item-3" / "gone.zip", CopyPresence::missing});
  cases.push_back({root_ / "gone" / "a.zip", CopyPresence::missing});
  cases.push_back({root_ / "gone" / "deep" / "a.zip", CopyPresence::missing});
  cases.push_back({root_ / "item-4" / "gone" / "deep" / "a.zip", CopyPresence::missing});
  cases.push_back({root_ / "item-4" / "gone" / "a.zip", CopyPresence::missing});
  cases.push_back({root_ / "item-4" / "a.zip", CopyPresence::present});
  cases.push_back({root_ / "item-40" / "a.zip", CopyPresence::present});
  expect_each_alone_and_in_one_pass(cases);

  PresenceContext context(root_);
  for (const auto& [path, presence] : cases) EXPECT_EQ(context.check(row_at(path, 4)), presence) << path;
  fs::create_directories(root_ / "late");
  write_bytes(root_ / "late" / "a.zip", "abcd");
  EXPECT_EQ(context.check(row_at(root_ / "late" / "a.zip", 4)), CopyPresence::present);
}

TEST_F(CopyPresenceTest, EmptiedRootHasEveryFolderMissing) {
  // A warehouse emptied of its folders: past the folders looked at one by one, its empty listing
  // makes each folder missing without a look; every copy is still missing as alone, and a folder
  // made since is seen by the next pass.
  const fs::path emptied = dir_ / "emptied";
  fs::create_directories(emptied);
  std::vector<bdl_store::LibraryCopyRow> rows;
  for (int i = 0; i < 80; ++i) {
    const fs::path item = emptied / ("item-" + std::to_string(i));
    rows.push_back(row_at(item / "a.zip", 4));
    rows.push_back(row_at(item / "deep" / "b.zip", 4));
  }
  rows.push_back(row_at(emptied / "item-3" / "a.zip", 4));
  rows.push_back(row_at(emptied / "loose.zip", 4));
  PresenceContext context(emptied);
  const std::vector<CopyPresence> found = presence_by_position(context, rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(found[i], CopyPresence::missing) << rows[i].copy.stored_path();
    EXPECT_EQ(check_copy_presence_in_root(emptied, rows[i]), CopyPresence::missing);
  }
  fs::create_directories(emptied / "item-70");
  write_bytes(emptied / "item-70" / "a.zip", "abcd");
  PresenceContext next(emptied);
  const std::vector<CopyPresence> again = presence_by_position(next, rows);
  EXPECT_EQ(again[140], CopyPresence::present);
  EXPECT_EQ(again[141], CopyPresence::missing);
  EXPECT_EQ(again[0], CopyPresence::missing);
}

TEST_F(CopyPresenceTest, OneMomentPassJudgesUnlistedFoldersAsAlone) {
  // A warehouse whose folders are gone but its own: past the folders looked at one by one, a pass
  // of one moment takes the folders its root's listing lacks as missing. Its listing holds ASCII
  // names only, a name that is not ASCII, or both spellings of a name; each copy is judged as alone
  // either way.
  struct Layout {
    const char* name;
    std::vector<fs::path> folders;
  };
  const fs::path accented(u8"\u00e9t\u00e9");
  const std::vector<Layout> layouts = {{"ascii", {".telvo-replacements"}},
                                       {"not ascii", {".telvo-replacements", accented}},
                                       {"both spellings", {"Kept", "KEPT"}}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const fs::path root = dir_ / layout.name;
    for (const fs::path& folder : layout.folders) fs::create_directories(root / folder);
    fs::create_directories(root / "item-7");
    write_bytes(root / "item-7" / "a.zip", "abcd");
    // A listed folder's own folders are still looked at past the listing, once each.
    fs::create_directories(root / "item-70" / "deep");
    write_bytes(root / "item-70" / "deep" / "b.zip", "abc");
    std::vector<std::pair<fs::path, CopyPresence>> cases;
    for (int i = 0; i < 80; ++i) {
      const fs::path item = root / ("item-" + std::to_string(i));
      cases.push_back({item / "a.zip", i == 7 ? CopyPresence::present : CopyPresence::missing});
      cases.push_back({item / "deep" / "b.zip", i == 70 ? CopyPresence::present : CopyPresence::missing});
    }
    cases.push_back({root / "item-7" / "a.zip", CopyPresence::present});
    cases.push_back({root / "item-70" / "deep" / "b.zip", CopyPresence::present});
    cases.push_back({root / "item-7" / "deep" / "b.zip", CopyPresence::missing});
    cases.push_back({root / accented / "b" / "a.zip", CopyPresence::missing});
    cases.push_back({root / layout.folders.back() / "a.zip", CopyPresence::missing});
    expect_each_alone_and_in_one_pass(cases, root);
  }
}

TEST(CopyPresenceText, Words) {
  EXPECT_EQ(copy_presence_text(CopyPresence::present), "present");
  EXPECT_EQ(copy_presence_text(CopyPresence::changed), "changed");
  EXPECT_EQ(copy_presence_text(CopyPresence::missing), "missing");
  EXPECT_EQ(copy_presence_text(CopyPresence::unreadable), "unreadable");
}

}  // namespace
}  // namespace telvo::acquisition::test
