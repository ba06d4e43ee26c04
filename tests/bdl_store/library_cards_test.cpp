// Removed library cards and local entries: idempotency by command id, the refusals that leave
// the store unchanged, and the removed sets that readers use.
#include "bdl_store/library_cards.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_rows_support.hpp"

namespace telvo::bdl_store::test {
namespace {

const std::string kFirstDay = "2026-02-01T00:00:00.000Z";
const std::string kSecondDay = "2026-02-02T00:00:00.000Z";

LibraryCardTarget product(const std::string& id) { return {"product", id}; }
LibraryCardTarget entry(const std::string& id) { return {"entry", id}; }

class LibraryCardsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    record(observation("1"));
    record(observation("2"));
    add_item(raw(), "local-1");
    add_item(raw(), "local-2");
    add_item(raw(), "dl-1", "downloaded_material");
  }

  BdlResult<RemoveLibraryCards> remove_cards(const std::string& command_id, std::vector<LibraryCardTarget> targets,
                                             const std::string& now = kFirstDay) {
    return remove_library_cards(store(), {"0.2", std::move(targets)}, command_id, now);
  }

  BdlResult<RemovedLocalEntries> remove_entries(const std::string& command_id, std::vector<std::string> ids,
                                                const std::string& now = kFirstDay) {
    return remove_local_entries(store(), {"0.1", std::move(ids)}, command_id, now);
  }

  // Every removal row and command row, as one text.
  std::string rows() {
    return text("SELECT (SELECT group_concat(kind||':'||target_id||'@'||removed_at, ' ') FROM "
                "(SELECT * FROM removed_library_cards ORDER BY kind, target_id))||' | '||"
                "(SELECT count(*) FROM removed_library_card_commands)||' | '||"
                "COALESCE((SELECT group_concat(warehouse_item_id||'@'||removed_at, ' ') FROM "
                "(SELECT * FROM removed_local_entries ORDER BY 1)),'-')||' | '||"
                "(SELECT count(*) FROM removed_local_entry_commands)");
  }
};

TEST_F(LibraryCardsTest, CardRemovalIsIdempotentByCommandId) {
  const std::vector<LibraryCardTarget> targets = {product("booth:1"), entry("local-1")};
  auto first = remove_cards("cmd-1", targets);
  ASSERT_EQ(outcome(first), "ok");
  EXPECT_EQ(*first, (RemoveLibraryCards{"0.2", targets}));
  EXPECT_EQ(text("SELECT fingerprint = result_json FROM removed_library_card_commands"), "1");
  const std::string after_first = rows();

  struct Case {
    std::string name;
    std::string command_id;
    std::vector<LibraryCardTarget> targets;
    std::string outcome;
    std::string rows;  // empty: unchanged
  };
  const std::vector<Case> cases = {
      {"same id, same payload", "cmd-1", targets, "ok", ""},
      {"same id, reordered targets",
       "cmd-1",
       {entry("local-1"), product("booth:1")},
       "invalid download event: record_conflict",
       ""},
      {"same id, fewer targets", "cmd-1", {product("booth:1")}, "invalid download event: record_conflict", ""},
      {"new id, already removed cards", "cmd-2", targets, "ok",
       "entry:local-1@" + kFirstDay + " product:booth:1@" + kFirstDay + " | 2 | - | 0"},
      {"new id, one more card",
       "cmd-3",
       {product("booth:1"), product("booth:2")},
       "ok",
       "entry:local-1@" + kFirstDay + " product:booth:1@" + kFirstDay + " product:booth:2@" + kSecondDay +
           " | 3 | - | 0"},
      // Answered from the stored result although the cards were removed by later commands.
      {"first id again", "cmd-1", targets, "ok", ""},
  };
  std::string expected_rows = after_first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = remove_cards(c.command_id, c.targets, kSecondDay);
    EXPECT_EQ(outcome(result), c.outcome);
    if (result) {
      EXPECT_EQ(result->targets, c.targets);
    }
    if (!c.rows.empty()) expected_rows = c.rows;
    EXPECT_EQ(rows(), expected_rows);
  }
}

