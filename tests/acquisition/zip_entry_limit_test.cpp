// The ZIP intake's entry limit: 10,000 members expand, one more is refused. A suite of its own,
// since writing 10,000 files is its whole cost: the Linux leg runs it (cmake/target_system.cmake).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/warehouse/zip_intake.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class ZipEntryLimitTest : public ArchiveStoreFixture {
 protected:
  ExpansionReport expand_archive_of(const std::vector<ZipEntrySpec>& entries) {
    write_zip(item_dir_ / "a.zip", entries);
    return expand_archive_copy(
        *store_, root_, record_copy("a.zip"), kNow, [] { return false; }, [](std::uint64_t, std::uint64_t) {});
  }
};

TEST_F(ZipEntryLimitTest, TenThousandEntriesExpandAndOneMoreIsRefused) {
  // Stored entries: deflating 10,000 members would set up a compressor for each.
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 10000; ++i) entries.push_back({"f" + std::to_string(i), "", std::nullopt, false, true});
  EXPECT_EQ(expand_archive_of(entries).files, 10000u);

  entries.push_back({"one-more", "", std::nullopt, false, true});
  exec("DELETE FROM archive_members; DELETE FROM archive_expansions; DELETE FROM artifact_copies;");
  fs::remove_all(item_dir_ / "expanded");
  EXPECT_EQ(expand_archive_of(entries).error_code, "telvo.library.zip_limit_exceeded");
}

}  // namespace
}  // namespace telvo::acquisition::test
