// The writes of one library page in one commit: every good item stored as its own observation and
// downloadables would be, a refused item left out without disturbing the others, a failed
// downloadable list rolled back alone, and a store that cannot write failing the page whole.
#include "bdl_store/library_page_writes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/product_observations.hpp"

namespace telvo::bdl_store::test {
namespace {

class LibraryPageWritesTest : public StoreTest {};

TEST_F(LibraryPageWritesTest, GoodItemsStayWhenOthersFail) {
  std::vector<PageItemWrite> items(4);
  items[0].observation = observation("1001");
  items[0].observation.library_type = "bought";
  items[0].downloadables = {{11, "a.zip"}, {12, "b.zip"}};
  items[1].observation = observation("1002");
  items[1].observation.native_product_id = "9999";  // identity does not agree: refused
  items[2].observation = observation("1003");
  items[2].downloadables = {{13, "c.zip"}};
  items[3].observation = observation("1004");
  // Downloadable 14 cannot be stored for this product: its list is rolled back, the product stays.
  exec_sql(raw(),
           "CREATE TRIGGER refuse_14 BEFORE INSERT ON product_downloadables WHEN NEW.downloadable_id = 14 "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  items[3].downloadables = {{15, "e.zip"}, {14, "d.zip"}};

  auto outcomes = record_library_page_items(store(), items, "2026-02-01T00:00:00.000Z", std::string("run-1"),
                                            std::string("bought"));
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().to_string();
  ASSERT_EQ(outcomes->size(), 4u);
  EXPECT_TRUE((*outcomes)[0].observation_stored && (*outcomes)[0].downloadables_stored);
  EXPECT_FALSE((*outcomes)[1].observation_stored);
  EXPECT_TRUE((*outcomes)[2].observation_stored && (*outcomes)[2].downloadables_stored);
  EXPECT_TRUE((*outcomes)[3].observation_stored);
  EXPECT_FALSE((*outcomes)[3].downloadables_stored);
  // A refused item says why; a stored one has nothing to say.
  EXPECT_EQ((*outcomes)[0].refusal, "");
  EXPECT_NE((*outcomes)[1].refusal, "");
  EXPECT_NE((*outcomes)[3].refusal.find("refused"), std::string::npos) << (*outcomes)[3].refusal;

  EXPECT_EQ(text("SELECT group_concat(product_id, ',') FROM (SELECT product_id FROM products ORDER BY 1)"),
            "booth:1001,booth:1003,booth:1004");
  EXPECT_EQ(text("SELECT group_concat(downloadable_id || ':' || product_id || ':' || library_type, ',') FROM "
                 "(SELECT * FROM product_downloadables ORDER BY downloadable_id)"),
            "11:booth:1001:bought,12:booth:1001:bought,13:booth:1003:bought");
  EXPECT_EQ(text("SELECT group_concat(product_id, ',') FROM product_library_memberships"), "booth:1001");
  // One catalog revision per stored observation, as one write each would have made.
  EXPECT_EQ(text("SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'"), "3");
}

TEST_F(LibraryPageWritesTest, AStoreThatCannotWriteFailsThePageWhole) {
  std::vector<PageItemWrite> items(2);
  items[0].observation = observation("1001");
  items[1].observation = observation("1002");
  items[1].downloadables = {{12, "b.zip"}};
  const auto write = [&] {
    return record_library_page_items(store(), items, "2026-02-01T00:00:00.000Z", std::nullopt, std::nullopt);
  };
  const std::string stored = "SELECT count(*) FROM products";

  // The second item's write meets a broken schema (its trigger names a table that is gone): the
  // first item, already written, goes too.
  exec_sql(raw(),
           "CREATE TABLE gone (x); CREATE TRIGGER broken BEFORE INSERT ON product_downloadables "
           "BEGIN INSERT INTO gone VALUES (1); END; DROP TABLE gone");
  auto broken = write();
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(is_store_failure(broken.error())) << broken.error().to_string();
  EXPECT_FALSE(is_store_busy(broken.error()));
  EXPECT_EQ(text(stored), "0");
  exec_sql(raw(), "DROP TRIGGER broken");

  // Another connection holds the database: busy, and nothing is written.
  exec_sql(raw(), "BEGIN EXCLUSIVE");
  auto busy = write();
  exec_sql(raw(), "COMMIT");
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(is_store_busy(busy.error())) << busy.error().to_string();
  EXPECT_EQ(text(stored), "0");

  auto written = write();
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(text(stored), "2");
}

// The page reads and writes the catalog revision once, yet refuses what one write per item
// refused: the observation that would carry it past the largest integer, and those after it.
TEST_F(LibraryPageWritesTest, TheRevisionAtTheLargestIntegerRefusesTheItemsPastIt) {
  exec_sql(raw(), "INSERT INTO bdl_meta VALUES ('catalog_updated_seq', '9223372036854775806')");
  std::vector<PageItemWrite> items(3);
  items[0].observation = observation("1001");
  items[1].observation = observation("1002");
  items[1].downloadables = {{12, "b.zip"}};
  items[2].observation = observation("1003");
  auto outcomes = record_library_page_items(store(), items, "2026-02-01T00:00:00.000Z", std::nullopt, std::nullopt);
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().to_string();
  EXPECT_TRUE((*outcomes)[0].observation_stored);
  const std::string refusal = BdlError::corrupt_value("catalog_updated_seq", "non-integer").to_string();
  for (std::size_t i : {1u, 2u}) {
    EXPECT_FALSE((*outcomes)[i].observation_stored) << i;
    EXPECT_EQ((*outcomes)[i].refusal, refusal) << i;
  }
  EXPECT_EQ(text("SELECT group_concat(product_id, ',') FROM products"), "booth:1001");
  EXPECT_EQ(text("SELECT count(*) FROM product_downloadables"), "0");
  EXPECT_EQ(text("SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'"), "9223372036854775807");
}

// A page of more items than one statement of rows takes (its memberships and downloadables are
// written in statements of many rows) stores what one write per item stores: products new and
// known (whose merged texts are read back), memberships, downloadables and the catalog revision.
TEST_F(LibraryPageWritesTest, ALongPageStoresTheRowsOfOneWritePerItem) {
  const std::string seen_at = "2026-02-01T00:00:00.000Z";
  std::vector<PageItemWrite> items(230);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].observation = observation(std::to_string(2000 + i));
    items[i].observation.observed_at = seen_at;
    items[i].observation.library_type = i % 3 == 0 ? std::optional<std::string>() : std::string("bought");
    if (i % 7 == 0) items[i].observation.title.reset();
    for (std::int64_t d = 0; d < static_cast<std::int64_t>(i % 4); ++d) {
      items[i].downloadables.push_back({static_cast<std::int64_t>(i) * 10 + d, "file " + std::to_string(d)});
    }
  }
  // Items stored before: the page's observation merges with their texts.
  ProductObservation known = observation("2001");
  known.description = "kept";
  ProductObservation untitled = observation("2007");
  untitled.title = "Old title";

