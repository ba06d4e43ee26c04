// What the host's removal previews read for references: the recipe selection drafts beside the
// warehouse, the job stores' recipes and the Kelm production store's recipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "acquisition/library_views/removal_commands.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "provider_host/host/host.hpp"
#include "support/temp_dir.hpp"
#include "support/kelm_recipe_fixture.hpp"

namespace telvo::provider_host {
namespace removal_references_wiring_test {

namespace fs = std::filesystem;

constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string stored_document(const std::string& recipe) {
  return R"({"recipe":)" + recipe + R"(,"revision":4,"updatedAt":")" + kAt + R"("})";
}


TEST(RemovalReferencesWiringTest, PreviewFindsDraftsJobRecipesAndKelmRecipes) {
  telvo::testing::TempDir dir;
  const fs::path base = dir.path() / "library";
  const fs::path root = base / "warehouse";
  auto library = bdl_store::open_bdl_store(dir.path() / "bdl.db").value();

  const std::string content = "dress package";
  const std::string sha = core::sha256_content_hash(content);
  ASSERT_TRUE(bdl_store::ensure_local_artifact(*library, {sha, static_cast<std::int64_t>(content.size()), std::nullopt, std::nullopt, kAt}));
  auto item = bdl_store::insert_warehouse_item(*library, "Dress", "imported_material", kAt);
  ASSERT_TRUE(item.has_value());
  write_text(root / item->warehouse_item_id / "Dress.unitypackage", content);
  auto copy = bdl_store::insert_artifact_copy(*library, item->warehouse_item_id, sha, "Dress.unitypackage",
                                              (root / item->warehouse_item_id / "Dress.unitypackage").string(),
                                              bdl_store::CopyRole::Original, kAt);
  ASSERT_TRUE(copy.has_value());

  const fs::path job_recipes = dir.path() / "production" / "recipes";
  write_text(job_recipes / "job-line.json",
             stored_document(R"({"formatVersion":"0.3","title":"Job line","assets":[{"sourceRef":{"warehouseItemId":")" +
                             item->warehouse_item_id + R"("}}]})"));
  write_text(base / "kelm-production" / "recipes-v04" / "kelm-line.json",
             stored_document(testing::kelm_recipe_text("kelm-line", sha.substr(7))));

  HostInputs inputs;
  inputs.task_database = dir.path() / "data" / "tasks.db";
  inputs.bdl_store = library;
  inputs.warehouse = WarehouseSettings{root};
  inputs.job_execution = JobExecutionSettings{};
  inputs.job_execution->folders.recipes = job_recipes;
  auto started = start_host(inputs);
  ASSERT_TRUE(started.has_value());
  ProviderHost& host = *started->host;
  ASSERT_TRUE(host.warehouse && host.warehouse->maintenance && host.warehouse->recipe_drafts);
  EXPECT_EQ(host.warehouse->recipe_drafts->folder(), base / "recipe-selection-drafts");

  // A draft saved through the host's draft store is what the removal checks read.
  acquisition::DraftSelection selection;
  selection.identity = sha;
  selection.display_name = "Dress";
  selection.source = "local";
  ASSERT_TRUE(host.warehouse->recipe_drafts->save("recipe-draft-1", "Outfit ideas", 0, {selection}));

  auto preview = acquisition::handle_library_removal_request(
      acquisition::LibraryRemovalMethod::preview,
      json::parse_json_value_text(R"({"schemaVersion":"0.1","target":{"kind":"entry","id":")" +
                                  item->warehouse_item_id + R"("},"copyIds":[")" + copy->copy_id + R"("]})")
          .value(),
      *host.warehouse->maintenance);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(preview->get("referenceCoverage")->as_string(), "drafts_and_recipes");
  const std::string used = R"(,"copyIds":[")" + copy->copy_id + R"("],"missingAfterRemoval":true})";
  EXPECT_EQ(json::to_compact_string(*preview->get("references")),
            R"([{"kind":"draft","id":"recipe-draft-1","title":"Outfit ideas","revision":1)" + used +
                R"(,{"kind":"recipe","id":"job-line","title":"Job line","revision":4)" + used +
                R"(,{"kind":"recipe","id":"kelm-line","title":"Line","revision":4)" + used + "]");
}

// A stored Kelm recipe that its header check refuses is not read as having no references: the
// preview fails rather than promise that nothing uses the copy.
TEST(RemovalReferencesWiringTest, KelmRecipeFailingItsHeaderCheckFailsThePreview) {
  const std::string content = "dress package";
  const std::string sha = core::sha256_content_hash(content);
  for (const std::string version : {"0.3", "1.0", "0.6"}) {
    SCOPED_TRACE(version);
    telvo::testing::TempDir dir;
    const fs::path base = dir.path() / "library";
    const fs::path root = base / "warehouse";
    auto library = bdl_store::open_bdl_store(dir.path() / "bdl.db").value();
    ASSERT_TRUE(bdl_store::ensure_local_artifact(
        *library, {sha, static_cast<std::int64_t>(content.size()), std::nullopt, std::nullopt, kAt}));
    auto item = bdl_store::insert_warehouse_item(*library, "Dress", "imported_material", kAt);
    ASSERT_TRUE(item.has_value());
    const fs::path stored = root / item->warehouse_item_id / "Dress.unitypackage";
    write_text(stored, content);
    auto copy = bdl_store::insert_artifact_copy(*library, item->warehouse_item_id, sha, "Dress.unitypackage",
                                                stored.string(), bdl_store::CopyRole::Original, kAt);
    ASSERT_TRUE(copy.has_value());
    const fs::path kelm_recipes = base / "kelm-production" / "recipes-v04";
    write_text(kelm_recipes / "kelm-line.json", stored_document(testing::kelm_recipe_text("kelm-line", sha.substr(7))));
    write_text(kelm_recipes / "kelm-odd.json",
               stored_document(testing::kelm_recipe_text("kelm-odd", sha.substr(7), version)));

    HostInputs inputs;
    inputs.task_database = dir.path() / "data" / "tasks.db";
    inputs.bdl_store = library;
    inputs.warehouse = WarehouseSettings{root};
    auto started = start_host(inputs);
    ASSERT_TRUE(started.has_value());
    ProviderHost& host = *started->host;
    ASSERT_TRUE(host.warehouse && host.warehouse->maintenance);
    auto preview = acquisition::handle_library_removal_request(
        acquisition::LibraryRemovalMethod::preview,
        json::parse_json_value_text(R"({"schemaVersion":"0.1","target":{"kind":"entry","id":")" +
                                    item->warehouse_item_id + R"("},"copyIds":[")" + copy->copy_id + R"("]})")
            .value(),
        *host.warehouse->maintenance);
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error(), "reference_read_failed");
  }
}

}  // namespace removal_references_wiring_test
}  // namespace telvo::provider_host
