// The saved recipes of the Kelm production store on a temporary store folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "support/kelm_recipe_fixture.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace saved_recipe_store_test {

std::string detail(const core::AppErrorV1& e) { return kelm_error_detail(e); }

class SavedRecipes : public ::testing::Test {
 protected:
  telvo::testing::TempDir dir;
  int tick = 0;
  SavedRecipeStore store{dir.path(), [this] { return "2026-01-0" + std::to_string(++tick) + "T00:00:00.000Z"; }};

  json::Value recipe_value(const std::string& id) {
    return *json::parse_json_value_text(telvo::testing::kelm_recipe_text(id, std::string(64, 'a')));
  }
  StoredRecipeDocument save(const std::string& id, const json::Value& value, std::uint64_t expected = 0) {
    return *save_stored_recipe_document(saved_recipe_documents(store), id, value, expected);
  }
  ProductionRecipe recipe_of(const StoredRecipeDocument& document) {
    return *json::from_value<ProductionRecipe>(document.recipe);
  }
  void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST_F(SavedRecipes, ListsNewestFirstWithDetailsForValidRecipesOnly) {
  EXPECT_TRUE(list_saved_recipes(store)->empty());
  save("r-a", recipe_value("r-a"));
  json::Value invalid = recipe_value("r-b");
  invalid.as_object().set("editorVersion", json::Value("2020.1"));
  save("r-b", invalid);
  json::Value blank = recipe_value("r-c");
  blank.as_object().set("title", json::Value("   "));
  save("r-c", blank);
  // Left out: an upper-case extension, an underscore in the stem, revision 0.
  write(dir / "recipes-v04" / "r-d.JSON", "{}");
  save("r_e", recipe_value("r-e"));
  write(dir / "recipes-v04" / "r-f.json",
        R"({"recipe":{"title":"x"},"revision":0,"updatedAt":"2026-02-01T00:00:00.000Z"})");

  const auto list = list_saved_recipes(store);
  ASSERT_TRUE(list.has_value()) << detail(list.error());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].recipe_id, "r-c");
  EXPECT_EQ((*list)[0].title, "r-c");
  EXPECT_EQ((*list)[1].recipe_id, "r-b");
  EXPECT_EQ((*list)[1].title, "Line");
  EXPECT_FALSE((*list)[1].details.has_value());
  EXPECT_EQ((*list)[2].recipe_id, "r-a");
  ASSERT_TRUE((*list)[2].details.has_value());
  EXPECT_EQ((*list)[2].details->avatar_name, "Avatar.unitypackage");
  EXPECT_EQ((*list)[2].details->material_count, 2u);
}

TEST_F(SavedRecipes, LoadChecks) {
  save("r-a", recipe_value("r-a"));
  save("r-b", recipe_value("other"));
  EXPECT_TRUE(load_saved_recipe(store, "r-a").has_value());
  EXPECT_EQ(detail(load_saved_recipe(store, "r-missing").error()), "The saved Recipe is no longer available.");
  EXPECT_EQ(detail(load_saved_recipe(store, "r-b").error()), "Recipe identity changed.");
  // A malformed id is the caller's parameter, not a failing store.
  EXPECT_EQ(load_saved_recipe(store, "bad id").error().code, "telvo.kelm_production.params_invalid");
  EXPECT_EQ(detail(load_saved_recipe(store, "bad id").error()), "Invalid Recipe identity.");
  EXPECT_FALSE(read_recipe_image(store, "r-a")->has_value());
}

TEST_F(SavedRecipes, RenameKeepsUnknownMembersAndSettlesTheOrigin) {
  json::Value value = recipe_value("r-a");
  const auto first = save("r-a", value);
  RecipeOrigin origin;
  origin.recipe_digest = *compute_recipe_digest(recipe_of(first));
  ASSERT_TRUE(write_recipe_origin(store, "r-a", origin).has_value());

  // An unknown member is kept by the rename, which reads the typed recipe from a copy only.
  json::Value with_extra = first.recipe;
  with_extra.as_object().set("note", json::Value("kept"));
  write(dir / "recipes-v04" / "r-a.json",
        json::to_pretty_string(core::cant_fail(json::to_value(StoredRecipeDocument{with_extra, 1, first.updated_at}), "a record of plain members always writes")));
  const auto renamed = rename_saved_recipe(store, "r-a", 1, "New title");
  // The strict recipe reader refuses the unknown member, so the recipe is not valid any more.
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().code, "telvo.kelm_production.store_failed");

  write(dir / "recipes-v04" / "r-a.json",
        json::to_pretty_string(core::cant_fail(json::to_value(StoredRecipeDocument{first.recipe, 1, first.updated_at}), "a record of plain members always writes")));
  const auto done = rename_saved_recipe(store, "r-a", 1, "New title");
  ASSERT_TRUE(done.has_value()) << detail(done.error());
  EXPECT_EQ(done->revision, 2u);
  EXPECT_EQ(done->recipe.get("title")->as_string(), "New title");
  const auto file = read_recipe_origin_file(store, "r-a");
  ASSERT_TRUE(file->parsed.has_value());
  EXPECT_EQ(file->parsed->recipe_digest, *compute_recipe_digest(recipe_of(*done)));
  EXPECT_FALSE(file->parsed->pending_rename_digest.has_value());

  struct Case { std::uint64_t revision; std::string title; const char* code; };
  const Case refusals[] = {
      {1, "T", "telvo.kelm_production.recipe_revision_conflict"},
      {0, "T", "telvo.kelm_production.params_invalid"},
      {kMaxRecipeRevision + 1, "T", "telvo.kelm_production.params_invalid"},
      {2, "  ", "telvo.kelm_production.recipe_invalid"},
  };
  for (const Case& c : refusals) {
    const auto refused = rename_saved_recipe(store, "r-a", c.revision, c.title);
    ASSERT_FALSE(refused.has_value()) << c.revision;
    EXPECT_EQ(refused.error().code, c.code) << c.revision;
  }
  EXPECT_EQ(rename_saved_recipe(store, "r-a", 1, "T").error().params->at("currentRevision").as_number(), 2.0);
  EXPECT_EQ(rename_saved_recipe(store, "r-gone", 1, "T").error().params->at("currentRevision").as_number(), 0.0);
}