  testing::TempDir reference_dir;
  auto reference = open_bdl_store(reference_dir / "bdl" / "bdl.db");
  ASSERT_TRUE(reference.has_value()) << reference.error().to_string();
  for (BdlStore* target : {&store(), reference->get()}) {
    for (const ProductObservation* o : {&known, &untitled}) {
      ASSERT_TRUE(record_product_observation(*target, *o).has_value());
    }
  }
  auto outcomes = record_library_page_items(store(), items, seen_at, std::string("run-1"), std::string("bought"));
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().to_string();
  for (const PageItemOutcome& outcome : *outcomes) {
    EXPECT_TRUE(outcome.observation_stored && outcome.downloadables_stored) << outcome.refusal;
  }
  for (const PageItemWrite& item : items) {
    ASSERT_TRUE(record_product_observation(**reference, item.observation).has_value());
    ASSERT_TRUE(upsert_product_downloadables(**reference, item.observation.product_id, item.downloadables, seen_at,
                                             std::string("run-1"), std::string("bought"))
                    .has_value());
  }

  core::Connection reference_raw = open_raw(reference_dir / "bdl" / "bdl.db");
  for (const std::string sql : {
           "SELECT group_concat(quote(product_id) || quote(title) || quote(description) || "
           "quote(search_text_normalized) || quote(library_type) || quote(observed_at) || quote(missing_fields), '|') "
           "FROM (SELECT * FROM products ORDER BY rowid)",
           "SELECT group_concat(product_id || library_type || first_seen_at || last_seen_at, '|') "
           "FROM (SELECT * FROM product_library_memberships ORDER BY rowid)",
           "SELECT group_concat(downloadable_id || product_id || anchor_text || first_seen_at || last_seen_at || "
           "quote(last_seen_run_id) || quote(library_type), '|') FROM (SELECT * FROM product_downloadables ORDER BY 1)",
           "SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'",
       }) {
    EXPECT_EQ(text(sql), query_text(reference_raw, sql)) << sql;
  }
  EXPECT_EQ(text("SELECT description FROM products WHERE product_id = 'booth:2001'"), "kept");
  EXPECT_EQ(text("SELECT count(*) FROM product_downloadables"), "343");  // 0 to 3 for each item in turn
}

}  // namespace
}  // namespace telvo::bdl_store::test
