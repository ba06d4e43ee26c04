// The walk over the known packages' legacy copies: which rows it yields, with which paths, and
// that positions name the rows of the whole table.
#include <gtest/gtest.h>

#include "core/fnv1a.hpp"
#include "core/fs.hpp"
#include "kelm/known_packages/legacy_entries.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace legacy_entries_test {

KnownPackage row(std::string id, std::vector<std::string> folders, std::vector<std::string> files,
                 PackageAcquisition acquisition = PackageAcquisition::vpm, bool shader = true) {
  KnownPackage package;
  package.id = std::move(id);
  package.repository_url = "https://example.test/";
  package.legacy_folders = std::move(folders);
  package.legacy_files = std::move(files);
  package.acquisition = acquisition;
  package.shader_package = shader;
  return package;
}

// 0 and 2 yield; 1 lists nothing; 3 is built in, 4 manual, 5 no shader package: never yielded.
KnownPackageTable fixture_table() {
  return {row("pkg.a", {"Assets\\A\\"}, {}),
          row("pkg.empty", {}, {}),
          row("pkg.c", {"Assets\\C"}, {"Assets\\c.txt"}),
          row("pkg.base", {"Assets\\Base"}, {}, PackageAcquisition::builtIn),
          row("pkg.manual", {"Assets\\Manual"}, {}, PackageAcquisition::manual),
          row("pkg.tool", {"Assets\\Tool"}, {}, PackageAcquisition::vpm, false)};
}

std::string rows_of(const std::vector<LegacyPackageEntry>& entries) {
  std::string out;
  for (const LegacyPackageEntry& entry : entries) out += std::to_string(entry.row) + ",";
  return out;
}

TEST(KnownPackageEntries, YieldsShaderPackagesWithLegacyPathsAtTheirTablePositions) {
  const KnownPackageTable table = fixture_table();
  const std::vector<LegacyPackageEntry> entries = list_known_package_entries(table, std::nullopt);
  EXPECT_EQ(rows_of(entries), "0,2,");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].paths, (LegacyPaths{{"assets/a"}, {}}));
  EXPECT_EQ(entries[1].paths, (LegacyPaths{{"assets/c"}, {"assets/c.txt"}}));

  // One entry per call; an exhausted walk stays exhausted.
  KnownPackageEntryWalk walk{&table, 0, std::nullopt};
  EXPECT_EQ(collect_known_package_entries(walk)->row, 0u);
  EXPECT_EQ(collect_known_package_entries(walk)->row, 2u);
  EXPECT_FALSE(collect_known_package_entries(walk));
  EXPECT_EQ(walk.next_row, table.size());
  EXPECT_FALSE(collect_known_package_entries(walk));

  const KnownPackageTable empty;
  EXPECT_TRUE(list_known_package_entries(empty, std::nullopt).empty());
}

TEST(KnownPackageEntries, TheCachedListingReplacesTheTablesPaths) {
  telvo::testing::TempDir dir;
  ASSERT_TRUE(core::ensure_directories(dir.path() / "Repos"));
  ASSERT_TRUE(core::write_file_atomic(
      dir.path() / "Repos" / (core::format_fnv1a64_hex("https://example.test/") + ".json"),
      R"({"repo":{"packages":{"pkg.a":{"versions":{"1.0.0":{"legacyFolders":["Assets\\Old"]}}},
                             "pkg.tool":{"versions":{"1.0.0":{"legacyFolders":["Assets\\T"]}}}}}})"));
  const KnownPackageTable table = fixture_table();
  const std::vector<LegacyPackageEntry> entries = list_known_package_entries(table, dir.path());
  EXPECT_EQ(rows_of(entries), "0,2,");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].paths, (LegacyPaths{{"assets/old"}, {}}));
  EXPECT_EQ(entries[1].paths, (LegacyPaths{{"assets/c"}, {"assets/c.txt"}}));
}

}  // namespace legacy_entries_test
}  // namespace telvo::kelm
