// Local entry metadata: reading with and without a metadata row, revisioned updates, repeated
// command ids, and refusals that leave the entry unchanged.
#include "bdl_store/library_entry_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_rows_support.hpp"

namespace telvo::bdl_store::test {
namespace {

const std::string kEditedAt = "2026-02-01T00:00:00.000Z";
const std::string kThumb = "telvo-img://local/" + std::string(64, 'c');

class EntryMetadataTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    record(observation("1"));
    add_item(raw(), "e1", "imported_material", "Original");
    add_item(raw(), "dl", "downloaded_material");
  }

  BdlResult<LibraryEntryMetadata> update(const std::string& command_id, std::uint64_t expected,
                                         const std::string& name,
                                         std::optional<std::string> product = std::nullopt,
                                         std::optional<std::string> thumb = std::nullopt,
                                         const std::string& entry_id = "e1") {
    return update_library_entry_metadata(
        store(), {"0.1", entry_id, expected, name, std::move(product), std::move(thumb)}, command_id, kEditedAt);
  }

  std::string state() {
    return text("SELECT w.display_name||' | '||COALESCE(m.revision,0)||' | '||"
                "COALESCE(m.product_id,'-')||' | '||COALESCE(m.thumbnail_ref,'-') "
                "FROM warehouse_items w "
                "LEFT JOIN library_entry_metadata m USING(warehouse_item_id) "
                "WHERE w.warehouse_item_id='e1'");
  }
};

TEST_F(EntryMetadataTest, AnEntryWithoutMetadataReadsAtRevisionZero) {
  auto read = get_library_entry_metadata(store(), "e1");
  ASSERT_EQ(outcome(read), "ok");
  EXPECT_EQ(*read, (LibraryEntryMetadata{"0.1", "e1", 0, "Original", std::nullopt, std::nullopt}));
  EXPECT_EQ(outcome(list_library_entry_metadata(store())), "ok");
  EXPECT_TRUE(list_library_entry_metadata(store())->empty());

  struct Case {
    std::string id;
    std::string outcome;
  };
  for (const Case& c : std::vector<Case>{{"dl", "invalid download event: entry_not_local"},
                                         {"ghost", "unknown warehouse item ghost"},
                                         {"a b", "invalid download event: invalid_params"}}) {
    EXPECT_EQ(outcome(get_library_entry_metadata(store(), c.id)), c.outcome) << c.id;
  }
}

TEST_F(EntryMetadataTest, UpdatesRaiseTheRevisionAndRepeatsAnswerTheFirstResult) {
  struct Case {
    std::string name;
    std::string command_id;
    std::uint64_t expected;
    std::string display_name;
    std::optional<std::string> product;
    std::optional<std::string> thumb;
    std::string outcome;
    std::string state;  // of entry e1 after the call
  };
  const std::vector<Case> cases = {
      {"first update", "c1", 0, " Named ", "booth:1", kThumb, "ok",
       " Named  | 1 | booth:1 | " + kThumb},
      {"stale revision", "c2", 0, "Other", std::nullopt, std::nullopt,
       "invalid download event: metadata_conflict", " Named  | 1 | booth:1 | " + kThumb},
      {"second update clears product and thumbnail", "c3", 1, "Second", std::nullopt,
       std::nullopt, "ok", "Second | 2 | - | -"},
      {"first command repeated", "c1", 0, " Named ", "booth:1", kThumb, "ok",
       "Second | 2 | - | -"},
      {"first command id, changed name", "c1", 0, "Changed", "booth:1", kThumb,
       "invalid download event: metadata_conflict", "Second | 2 | - | -"},
      {"unknown product", "c4", 2, "Third", "booth:9", std::nullopt,
       "artifact mapping target booth:9 was never observed by the pipeline", "Second | 2 | - | -"},
      {"blank name", "c5", 2, " \xe3\x80\x80", std::nullopt, std::nullopt,
       "invalid download event: invalid_params", "Second | 2 | - | -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = update(c.command_id, c.expected, c.display_name, c.product, c.thumb);
    EXPECT_EQ(outcome(result), c.outcome);
    EXPECT_EQ(state(), c.state);
  }
  EXPECT_EQ(text("SELECT count(*) FROM library_entry_metadata_commands"), "2");

  // The repeat answers the first result, with its old revision.
  auto repeated = update("c1", 0, " Named ", "booth:1", kThumb);
  ASSERT_EQ(outcome(repeated), "ok");
  EXPECT_EQ(*repeated, (LibraryEntryMetadata{"0.1", "e1", 1, " Named ", "booth:1", kThumb}));
  EXPECT_EQ(text("SELECT fingerprint FROM library_entry_metadata_commands WHERE command_id='c1'"),
            R"({"schemaVersion":"0.1","entryId":"e1","expectedRevision":0,"displayName":" Named ",)"
            R"("productId":"booth:1","thumbnailRef":")" +
                kThumb + R"("})");

  auto listed = list_library_entry_metadata(store());
  ASSERT_EQ(outcome(listed), "ok");
  EXPECT_EQ(*listed, (std::vector<LibraryEntryMetadata>{
                         {"0.1", "e1", 2, "Second", std::nullopt, std::nullopt}}));
}

TEST_F(EntryMetadataTest, RefusedEntries) {
  EXPECT_EQ(outcome(update("c1", 0, "N", std::nullopt, std::nullopt, "dl")),
            "invalid download event: entry_not_local");
  EXPECT_EQ(outcome(update("c2", 0, "N", std::nullopt, std::nullopt, "ghost")),
            "unknown warehouse item ghost");
  EXPECT_EQ(text("SELECT display_name FROM warehouse_items WHERE warehouse_item_id='dl'"), "Item");
  EXPECT_EQ(text("SELECT count(*) FROM library_entry_metadata_commands"), "0");
}

TEST_F(EntryMetadataTest, TheRevisionStopsAtTwoToThe53MinusOne) {
  exec_sql(raw(), "INSERT INTO library_entry_metadata VALUES ('e1', 9007199254740990, NULL, NULL, "
                  "'t0')");
  auto last = update("c1", 9007199254740990, "Last");
  ASSERT_EQ(outcome(last), "ok");
  EXPECT_EQ(last->revision, 9007199254740991u);
  EXPECT_EQ(outcome(update("c2", 9007199254740991, "Beyond")), "invalid download event: invalid_params");
  EXPECT_EQ(text("SELECT revision FROM library_entry_metadata"), "9007199254740991");
}

}  // namespace
}  // namespace telvo::bdl_store::test
