// The outfit-removal bounds every Kelm bridge receipt passes (through the adapter's readers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_value_eq.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/outfit_removal_bounds.hpp"

namespace telvo::orchestrator {
namespace {

std::string inventory(const std::string& fields) {
  return R"({"sourceId":"src-1","avatarGlobalObjectId":"avatar",)" + fields + "}";
}

const std::string kRoots = R"("roots":[{"kind":"outfit","globalObjectId":"o1"},{"kind":"menu","globalObjectId":"m1"}])";
const std::string kObjects =
    R"("objects":[{"globalObjectId":"o1","path":"Outfit","typeName":"UnityEngine.GameObject","manual":false},)"
    R"({"globalObjectId":"m1","path":"","typeName":"UnityEngine.GameObject","manual":false}])";

TEST(OutfitRemovalReceiptTest, InventoryAndAppliedBounds) {
  std::string many_objects = R"("objects":[{"globalObjectId":"o1","path":"","typeName":"UnityEngine.GameObject","manual":false})";
  for (int i = 0; i < 8192; ++i) {
    many_objects += R"(,{"globalObjectId":"x)" + std::to_string(i) + R"(","path":"","typeName":"T","manual":false})";
  }
  many_objects += "]";
  const struct {
    const char* name;
    std::string facts;
    bool accepted;
  } rows[] = {
      {"no reports", R"({"avatarGlobalObjectId":"a"})", true},
      {"null facts", "null", true},
      {"removable inventory", "{\"outfitRemoval\":[" + inventory(kRoots + "," + kObjects + R"(,"blockedReason":"")") + "]}",
       true},
      {"blocked and empty",
       "{\"outfitRemoval\":[" + inventory(R"("roots":[],"objects":[],"blockedReason":"inventory_limit")") + "]}", true},
      {"unknown blocked reason",
       "{\"outfitRemoval\":[" + inventory(R"("roots":[],"objects":[],"blockedReason":"tired")") + "]}", false},
      {"removable without an outfit root",
       "{\"outfitRemoval\":[" + inventory(R"("roots":[],"objects":[],"blockedReason":"")") + "]}", false},
      {"root not a listed game object",
       "{\"outfitRemoval\":[" +
           inventory(R"("roots":[{"kind":"outfit","globalObjectId":"o9"}],)" + kObjects + R"(,"blockedReason":"")") + "]}",
       false},
      {"avatar listed for deletion",
       "{\"outfitRemoval\":[" +
           inventory(kRoots + R"(,"objects":[{"globalObjectId":"o1","path":"","typeName":"UnityEngine.GameObject","manual":false},)"
                              R"({"globalObjectId":"m1","path":"","typeName":"UnityEngine.GameObject","manual":false},)"
                              R"({"globalObjectId":"avatar","path":"","typeName":"T","manual":false}],"blockedReason":"")") +
           "]}",
       false},
      {"8,193 objects", "{\"outfitRemoval\":[" + inventory(R"("roots":[],)" + many_objects + R"(,"blockedReason":"inventory_limit")") + "]}",
       false},
      {"two inventories of one source",
       "{\"outfitRemoval\":[" + inventory(R"("roots":[],"objects":[],"blockedReason":"inventory_limit")") + "," +
           inventory(R"("roots":[],"objects":[],"blockedReason":"inventory_limit")") + "]}",
       false},
      {"one root twice",
       "{\"outfitRemoval\":[" +
           inventory(R"("roots":[{"kind":"outfit","globalObjectId":"o1"},{"kind":"menu","globalObjectId":"o1"}],)" +
                     kObjects + R"(,"blockedReason":"")") +
           "]}",
       false},
      {"not a list", R"({"outfitRemoval":{}})", false},
      {"applied", R"({"outfitRemovalApplied":[{"sourceId":"s","avatarGlobalObjectId":"a","deletedObjectIds":["o1"]}]})", true},
      {"applied twice",
       R"({"outfitRemovalApplied":[{"sourceId":"s","avatarGlobalObjectId":"a","deletedObjectIds":["o1"]},)"
       R"({"sourceId":"t","avatarGlobalObjectId":"a","deletedObjectIds":["o2"]}]})",
       false},
      {"applied nothing", R"({"outfitRemovalApplied":[{"sourceId":"s","avatarGlobalObjectId":"a","deletedObjectIds":[]}]})",
       false},
      {"applied repeats", R"({"outfitRemovalApplied":[{"sourceId":"s","avatarGlobalObjectId":"a","deletedObjectIds":["o","o"]}]})",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto facts = json::parse_json_value_text(row.facts);
    ASSERT_TRUE(facts.has_value());
    auto checked = parse_outfit_removal_receipt(*facts);
    ASSERT_EQ(checked.has_value(), row.accepted);
    json::Value taken = *facts;
    EXPECT_EQ(take_outfit_removal_report(taken).has_value(), row.accepted);
    // Keeping one outfit's inventory still checks every inventory.
    for (const char* keep : {"src-1", "src-2"}) {
      json::Value kept = *facts;
      EXPECT_EQ(take_outfit_removal_inventory(kept, keep).has_value(), row.accepted) << keep;
    }
    if (!row.accepted) {
      EXPECT_EQ(checked.error().code, "telvo.kelm_production.receipt_invalid");
      EXPECT_EQ(kelm_error_detail(checked.error()), "Outfit removal inventory exceeds its contract.");
    }
  }
}

// The check hands back what it read; taking the reports moves them out and leaves the rest.
TEST(OutfitRemovalReceiptTest, TheCheckedReportIsTheReportRead) {
  const std::string text = "{\"avatarGlobalObjectId\":\"avatar\",\"outfitRemoval\":[" +
                           inventory(kRoots + "," + kObjects + R"(,"blockedReason":"")") +
                           R"(],"outfitRemovalApplied":[{"sourceId":"s","avatarGlobalObjectId":"a","deletedObjectIds":["o1"]}]})";
  auto facts = json::parse_json_value_text(text);
  ASSERT_TRUE(facts.has_value());
  auto checked = check_outfit_removal_report(*facts);
  ASSERT_TRUE(checked.has_value());
  ASSERT_TRUE(checked->inventories.has_value());
  ASSERT_EQ(checked->inventories->size(), 1U);
  const OutfitRemoval& read = checked->inventories->front();
  EXPECT_EQ(read.source_id, "src-1");
  EXPECT_EQ(read.roots, (std::vector<OutfitRemovalRoot>{{"outfit", "o1"}, {"menu", "m1"}}));
  ASSERT_EQ(read.objects.size(), 2U);
  EXPECT_EQ(read.objects[1], (OutfitRemovalObject{"m1", "", "UnityEngine.GameObject", false}));
  ASSERT_TRUE(checked->applied.has_value());
  EXPECT_EQ(checked->applied->front().deleted_object_ids, std::vector<std::string>{"o1"});

  json::Value taken = *facts;
  auto moved = take_outfit_removal_report(taken);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->inventories, checked->inventories);
  EXPECT_EQ(moved->applied, checked->applied);
  EXPECT_EQ(taken.get("avatarGlobalObjectId")->as_string(), "avatar");

  json::Value none;
  auto empty = check_outfit_removal_report(none);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->inventories.has_value());
  EXPECT_FALSE(empty->applied.has_value());
}

// Keeping one outfit's inventory hands back exactly the one the whole report holds for it, or an
// empty list, and empties the reports in the facts as taking them all does.
TEST(OutfitRemovalReceiptTest, KeepingOneInventory) {
  std::string second = inventory(kRoots + "," + kObjects + R"(,"blockedReason":"")");
  second.replace(second.find("src-1"), 5, "src-2");
  const std::string text = "{\"avatarGlobalObjectId\":\"avatar\",\"outfitRemoval\":[" +
                           inventory(R"("roots":[],"objects":[],"blockedReason":"inventory_limit")") + "," + second +
                           R"(],"outfitRemovalApplied":[{"sourceId":"s","avatarGlobalObjectId":"a","deletedObjectIds":["o1"]}]})";
  auto facts = json::parse_json_value_text(text);
  ASSERT_TRUE(facts.has_value());
  auto whole = check_outfit_removal_report(*facts);
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->inventories->size(), 2U);

  const struct {
    const char* source;
    std::vector<OutfitRemoval> kept;
  } rows[] = {
      {"src-1", {whole->inventories->at(0)}},
      {"src-2", {whole->inventories->at(1)}},
      {"src-3", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    json::Value taken = *facts;
    auto kept = take_outfit_removal_inventory(taken, row.source);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->inventories, row.kept);
    EXPECT_EQ(kept->applied, whole->applied);
    EXPECT_TRUE(json::json_value_eq(*taken.get("outfitRemoval"), json::Value(json::Array())));
    EXPECT_EQ(taken.get("avatarGlobalObjectId")->as_string(), "avatar");
  }

  json::Value no_inventories = *json::parse_json_value_text(R"({"avatarGlobalObjectId":"avatar"})");
  auto nothing = take_outfit_removal_inventory(no_inventories, "src-1");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->inventories.has_value());
}

}  // namespace
}  // namespace telvo::orchestrator
