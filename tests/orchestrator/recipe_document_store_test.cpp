// Reading and listing stored recipe documents in a real folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "core/json_parse.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "support/power_loss.hpp"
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

TEST_F(RecipeDocumentStoreTest, TheLenientListingLeavesOutOnlyTheBadEntries) {
  write_document("good", R"({"title":"Good"})", 1, "2026-01-01T00:00:00.000Z");
  write("bad id.json", "{}");
  write("broken.json", "{");
  std::vector<std::string> passed_over;
  auto listed = list_readable_recipe_documents(store_, [&](std::string_view name, const RecipeStoreError& error) {
    passed_over.push_back(std::string(name) + ": " + error_text(error));
  });
  ASSERT_TRUE(listed.has_value()) << error_text(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].recipe_id, "good");
  std::sort(passed_over.begin(), passed_over.end());
  ASSERT_EQ(passed_over.size(), 2u);
  EXPECT_EQ(passed_over[0], "bad id.json: invalid recipe id");
  EXPECT_TRUE(passed_over[1].starts_with("broken.json: recipe store io: ")) << passed_over[1];

  // A folder that cannot be listed still fails it.
  fs::remove_all(store_.directory);
  std::ofstream(store_.directory) << "a file where the folder should be";
  EXPECT_FALSE(list_readable_recipe_documents(store_, {}).has_value());
}

