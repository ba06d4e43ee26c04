// The catalog enrichment queue: which products it holds, in which order, and the seven-day
// window that each enrichment mark opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/catalog_enrichment.hpp"
#include "bdl_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

const std::string kNow = "2026-03-10T12:00:00.000Z";

class EnrichmentTest : public StoreTest {
 protected:
  // A product of `library` whose page facts are complete unless changed.
  void add(const std::string& native, std::optional<std::string> library,
           const std::function<void(ProductObservation&)>& change = {}) {
    ProductObservation o = observation(native);
    o.source_category = "3D";
    o.shop_name = "Shop";
    o.shop_url = "https://shop";
    o.description = "Text";
    o.source_published_at = "2025-01-01";
    o.library_type = std::move(library);
    if (change) change(o);
    record(o);
  }

  std::vector<std::string> queue(std::uint32_t limit = 60, const std::string& now = kNow) {
    auto ids = list_catalog_enrichment_queue(store(), limit, now);
    EXPECT_TRUE(ids.has_value()) << ids.error().to_string();
    return ids.value_or(std::vector<std::string>{});
  }
};

auto missing_shop = [](ProductObservation& o) { o.shop_name.reset(); };

TEST_F(EnrichmentTest, HoldsOwnedProductsWithMissingFacts) {
  add("1", "bought");                                         // complete
  add("2", "bought", missing_shop);                           // queued
  add("3", "bought", [](auto& o) { o.description = "\n"; });  // not blank
  add("4", "gifts", [](auto& o) { o.shop_name = "   "; });    // blank
  add("5", std::nullopt, missing_shop);                       // no membership
  add(std::string(21, '7'), "bought", missing_shop);          // id too long
  add(std::string(20, '8'), "bought", missing_shop);          // longest id
  add("6", "free_downloads", [](auto& o) {
    o.status = ProductStatus::Missing;
    o.source_category.reset();
  });
  add("9", "bought", missing_shop);
  exec_sql(raw(), "INSERT INTO removed_library_cards VALUES ('product', 'booth:9', 't')");
  add("10", "gifts", [](auto& o) { o.source_published_at = ""; });

  // Bought first, then gifts, then the others; each group by product id.
  EXPECT_EQ(queue(), (std::vector<std::string>{"booth:2", "booth:" + std::string(20, '8'),
                                               "booth:10", "booth:4", "booth:6"}));
  EXPECT_EQ(queue(2), (std::vector<std::string>{"booth:2", "booth:" + std::string(20, '8')}));

  // A product in both libraries sorts with bought.
  add("10", "bought", [](auto& o) { o.source_published_at = ""; });
  EXPECT_EQ(queue(3),
            (std::vector<std::string>{"booth:10", "booth:2", "booth:" + std::string(20, '8')}));
}

TEST_F(EnrichmentTest, AMarkKeepsTheProductOutForSevenDays) {
  add("1", "bought", missing_shop);
  const std::string marked_at = "2026-03-01T00:00:00.000Z";
  auto marked = mark_catalog_enrichment_attempted(store(), "booth:1", marked_at);
  ASSERT_TRUE(marked.has_value());
  EXPECT_TRUE(*marked);
  EXPECT_FALSE(*mark_catalog_enrichment_attempted(store(), "booth:1", marked_at));
  EXPECT_EQ(text("SELECT value FROM bdl_meta WHERE key = 'enrich_attempted_at:booth:1'"),
            marked_at);

  struct Case {
    std::string now;
    bool queued;
  };
  const std::vector<Case> cases = {
      {"2026-03-01T00:00:00.000Z", false},
      {"2026-03-07T23:00:00.000Z", false},  // 6 days 23 hours
      {"2026-03-07T23:59:59.000Z", false},
      {"2026-03-08T00:00:01.000Z", true},   // 7 days and 1 second
      {"2026-02-20T00:00:00.000Z", false},  // a mark later than now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(queue(60, c.now).size(), c.queued ? 1u : 0u);
  }
  EXPECT_TRUE(*mark_catalog_enrichment_attempted(store(), "booth:1", "2026-03-08T00:00:01.000Z"));

  exec_sql(raw(),
           "UPDATE bdl_meta SET value = 'not a time' WHERE key = 'enrich_attempted_at:booth:1'");
  EXPECT_TRUE(queue(60, "2099-01-01T00:00:00.000Z").empty());
  EXPECT_FALSE(*mark_catalog_enrichment_attempted(store(), "booth:1", "2099-01-01T00:00:00.000Z"));
  EXPECT_FALSE(*mark_catalog_enrichment_attempted(store(), "booth:404", kNow));
}

TEST_F(EnrichmentTest, RefusesBadLimitsAndTimes) {
  struct Case {
    std::uint32_t limit;
    std::string now;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {0, kNow, "invalid_limit"},         {61, kNow, "invalid_limit"},
      {61, "yesterday", "invalid_limit"}, {1, "yesterday", "invalid_time"},
      {60, "", "invalid_time"},           {60, "03/10/2026", "invalid_time"},
  };
  for (const Case& c : cases) {
    auto ids = list_catalog_enrichment_queue(store(), c.limit, c.now);
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error(), BdlError::invalid_event(c.reason));
    EXPECT_EQ(ids.error().to_string(), "invalid download event: " + c.reason);
  }
  add("1", "bought", missing_shop);
  auto marked = mark_catalog_enrichment_attempted(store(), "booth:1", "soon");
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error(), BdlError::invalid_event("invalid_time"));
  EXPECT_EQ(text("SELECT count(*) FROM bdl_meta WHERE key LIKE 'enrich%'"), "0");
}

}  // namespace
}  // namespace telvo::bdl_store::test
