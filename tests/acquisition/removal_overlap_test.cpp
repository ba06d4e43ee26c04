// Removal targets, copy-id lists, path keys and the overlap of a stored plan with a download.
#include "acquisition/library_views/removal_overlap.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/library_views/removal_paths.hpp"
#include "acquisition/records/removal_records.hpp"
#include "support/system_limits.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

TEST(RemovalChecks, TargetsAndCopyIds) {
  struct Case {
    std::string kind;
    std::string id;
    bool valid;
  };
  const std::vector<Case> targets = {
      {"entry", "whi-1", true},
      {"entry", std::string(128, 'a'), true},
      {"entry", std::string(129, 'a'), false},
      {"entry", "", false},
      {"entry", "a/b", false},
      {"product", "booth:1", true},
      // A product key is bdl_store::is_booth_product_key's: no leading zero, at most 20 digits.
      {"product", "booth:0", false},
      {"product", "booth:" + std::string(21, '1'), false},
      {"product", "booth:", false},
      {"product", "booth:12a", false},
      {"product", "BOOTH:12", false},
      {"item", "whi-1", false},
  };
  for (const auto& t : targets) {
    EXPECT_EQ(removal_target_is_valid(RemovalTarget{t.kind, t.id}), t.valid) << t.kind << " " << t.id;
  }
  std::vector<std::string> two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred.push_back("c-" + std::to_string(i));
  EXPECT_TRUE(removal_copy_ids_are_valid(two_hundred));
  two_hundred.push_back("c-200");
  EXPECT_FALSE(removal_copy_ids_are_valid(two_hundred));
  EXPECT_FALSE(removal_copy_ids_are_valid({}));
  EXPECT_FALSE(removal_copy_ids_are_valid(std::vector<std::string>{"c-1", "c-1"}));
  EXPECT_FALSE(removal_copy_ids_are_valid(std::vector<std::string>{"c 1"}));
}

TEST(RemovalPathKey, ResolvedMissingAndUnresolvable) {
  telvo::testing::TempDir dir;
  fs::create_directories(dir / "real");
  write_bytes(dir / "real" / "a.zip", "a");
  const fs::path real = fs::canonical(dir / "real");
  EXPECT_EQ(removal_path_key(dir / "real" / "a.zip"), real / "a.zip");
  EXPECT_EQ(removal_path_key(dir / "real" / "gone.zip"), real / "GONE.ZIP");
  EXPECT_EQ(removal_path_key(dir / "nowhere" / "x.zip"), dir / "nowhere" / "x.zip");

  // Through a linked folder the key is the resolved one.
  TELVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_directory_symlink(dir / "real", dir / "alias");
  EXPECT_EQ(removal_path_key(dir / "alias" / "a.zip"), real / "a.zip");
  EXPECT_EQ(removal_path_key(dir / "alias" / "gone.zip"), real / "GONE.ZIP");
  EXPECT_EQ(removal_path_key(dir / "alias" / "Gone.Zip"), removal_path_key(dir / "real" / "gone.zip"));
}

class OverlapTest : public ArchiveStoreFixture {
 protected:
  std::string plan_text(const bdl_store::ArtifactCopy& planned) {
    RemovalPlan plan;
    plan.request = RemoveRequest{"0.1", "library-removal-1", {"entry", item_id_}, {planned.copy_id},
                                 "sha256:0"};
    PlannedFile file;
    file.copy_id = planned.copy_id;
    file.entry_id = item_id_;
    file.stored_path = planned.stored_path;
    file.product_ids = {"booth:5"};
    file.affected_copy_ids = {planned.copy_id, "c-shared"};
    plan.files.push_back(file);
    return write_removal_plan_json(plan);
  }
};

TEST_F(OverlapTest, ProductCopiesAndPathKeys) {
  write_bytes(item_dir_ / "a.zip", "a");
  write_bytes(item_dir_ / "b.zip", "b");
  const auto planned = record_copy("a.zip");
  const auto other = record_copy("b.zip");
  const std::string text = plan_text(planned);
  // A copy stored at the planned file's path, in other letter case of a missing name.
  fs::remove(item_dir_ / "a.zip");
  const std::string upper = (item_dir_ / "A.ZIP").string();
  exec("UPDATE artifact_copies SET stored_path = '" + upper + "' WHERE copy_id = '" +
       other.copy_id + "'");

  struct Case {
    std::string name;
    std::vector<std::string> copy_ids;
    std::string product;
    bool overlaps;
  };
  const std::vector<Case> cases = {
      {"same product, no copies", {}, "booth:5", true},
      {"other product, no copies", {}, "booth:6", false},
      {"planned copy", {planned.copy_id}, "booth:6", true},
      {"a copy sharing the file", {"c-shared"}, "booth:6", true},
      {"same file by path key", {other.copy_id}, "booth:6", true},
      {"unknown copy", {"c-none"}, "booth:6", false},
  };
  for (const auto& c : cases) {
    auto result = check_download_removal_overlap(text, c.copy_ids, c.product, *store_);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.overlaps) << c.name;
  }
  auto bad = check_download_removal_overlap("{\"request\":1}", {}, "booth:5", *store_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "store_failed");
}

}  // namespace
}  // namespace telvo::acquisition::test