TEST_F(SavedRecipes, PreparedRenameAcceptsEitherDigest) {
  const auto first = save("r-a", recipe_value("r-a"));
  const ProductionRecipe old_recipe = recipe_of(first);
  ProductionRecipe new_recipe = old_recipe;
  new_recipe.title = "Other";
  RecipeOrigin origin;
  origin.recipe_digest = *compute_recipe_digest(old_recipe);
  ASSERT_TRUE(write_recipe_origin(store, "r-a", origin).has_value());
  ASSERT_TRUE(prepare_origin_rename(store, old_recipe, new_recipe).has_value());
  auto pending = read_recipe_origin_file(store, "r-a")->parsed;
  EXPECT_EQ(pending->pending_rename_digest, *compute_recipe_digest(new_recipe));
  // The save failed: the renaming origin is left, and the next rename still finds its digest.
  ASSERT_TRUE(rename_saved_recipe(store, "r-a", 1, "Third").has_value());
  const auto settled = read_recipe_origin_file(store, "r-a")->parsed;
  EXPECT_FALSE(settled->pending_rename_digest.has_value());
  ProductionRecipe third = old_recipe;
  third.title = "Third";
  EXPECT_EQ(settled->recipe_digest, *compute_recipe_digest(third));
}

TEST_F(SavedRecipes, DeleteRefusalsAndOrder) {
  save("r-a", recipe_value("r-a"));
  write(dir / "recipe-stills" / "r-a.png", "png");
  write(dir / "runs" / "n3-1.json", "{}");
  write(dir / "runs" / "notes.txt", "skipped");
  std::optional<std::string> line_recipe = "r-a";
  bool readable = true;
  const LineLoader loader = [&](std::string_view) -> Result<ProductionRun, core::AppErrorV1> {
    if (!readable) return unexpected(build_kelm_production_error(kelm_codes::store_failed, "bad"));
    ProductionRun run;
    run.recipe_id = line_recipe;
    return run;
  };
  EXPECT_EQ(delete_saved_recipe(store, loader, "r-a", 1).error().code, "telvo.kelm_production.recipe_in_use");
  readable = false;
  EXPECT_EQ(delete_saved_recipe(store, loader, "r-a", 1).error().code,
            "telvo.kelm_production.recipe_references_unreadable");
  readable = true;
  line_recipe.reset();
  EXPECT_EQ(delete_saved_recipe(store, loader, "r-a", 2).error().code,
            "telvo.kelm_production.recipe_revision_conflict");
  EXPECT_TRUE(std::filesystem::exists(dir / "recipe-stills" / "r-a.png"));
  ASSERT_TRUE(delete_saved_recipe(store, loader, "r-a", 1).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "recipe-stills" / "r-a.png"));
  EXPECT_EQ(detail(load_saved_recipe(store, "r-a").error()), "The saved Recipe is no longer available.");
}

TEST_F(SavedRecipes, StillOfTheFirstFrontPreview) {
  save("r-a", recipe_value("r-a"));
  ProductionRun run;
  run.run_id = "n3-1";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "body";
  write(make_still_image_path(dir.path(), "n3-1", ".telvo/previews/a/front.png"), png);
  run.result = *json::parse_json_value_text(R"({"facts":{"previews":[
      {"view":"side","path":".telvo/previews/a/side.png"},
      {"view":"front","path":".telvo/previews/a/front.png"}]}})");
  write_recipe_stills(store, run, "r-a");
  EXPECT_EQ(**read_recipe_image(store, "r-a"), png);

  // A first front preview outside the previews folder gives no still, even with a later good one.
  save("r-b", recipe_value("r-b"));
  run.result = *json::parse_json_value_text(R"({"facts":{"previews":[
      {"view":"front","path":"Assets/front.png"},
      {"view":"front","path":".telvo/previews/a/front.png"}]}})");
  write_recipe_stills(store, run, "r-b");
  EXPECT_FALSE(read_recipe_image(store, "r-b")->has_value());
}

}  // namespace saved_recipe_store_test
}  // namespace telvo::orchestrator
