// Recipes of the job-store and Kelm recipe folders as references of a removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/records/removal_records.hpp"
#include "acquisition/library_views/removal_references.hpp"
#include "acquisition/recipe_drafts/stored_recipe_sources.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "zip_test_support.hpp"
#include "support/kelm_recipe_fixture.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;


std::string stored(const std::string& recipe) {
  return R"({"recipe":)" + recipe + R"(,"revision":1,"updatedAt":"t"})";
}

class StoredRecipeSourcesTest : public ArchiveStoreFixture {
 protected:
  void write_recipe(const fs::path& folder, const std::string& id, const std::string& recipe) {
    fs::create_directories(folder);
    write_bytes(folder / (id + ".json"),
                R"({"recipe":)" + recipe + R"(,"revision":2,"updatedAt":"2026-03-01T00:00:00.000Z"})");
  }

  Result<RemovalReferences, std::string> check(const bdl_store::ArtifactCopy& removed) {
    auto rows = bdl_store::list_library_copies(*store_);
    EXPECT_TRUE(rows.has_value());
    copies_ = rows ? *rows : std::vector<bdl_store::LibraryCopyRow>{};
    std::vector<PlannedFile> planned;
    for (const auto& row : copies_) {
      if (row.copy.copy_id() != removed.copy_id) continue;
      planned.push_back(PlannedFile{std::string(row.copy.copy_id()), std::string(row.copy.warehouse_item_id()),
                                    std::string(row.copy.relative_path()), "original", std::string(row.copy.artifact_sha256()),
                                    row.size_bytes, "present", false, std::string(row.copy.stored_path()), {},
                                    {std::string(row.copy.copy_id())}});
    }
    RemovalReferenceSources sources;
    sources.job_store_recipes = job_store_;
    sources.kelm_recipes = kelm_;
    return check_removal_references(root_, copies_, planned, sources);
  }

  std::shared_ptr<RecipeDocumentSource> job_store_ = std::make_shared<StoredRecipeDocumentSource>(
      orchestrator::RecipeDocumentStore{dir_ / "jobs" / "recipes", {}});
  std::shared_ptr<RecipeDocumentSource> kelm_ =
      std::make_shared<StoredRecipeDocumentSource>(orchestrator::RecipeDocumentStore{dir_ / "recipes-v04", {}});
  std::vector<bdl_store::LibraryCopyRow> copies_;
};

TEST_F(StoredRecipeSourcesTest, JobStoreRecipeUsingTheEntryIsAReference) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  const auto a = record_copy("a.zip");
  write_recipe(dir_ / "jobs" / "recipes", "uses-it",
               R"({"formatVersion":"0.3","assets":[{"sourceRef":{"warehouseItemId":")" + item_id_ + R"("}}]})");
  write_recipe(dir_ / "jobs" / "recipes", "other",
               R"({"formatVersion":"0.3","assets":[{"sourceRef":{"warehouseItemId":"whi-elsewhere"}}]})");

  auto references = check(a);
  ASSERT_TRUE(references.has_value()) << references.error();
  ASSERT_EQ(references->references.size(), 1u);
  const json::Value& reference = references->references[0];
  EXPECT_EQ(json::to_compact_string(*reference.get("kind")), R"("recipe")");
  EXPECT_EQ(json::to_compact_string(*reference.get("id")), R"("uses-it")");
  EXPECT_EQ(json::to_compact_string(*reference.get("revision")), "2");
  EXPECT_TRUE(reference.get("missingAfterRemoval")->as_bool());
}

TEST_F(StoredRecipeSourcesTest, KelmRecipeHoldingTheContentIsAReference) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  const auto a = record_copy("a.zip");
  const std::string sha = content_hash("alpha").substr(7);
  write_recipe(dir_ / "recipes-v04", "line-1", testing::kelm_recipe_text("line-1", sha));
  write_recipe(dir_ / "recipes-v04", "line-2", testing::kelm_recipe_text("line-2", std::string(64, 'e')));

  auto references = check(a);
  ASSERT_TRUE(references.has_value()) << references.error();
  ASSERT_EQ(references->references.size(), 1u);
  EXPECT_EQ(json::to_compact_string(references->references[0]),
            R"({"kind":"recipe","id":"line-1","title":"Line","revision":2,"copyIds":[")" + a.copy_id +
                R"("],"missingAfterRemoval":true})");
}

TEST_F(StoredRecipeSourcesTest, UnreadableRecipesFailTheCheck) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  const auto a = record_copy("a.zip");
  const std::string sha = content_hash("alpha").substr(7);
  struct Case {
    std::string name;
    fs::path folder;
    std::string file;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"broken job-store document", dir_ / "jobs" / "recipes", "bad.json", "{"},
      {"job-store recipe of another format", dir_ / "jobs" / "recipes", "old.json",
       R"({"recipe":{"formatVersion":"0.2"},"revision":1,"updatedAt":"t"})"},
      {"file name that is no recipe id", dir_ / "recipes-v04", "bad id.json", "{}"},
      {"Kelm document that is no recipe", dir_ / "recipes-v04", "kelm.json", R"({"recipe":{},"revision":1,"updatedAt":"t"})"},
      {"Kelm recipe naming another id", dir_ / "recipes-v04", "kelm.json", stored(testing::kelm_recipe_text("other", sha))},
      {"Kelm recipe whose header is refused", dir_ / "recipes-v04", "kelm.json",
       stored(testing::kelm_recipe_text("kelm", sha, "0.7"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    write_bytes(c.folder / c.file, c.bytes);
    auto references = check(a);
    ASSERT_FALSE(references.has_value());
    EXPECT_EQ(references.error(), "reference_read_failed");
    fs::remove(c.folder / c.file);
  }
  EXPECT_TRUE(check(a).has_value());
}

}  // namespace
}  // namespace telvo::acquisition::test
