// Reading and listing stored recipe documents in a real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "orchestrator/recipe_document_store.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator::test {
namespace {

namespace fs = std::filesystem;

class RecipeDocumentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.directory = dir_ / "recipes"; }

  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories(store_.directory);
    std::ofstream(store_.directory / name, std::ios::binary) << bytes;
  }
  void write_document(const std::string& id, const std::string& recipe, std::uint64_t revision,
                      const std::string& updated_at) {
    write(id + ".json", "{\n  \"recipe\": " + recipe + ",\n  \"revision\": " + std::to_string(revision) +
                            ",\n  \"updatedAt\": \"" + updated_at + "\"\n}");
  }
  std::string error_text(const RecipeStoreError& error) { return display_recipe_store_error(error); }

  telvo::testing::TempDir dir_;
  RecipeDocumentStore store_;
};

TEST_F(RecipeDocumentStoreTest, ReadsOneDocument) {
  auto missing = read_stored_recipe_document(store_, "nothing");  // the folder does not exist either
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  write_document("r-1", R"({"title":"Dress","extra":[1,2]})", 3, "2026-03-01T00:00:00.000Z");
  auto read = read_stored_recipe_document(store_, "r-1");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->revision, 3u);
  EXPECT_EQ((*read)->updated_at, "2026-03-01T00:00:00.000Z");
  ASSERT_TRUE((*read)->recipe.is_object());
  EXPECT_NE((*read)->recipe.get("extra"), nullptr);

  // Other members are ignored; trailing white space is fine.
  write("r-2.json", R"({"recipe":null,"revision":1,"updatedAt":"t","note":"x"}   )");
  EXPECT_TRUE(read_stored_recipe_document(store_, "r-2").has_value());
}

TEST_F(RecipeDocumentStoreTest, RefusesBadIdsAndBadFiles) {
  const std::vector<std::string> bad_ids = {"", std::string(129, 'a'), "a b", "a.b", "a/b", "ä", ".."};
  for (const auto& id : bad_ids) {
    SCOPED_TRACE(id);
    auto read = read_stored_recipe_document(store_, id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(error_text(read.error()), "invalid recipe id");
  }
  EXPECT_TRUE(is_valid_recipe_id(std::string(128, 'Z')));
  EXPECT_TRUE(is_valid_recipe_id("A_b-9"));

  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> bad_files = {
      {"missing member", R"({"recipe":{},"revision":1})"},
      {"wrong type", R"({"recipe":{},"revision":"1","updatedAt":"t"})"},
      {"negative revision", R"({"recipe":{},"revision":-1,"updatedAt":"t"})"},
      {"text after the value", R"({"recipe":{},"revision":1,"updatedAt":"t"} x)"},
      {"not UTF-8", "{\"recipe\":\"\xff\",\"revision\":1,\"updatedAt\":\"t\"}"},
      {"not JSON", "recipe"},
  };
  for (const auto& c : bad_files) {
    SCOPED_TRACE(c.name);
    write("bad.json", c.bytes);
    auto read = read_stored_recipe_document(store_, "bad");
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(std::holds_alternative<RecipeStoreError::StorageFailure>(read.error().kind));
    EXPECT_TRUE(error_text(read.error()).starts_with("recipe store io: ")) << error_text(read.error());
  }

  // A folder where the file should be is a storage failure, not a missing document.
  fs::create_directories(store_.directory / "dir.json");
  auto folder = read_stored_recipe_document(store_, "dir");
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(std::holds_alternative<RecipeStoreError::StorageFailure>(folder.error().kind));
}

TEST_F(RecipeDocumentStoreTest, ListsNewestFirst) {
  auto empty = list_stored_recipe_documents(store_);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  write_document("old", R"({"title":"Old"})", 1, "2026-01-01T00:00:00.000Z");
  write_document("new", R"({"title":"New"})", 4, "2026-03-01T00:00:00.000Z");
  write_document("array", "[1]", 2, "2026-02-01T00:00:00.000Z");
  write_document("numbered", R"({"title":7})", 1, "2026-02-01T00:00:00.000Z");
  write("x.JSON", "not listed");
  write(".x.tmp", "not listed");
  write(".hidden.json", "not listed");
  write("notes.txt", "not listed");
  auto listed = list_stored_recipe_documents(store_);
  ASSERT_TRUE(listed.has_value()) << error_text(listed.error());
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0], (StoredRecipeSummary{"new", "New", "2026-03-01T00:00:00.000Z", 4}));
  EXPECT_EQ((*listed)[3], (StoredRecipeSummary{"old", "Old", "2026-01-01T00:00:00.000Z", 1}));
  // Equal times keep the folder's order; neither has a text title.
  EXPECT_EQ((*listed)[1].title, "");
  EXPECT_EQ((*listed)[2].title, "");
  EXPECT_EQ((*listed)[1].updated_at, (*listed)[2].updated_at);
}

TEST_F(RecipeDocumentStoreTest, OneBadEntryFailsTheListing) {
  write_document("good", "{}", 1, "t");
  write("bad id.json", "{}");
  auto listed = list_stored_recipe_documents(store_);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(error_text(listed.error()), "invalid recipe id");

  fs::remove(store_.directory / "bad id.json");
  write("broken.json", "{");
  listed = list_stored_recipe_documents(store_);
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(std::holds_alternative<RecipeStoreError::StorageFailure>(listed.error().kind));

  fs::remove(store_.directory / "broken.json");
  write(".json", "{}");  // an empty id
  listed = list_stored_recipe_documents(store_);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(error_text(listed.error()), "invalid recipe id");
}

}  // namespace
}  // namespace telvo::orchestrator::test
