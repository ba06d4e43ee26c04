// Warehouse items: creation checks and ids, per-item and global modes, the entry listing (order,
// effective modes, whole-listing failure on a corrupt row) and the entry detail with mappings,
// and the reading of several details at once, and the JSON form of the cards.
#include "bdl_store/warehouse_operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/local_artifacts.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using WarehouseItemsTest = WarehouseTest;

TEST_F(WarehouseItemsTest, CreationRefusesBlankNamesAndUnknownKindsAndMakesClockIds) {
  struct Case {
    std::string name;
    std::string kind;
    std::string reason;
  };
  const std::vector<Case> refused = {
      {" \t\n", "imported_material", "warehouse display name"},
      {"\xe3\x80\x80", "imported_material", "warehouse display name"},  // ideographic space
      {"", "Imported_material", "warehouse display name"},              // the name comes first
      {"Name", "Imported_material", "warehouse item kind"},
      {"Name", "", "warehouse item kind"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(err(insert_warehouse_item(store(), c.name, c.kind, "t")),
              BdlError::invalid_event(c.reason))
        << c.name << "/" << c.kind;
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM warehouse_items"), "0");

  const WarehouseItem item = ok(insert_warehouse_item(store(), "  Spaced  ", "downloaded_material",
                                                      "2026-01-01T00:00:00.000Z"));
  EXPECT_EQ(item.warehouse_item_id.rfind("whi-", 0), 0u);
  EXPECT_EQ(item.warehouse_item_id.size(), 20u);
  EXPECT_EQ(item.folder_name, item.warehouse_item_id);
  EXPECT_EQ(text("SELECT display_name || '|' || kind || '|' || COALESCE(artifact_mode, 'NULL') "
                 "FROM warehouse_items"),
            "  Spaced  |downloaded_material|NULL");
}

// Ids made in the same nanosecond (here: from several threads at once) must not repeat.
TEST(WarehouseItems, ClockIdsIncreaseStrictlyAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kIds = 20000;
  std::vector<std::vector<std::uint64_t>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kIds; ++i) made[t].push_back(next_clock_id_nanos().value());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& ids : made) {
    for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST_F(WarehouseItemsTest, ModesAreSetClearedAndReadWithTheGlobalDefault) {
  const std::string item = add_item();
  EXPECT_EQ(err(set_warehouse_item_artifact_mode(store(), "whi-none", ArtifactMode::GenerateVpm)).to_string(),
            "unknown warehouse item whi-none");
  ok(set_warehouse_item_artifact_mode(store(), item, std::nullopt));
  ok(set_warehouse_item_artifact_mode(store(), item, ArtifactMode::GenerateVpm));
  ok(set_warehouse_item_artifact_mode(store(), item, ArtifactMode::GenerateVpm));
  EXPECT_EQ(text("SELECT artifact_mode FROM warehouse_items"), "generate_vpm");

  EXPECT_EQ(ok(read_warehouse_global_default_mode(store())), std::nullopt);
  EXPECT_EQ(ok(set_warehouse_global_default_mode(store(), ArtifactMode::GenerateVpm)),
            ArtifactMode::GenerateVpm);
  ok(set_warehouse_global_default_mode(store(), ArtifactMode::GenerateVpm));
  EXPECT_EQ(text("SELECT COUNT(*) || value FROM bdl_meta "
                 "WHERE key = 'warehouse_global_default_mode'"),
            "1generate_vpm");
  EXPECT_EQ(ok(read_warehouse_global_default_mode(store())), ArtifactMode::GenerateVpm);

  exec_sql(raw(),
           "UPDATE bdl_meta SET value = 'GENERATE_VPM' "
           "WHERE key = 'warehouse_global_default_mode'");
  EXPECT_EQ(err(read_warehouse_global_default_mode(store())),
            BdlError::corrupt_value("artifact mode", "GENERATE_VPM"));
}

TEST_F(WarehouseItemsTest, ListingGroupsCopiesByItemWithEffectiveModes) {
  EXPECT_TRUE(ok(list_warehouse_entries(store(), ArtifactMode::GenerateVpm)).empty());
  const std::string first = add_item("First");
  const std::string second = add_item("Second");
  const std::string empty = add_item("Empty");
  ok(set_warehouse_item_artifact_mode(store(), second, ArtifactMode::UseOriginalUnitypackage));
  add_artifact('a', 5);
  add_artifact('b', 7);
  ok(transition_artifact_inspection_state(store(), sha('b'), InspectionState::Inspected, "t",
                                          std::nullopt));
  ok(transition_artifact_inspection_state(store(), sha('b'), InspectionState::Admitted, "t",
                                          std::nullopt));
  add_copy(first, 'a', "z.zip");
  add_copy(first, 'a', "a.zip");
  add_copy(second, 'b', "pkg", CopyRole::GeneratedVpm);

  const auto cards = ok(list_warehouse_entries(store(), ArtifactMode::GenerateVpm));
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].warehouse_item_id, first);
  EXPECT_EQ(cards[0].artifact_mode, std::nullopt);
  EXPECT_EQ(cards[0].effective_artifact_mode, ArtifactMode::GenerateVpm);
  EXPECT_EQ(cards[0].artifacts,
            (std::vector<WarehouseArtifactRef>{
                {"a.zip", sha('a'), ArtifactState::Pending, 5, CopyRole::Original},
                {"z.zip", sha('a'), ArtifactState::Pending, 5, CopyRole::Original}}));
  EXPECT_EQ(cards[1].artifact_mode, ArtifactMode::UseOriginalUnitypackage);
  EXPECT_EQ(cards[1].effective_artifact_mode, ArtifactMode::UseOriginalUnitypackage);
  EXPECT_EQ(cards[1].artifacts.at(0).state, ArtifactState::Clean);
  EXPECT_EQ(cards[2].warehouse_item_id, empty);
  EXPECT_TRUE(cards[2].artifacts.empty());

  auto value = json::to_value(cards[1]);
  ASSERT_TRUE(value.has_value());
  std::string written;
  json::write_json_value(*value, written);
  EXPECT_EQ(written, "{\"warehouseItemId\":\"" + second + "\",\"folderName\":\"" + second +
                         "\",\"displayName\":\"Second\",\"kind\":\"imported_material\","
                         "\"artifactMode\":\"use_original_unitypackage\","
                         "\"effectiveArtifactMode\":\"use_original_unitypackage\","
                         "\"createdAt\":\"2026-01-01T00:00:00.000Z\",\"artifacts\":[{"
                         "\"relativePath\":\"pkg\",\"artifactSha256\":\"" +
                         sha('b') +
                         "\",\"state\":\"clean\",\"sizeBytes\":7,\"role\":\"generated_vpm\"}]}");
}