TEST_F(RecipeDocumentStoreTest, SavesNoDocumentLongerThanTheBound) {
  store_.clock = [] { return std::string("2026-05-01T00:00:00.000Z"); };
  // The stored text of a recipe holding one text of n bytes is n plus a fixed frame.
  const auto recipe_of = [](std::size_t n) {
    json::Object recipe;
    recipe.insert("blob", json::Value(std::string(n, 'a')));
    return json::Value(std::move(recipe));
  };
  auto small = save_stored_recipe_document(store_, "probe", recipe_of(0), 0);
  ASSERT_TRUE(small.has_value());
  const std::size_t frame = fs::file_size(store_.directory / "probe.json");
  const std::size_t fits = kMaxStoredRecipeDocumentBytes - frame;

  auto at_bound = save_stored_recipe_document(store_, "at", recipe_of(fits), 0);
  ASSERT_TRUE(at_bound.has_value()) << error_text(at_bound.error());
  EXPECT_EQ(fs::file_size(store_.directory / "at.json"), kMaxStoredRecipeDocumentBytes);

  auto over = save_stored_recipe_document(store_, "at", recipe_of(fits + 1), 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(error_text(over.error()), "recipe document of " + std::to_string(kMaxStoredRecipeDocumentBytes + 1) +
                                          " bytes exceeds the limit of " +
                                          std::to_string(kMaxStoredRecipeDocumentBytes) + " bytes");
  auto kept = read_stored_recipe_document(store_, "at");
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_EQ((*kept)->revision, 1u);
  EXPECT_FALSE(fs::exists(store_.directory / ".at.tmp"));
}

TEST_F(RecipeDocumentStoreTest, SavesUnderRevisions) {
  int tick = 0;
  store_.clock = [&tick] { return "2026-05-0" + std::to_string(++tick) + "T00:00:00.000Z"; };
  const json::Value recipe = *json::parse_json_value_text(R"({"title":"Dress","z":1,"a":[true]})");

  auto conflict = save_stored_recipe_document(store_, "r-1", recipe, 3);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(error_text(conflict.error()), "revision conflict: stored revision is 0");
  EXPECT_FALSE(fs::exists(store_.directory));  // refused before the folder is made

  auto first = save_stored_recipe_document(store_, "r-1", recipe, 0);
  ASSERT_TRUE(first.has_value()) << error_text(first.error());
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->updated_at, "2026-05-01T00:00:00.000Z");
  std::string text;
  {  // closed before the next save: on Windows an open reader keeps the file from being replaced
    std::ifstream in(store_.directory / "r-1.json", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(text,
            "{\n  \"recipe\": {\n    \"title\": \"Dress\",\n    \"z\": 1,\n    \"a\": [\n      true\n    ]\n  },\n"
            "  \"revision\": 1,\n  \"updatedAt\": \"2026-05-01T00:00:00.000Z\"\n}");
  EXPECT_FALSE(fs::exists(store_.directory / ".r-1.tmp"));

  auto second = save_stored_recipe_document(store_, "r-1", recipe, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->revision, 2u);

  // A stale revision changes nothing, not even the time.
  auto stale = save_stored_recipe_document(store_, "r-1", json::Value("other"), 1);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(error_text(stale.error()), "revision conflict: stored revision is 2");
  auto stored = read_stored_recipe_document(store_, "r-1");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->revision, 2u);
  EXPECT_EQ((*stored)->updated_at, "2026-05-02T00:00:00.000Z");
  EXPECT_EQ((*stored)->recipe, recipe);

  // A temporary file left by an earlier failed save is reused.
  write(".r-2.tmp", "half written");
  EXPECT_TRUE(save_stored_recipe_document(store_, "r-2", recipe, 0).has_value());
  EXPECT_FALSE(fs::exists(store_.directory / ".r-2.tmp"));

  EXPECT_EQ(error_text(save_stored_recipe_document(store_, "a b", recipe, 0).error()), "invalid recipe id");

  // The largest revision has no next one.
  write_document("max", "{}", 18446744073709551615ULL, "t");
  auto last = save_stored_recipe_document(store_, "max", recipe, 18446744073709551615ULL);
  ASSERT_FALSE(last.has_value());
  EXPECT_TRUE(std::holds_alternative<RecipeStoreError::StorageFailure>(last.error().kind));
}

// A save and a delete answered done hold after a power loss at the answer.
TEST_F(RecipeDocumentStoreTest, SavesAndDeletesSurviveAPowerLoss) {
  store_.clock = [] { return std::string("t"); };
  {
    telvo::testing::PowerLossRecorder recorder(dir_.path());
    ASSERT_TRUE(save_stored_recipe_document(store_, "r-1", json::Value(json::Object()), 0).has_value());
    ASSERT_TRUE(save_stored_recipe_document(store_, "r-2", json::Value(json::Object()), 0).has_value());
    recorder.apply_worst_power_loss();
    auto read = read_stored_recipe_document(store_, "r-1");
    ASSERT_TRUE(read.has_value()) << recorder.log();
    ASSERT_TRUE(read->has_value()) << recorder.log();
  }
  telvo::testing::PowerLossRecorder recorder(dir_.path());
  ASSERT_TRUE(delete_stored_recipe_document(store_, "r-1", 1).has_value());
  recorder.apply_worst_power_loss();
  EXPECT_FALSE(fs::exists(store_.directory / "r-1.json")) << recorder.log();
  EXPECT_TRUE(fs::exists(store_.directory / "r-2.json"));
}

TEST_F(RecipeDocumentStoreTest, DeletesTheExpectedRevision) {
  store_.clock = [] { return std::string("t"); };
  auto none = delete_stored_recipe_document(store_, "r-1", 0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(error_text(none.error()), "revision conflict: stored revision is 0");

  ASSERT_TRUE(save_stored_recipe_document(store_, "r-1", json::Value(json::Object()), 0).has_value());
  auto stale = delete_stored_recipe_document(store_, "r-1", 2);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(error_text(stale.error()), "revision conflict: stored revision is 1");
  EXPECT_TRUE(fs::exists(store_.directory / "r-1.json"));

  ASSERT_TRUE(delete_stored_recipe_document(store_, "r-1", 1).has_value());
  EXPECT_FALSE(fs::exists(store_.directory / "r-1.json"));
  auto again = save_stored_recipe_document(store_, "r-1", json::Value(json::Object()), 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->revision, 1u);

  EXPECT_EQ(error_text(delete_stored_recipe_document(store_, "", 1).error()), "invalid recipe id");
}

}  // namespace
}  // namespace telvo::orchestrator::test
