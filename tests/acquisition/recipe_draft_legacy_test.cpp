// Legacy draft census and migration over a folder of stored recipe documents, and the materials
// of a draft's selections from the library database.
#include "acquisition/recipe_drafts/recipe_draft_legacy.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_test_support.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "support/fake_clock.hpp"

namespace telvo::acquisition {
namespace {

json::Value params(std::string_view text) { return json::parse_json_value_text(text).value(); }

std::string text_of(const json::Value& value) {
  std::string out;
  json::write_json_value(value, out);
  return out;
}

std::string stored_draft(const std::string& id, const std::string& kind = "selection_draft") {
  return R"({"recipe":{"schemaVersion":"0.1","kind":")" + kind + R"(","draftId":")" + id +
         R"(","title":"Old )" + id + R"(","createdAt":"2025-01-01T00:00:00.000Z","selections":[]},)"
         R"("revision":7,"updatedAt":"2025-01-02T00:00:00.000Z"})";
}

class LegacyDrafts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(recipes);
    write("a.json", stored_draft("recipe-draft-a"));
    write("b.json", stored_draft("recipe-draft-b"));
    write("c.json", R"({"recipe":{"steps":[]},"revision":1,"updatedAt":"t"})");  // a real recipe
    write("d.json", "{\"recipe\":");
    write("e.json", stored_draft("recipe-draft-e", "other_kind"));
    write("notes.txt", "ignored");
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(recipes / name) << text;
  }

  telvo::testing::TempDir dir;
  std::filesystem::path recipes = dir.path() / "recipes";
  std::shared_ptr<RecipeDraftStore> drafts =
      new_recipe_draft_store(dir.path() / "drafts", std::make_shared<telvo::testing::FakeClock>());
  const json::Value schema = params(R"({"schemaVersion":"0.1"})");
};

TEST_F(LegacyDrafts, CensusFindsDraftsAndUnreadableFiles) {
  ASSERT_TRUE(drafts->save("recipe-draft-b", "New b", 0, {}).has_value());
  auto census = handle_recipe_draft_legacy_census(*drafts, recipes, schema);
  ASSERT_TRUE(census.has_value());
  EXPECT_EQ(text_of(*census),
            R"({"schemaVersion":"0.1","drafts":[)"
            R"({"fileName":"a.json","draftId":"recipe-draft-a","title":"Old recipe-draft-a","inDraftStore":false},)"
            R"({"fileName":"b.json","draftId":"recipe-draft-b","title":"Old recipe-draft-b","inDraftStore":true}],)"
            R"("problems":[{"fileName":"d.json","reason":"unparseable_document"}]})");

  struct Case {
    std::optional<std::filesystem::path> folder;
    std::string params;
    DraftFailure failure;
  };
  const Case cases[] = {
      {std::nullopt, R"({"schemaVersion":"0.1"})", DraftFailure::Unavailable},
      {recipes, R"({"schemaVersion":"0.2"})", DraftFailure::InvalidParams},
      {recipes, R"({"schemaVersion":"0.1","extra":true})", DraftFailure::InvalidParams},
  };
  for (const auto& c : cases) {
    auto census_failure = handle_recipe_draft_legacy_census(*drafts, c.folder, params(c.params));
    ASSERT_FALSE(census_failure.has_value()) << c.params;
    EXPECT_EQ(census_failure.error(), c.failure);
    auto migration = handle_recipe_draft_migrate_legacy(*drafts, c.folder, params(c.params));
    ASSERT_FALSE(migration.has_value()) << c.params;
    EXPECT_EQ(migration.error(), c.failure);
  }
}

TEST_F(LegacyDrafts, MigrationCopiesAbsentDraftsOnlyAndDeletesNothing) {
  ASSERT_TRUE(drafts->save("recipe-draft-b", "New b", 0, {}).has_value());
  auto migrated = handle_recipe_draft_migrate_legacy(*drafts, recipes, schema);
  ASSERT_TRUE(migrated.has_value());
  EXPECT_EQ(text_of(*migrated),
            R"({"schemaVersion":"0.1","migrated":["recipe-draft-a"],)"
            R"("alreadyPresent":["recipe-draft-b"],)"
            R"("problems":[{"fileName":"d.json","reason":"unparseable_document"}]})");
  auto a = drafts->load("recipe-draft-a");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->draft.title, "Old recipe-draft-a");
  EXPECT_EQ((*a)->draft.created_at, "2025-01-01T00:00:00.000Z");
  EXPECT_EQ((*drafts->load("recipe-draft-b"))->draft.title, "New b");
  EXPECT_TRUE(std::filesystem::exists(recipes / "a.json"));

  auto again = handle_recipe_draft_migrate_legacy(*drafts, recipes, schema);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(text_of(*again->as_object().find("migrated")), "[]");
}

class DraftMaterials : public bdl_store::test::WarehouseTest {};

TEST_F(DraftMaterials, SelectionsCarryTheirStoredCopies) {
  telvo::testing::TempDir drafts_dir;
  auto drafts = new_recipe_draft_store(drafts_dir.path(), std::make_shared<telvo::testing::FakeClock>());
  const std::string product = add_product("42");
  const std::string cloud_item = add_item("Cloud");
  add_artifact('a');
  add_copy(cloud_item, 'a', "hat.zip");
  bdl_store::test::ok(bdl_store::insert_artifact_mapping(store(), bdl_store::test::sha('a'), product,
                                                         std::nullopt, std::nullopt, "t"));
  const std::string local_item = add_item("Local");
  add_artifact('b');
  add_artifact('c');
  add_copy(local_item, 'b', "b.unitypackage");
  add_copy(local_item, 'c', "c.unitypackage");

  std::vector<DraftSelection> selections = {
      {product, "Hat", "cloud", std::nullopt, std::nullopt, std::nullopt},
      {bdl_store::test::sha('c'), "C", "local", std::nullopt, std::nullopt, local_item},
      {"booth:7", "Unmapped", "cloud", std::nullopt, std::nullopt, std::nullopt},
  };
  ASSERT_TRUE(drafts->save("recipe-draft-line", "Line", 0, selections).has_value());
  auto materials = handle_recipe_draft_materials_for_line(
      store(), *drafts, params(R"({"schemaVersion":"0.1","draftId":"recipe-draft-line"})"));
  ASSERT_TRUE(materials.has_value());
  const auto& list = materials->as_object().find("materials")->as_array();
  ASSERT_EQ(list.size(), 3u);
  auto paths = [&](std::size_t i) {
    std::vector<std::string> out;
    for (const auto& copy : list[i].as_object().find("copies")->as_array()) {
      out.push_back(copy.as_object().find("relativePath")->as_string());
    }
    return out;
  };
  EXPECT_EQ(paths(0), std::vector<std::string>{"hat.zip"});
  EXPECT_EQ(paths(1), std::vector<std::string>{"c.unitypackage"});
  EXPECT_TRUE(paths(2).empty());

  auto missing = handle_recipe_draft_materials_for_line(
      store(), *drafts, params(R"({"schemaVersion":"0.1","draftId":"recipe-draft-none"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), DraftFailure::DraftNotFound);
}

}  // namespace
}  // namespace telvo::acquisition