TEST(WarehouseItems, OneCorruptRowFailsTheWholeListing) {
  const std::string sick_artifact = "WHERE artifact_sha256 = '" + sha('b') + "'";
  struct Case {
    std::string corrupt_sql;
    BdlError error;
  };
  const std::vector<Case> cases = {
      {"UPDATE artifact_copies SET role = 'Original' WHERE relative_path = 'b'",
       BdlError::corrupt_value("artifact copy role", "Original")},
      {"UPDATE local_artifacts SET size_bytes = -1 " + sick_artifact,
       BdlError::corrupt_value("artifact size", "-1")},
      // a bad state is reported before a bad role in the same row
      {"UPDATE local_artifacts SET inspection_state = 'clean' " + sick_artifact +
           "; UPDATE artifact_copies SET role = 'x' WHERE relative_path = 'b'",
       BdlError::corrupt_value("artifact inspection state", "clean")},
      {"UPDATE warehouse_items SET artifact_mode = 'vpm' WHERE display_name = 'Sick'",
       BdlError::corrupt_value("artifact mode", "vpm")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.corrupt_sql);
    testing::TempDir dir;
    auto opened = open_bdl_store(dir / "bdl.db");
    ASSERT_TRUE(opened.has_value());
    BdlStore& store = **opened;
    const std::string healthy =
        ok(insert_warehouse_item(store, "Healthy", "imported_material", "t")).warehouse_item_id;
    const std::string sick =
        ok(insert_warehouse_item(store, "Sick", "imported_material", "t")).warehouse_item_id;
    ok(ensure_local_artifact(store, {sha('a'), 1, std::nullopt, std::nullopt, "t"}));
    ok(ensure_local_artifact(store, {sha('b'), 1, std::nullopt, std::nullopt, "t"}));
    ok(insert_artifact_copy(store, healthy, sha('a'), "a", "/a", CopyRole::Original, "t"));
    ok(insert_artifact_copy(store, sick, sha('b'), "b", "/b", CopyRole::Original, "t"));
    core::Connection db = open_raw(dir / "bdl.db");
    exec_sql(db, "PRAGMA ignore_check_constraints = ON; " + c.corrupt_sql);
    EXPECT_EQ(err(list_warehouse_entries(store, ArtifactMode::GenerateVpm)), c.error);
  }
}