TEST_F(LibraryCardsTest, CardRemovalRefusalsWriteNothing) {
  struct Case {
    std::string name;
    std::string command_id;
    std::vector<LibraryCardTarget> targets;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"second product unknown", "c1", {product("booth:1"), product("booth:3")},
       "invalid download event: card_not_found"},
      {"entry unknown", "c2", {entry("nope")}, "invalid download event: card_not_found"},
      {"duplicate target", "c3", {product("booth:1"), product("booth:1")},
       "invalid download event: invalid_params"},
      {"command id with a space", "c 4", {product("booth:1")}, "invalid download event: invalid_params"},
  };
  const std::string before = rows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(remove_cards(c.command_id, c.targets)), c.outcome);
    EXPECT_EQ(rows(), before);
  }
  // A refused command id stays free for a later valid command.
  EXPECT_EQ(outcome(remove_cards("c1", {product("booth:1")})), "ok");
}

TEST_F(LibraryCardsTest, EntryCardsNameItemsOfAnyKind) {
  EXPECT_EQ(outcome(remove_cards("c1", {entry("dl-1")})), "ok");
  EXPECT_EQ(outcome(remove_entries("c1", {"dl-1"})), "invalid download event: entry_not_local");
}

TEST_F(LibraryCardsTest, LocalEntryRemovalIsIdempotentByCommandId) {
  auto first = remove_entries("cmd 1", {"local-2", "local-1"});  // any non-empty command id
  ASSERT_EQ(outcome(first), "ok");
  EXPECT_EQ(*first, (RemovedLocalEntries{"0.1", {"local-2", "local-1"}}));
  EXPECT_EQ(text("SELECT result_json FROM removed_local_entry_commands"),
            R"({"schemaVersion":"0.1","entryIds":["local-2","local-1"]})");
  EXPECT_EQ(text("SELECT fingerprint = result_json FROM removed_local_entry_commands"), "1");
  const std::string after_first = rows();

  struct Case {
    std::string name;
    std::string command_id;
    std::vector<std::string> ids;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"same id, same payload", "cmd 1", {"local-2", "local-1"}, "ok"},
      {"same id, one more entry", "cmd 1", {"local-2", "local-1", "dl-1"},
       "invalid download event: record_conflict"},
      {"same id, reordered", "cmd 1", {"local-1", "local-2"}, "invalid download event: record_conflict"},
      {"unknown item", "cmd-2", {"local-1", "ghost"}, "unknown warehouse item ghost"},
      {"downloaded item", "cmd-3", {"dl-1"}, "invalid download event: entry_not_local"},
      {"repeated id", "cmd-4", {"local-1", "local-1"}, "invalid download event: invalid_params"},
      {"empty command id", "", {"local-1"}, "invalid download event: invalid_params"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(remove_entries(c.command_id, c.ids, kSecondDay)), c.outcome);
    EXPECT_EQ(rows(), after_first);
  }
  // A new command for removed entries keeps their first removal time.
  EXPECT_EQ(outcome(remove_entries("cmd-5", {"local-1"}, kSecondDay)), "ok");
  EXPECT_EQ(text("SELECT removed_at FROM removed_local_entries WHERE warehouse_item_id='local-1'"), kFirstDay);
}

TEST_F(LibraryCardsTest, ARepeatWithAnUnreadableStoredResultFails) {
  ASSERT_EQ(outcome(remove_cards("c1", {product("booth:1")})), "ok");
  exec_sql(raw(), "UPDATE removed_library_card_commands SET result_json='{'");
  EXPECT_EQ(outcome(remove_cards("c1", {product("booth:1")})),
            "BDL store JSON failed: EOF while parsing an object at line 1 column 1");
}

TEST_F(LibraryCardsTest, RemovedSetsKeepProductsAndEntriesApart) {
  ASSERT_EQ(outcome(remove_cards("c1", {product("booth:1"), entry("local-1"), entry("dl-1")})),
            "ok");
  ASSERT_EQ(outcome(remove_entries("c2", {"local-1", "local-2"})), "ok");
  auto product_ids = list_removed_product_card_ids(store());
  auto entry_ids = list_removed_local_entry_ids(store());
  ASSERT_TRUE(product_ids && entry_ids);
  EXPECT_EQ(*product_ids, (RemovedIdSet{"booth:1"}));
  EXPECT_EQ(*entry_ids, (RemovedIdSet{"local-1", "local-2", "dl-1"}));
}

}  // namespace
}  // namespace telvo::bdl_store::test