TEST_F(WarehouseItemsTest, DetailCarriesInspectionFactsAndMappedProducts) {
  EXPECT_EQ(ok(get_warehouse_entry_detail(store(), "whi-none", ArtifactMode::GenerateVpm)),
            std::nullopt);
  const std::string item = add_item();
  const std::string b = add_product("2");
  const std::string a = add_product("1");
  add_artifact('a', 5);
  add_artifact('b', 6);
  ok(transition_artifact_inspection_state(store(), sha('b'), InspectionState::Rejected,
                                          "2026-02-01T00:00:00.000Z", std::string("virus")));
  ok(insert_artifact_mapping(store(), sha('a'), b, std::nullopt, std::nullopt, "t"));
  ok(insert_artifact_mapping(store(), sha('a'), a, std::nullopt, std::nullopt, "t"));
  add_copy(item, 'b', "b.zip");
  add_copy(item, 'a', "a.zip");

  const auto detail = ok(get_warehouse_entry_detail(store(), item, ArtifactMode::GenerateVpm));
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->effective_artifact_mode, ArtifactMode::GenerateVpm);
  ASSERT_EQ(detail->artifacts.size(), 2u);
  const WarehouseArtifactFact& mapped = detail->artifacts[0];
  EXPECT_EQ(mapped.relative_path, "a.zip");
  EXPECT_TRUE(mapped.source_correlated);
  EXPECT_EQ(mapped.mapped_product_ids, (std::vector<std::string>{a, b}));
  EXPECT_EQ(mapped.suggested_file_name, "file.zip");
  const WarehouseArtifactFact& rejected = detail->artifacts[1];
  EXPECT_FALSE(rejected.source_correlated);
  EXPECT_TRUE(rejected.mapped_product_ids.empty());
  EXPECT_EQ(rejected.state, ArtifactState::Quarantined);
  EXPECT_EQ(rejected.rejection_reason, "virus");
  EXPECT_EQ(rejected.inspected_at, "2026-02-01T00:00:00.000Z");
}

TEST_F(WarehouseItemsTest, DetailsOfSeveralEntriesComeInTheOrderGivenAndStopAtACorruptRow) {
  const std::string first = add_item("First");
  const std::string second = add_item("Second");
  const std::string sick = add_item("Sick");
  add_artifact('a');
  add_artifact('b');
  add_copy(first, 'a', "a.zip");
  add_copy(second, 'b', "b.zip", CopyRole::GeneratedVpm);
  add_copy(sick, 'a', "sick.zip");
  ok(set_warehouse_item_artifact_mode(store(), second, ArtifactMode::UseOriginalUnitypackage));

  const std::vector<std::string> ids = {second, "whi-none", first, second};
  const WarehouseEntryDetails read = get_warehouse_entry_details(store(), ids, ArtifactMode::GenerateVpm);
  EXPECT_FALSE(read.failure.has_value());
  ASSERT_EQ(read.details.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(read.details[i], ok(get_warehouse_entry_detail(store(), ids[i], ArtifactMode::GenerateVpm)));
  }
  ASSERT_TRUE(read.details[0].has_value());
  EXPECT_EQ(read.details[0]->effective_artifact_mode, ArtifactMode::UseOriginalUnitypackage);
  EXPECT_FALSE(read.details[1].has_value());
  EXPECT_TRUE(get_warehouse_entry_details(store(), {}, ArtifactMode::GenerateVpm).details.empty());

  // The entries before the corrupt one are kept; the read ends there and leaves no transaction open.
  exec_sql(raw(), "PRAGMA ignore_check_constraints = ON; UPDATE artifact_copies SET role = 'x' "
                  "WHERE relative_path = 'sick.zip'");
  const std::vector<std::string> with_sick = {first, sick, second};
  const WarehouseEntryDetails stopped = get_warehouse_entry_details(store(), with_sick, ArtifactMode::GenerateVpm);
  ASSERT_EQ(stopped.details.size(), 1u);
  EXPECT_EQ(stopped.details[0], read.details[2]);
  EXPECT_EQ(stopped.failure, BdlError::corrupt_value("artifact copy role", "x"));
  ok(set_warehouse_global_default_mode(store(), ArtifactMode::GenerateVpm));
  EXPECT_EQ(text("SELECT value FROM bdl_meta WHERE key = 'warehouse_global_default_mode'"), "generate_vpm");
}

}  // namespace
}  // namespace telvo::bdl_store::test
