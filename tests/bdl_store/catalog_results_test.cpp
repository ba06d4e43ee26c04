// Catalog answers and list helpers: numeric downloadable ids, route items, enrichment names and
// the JSON forms of the list and detail results.
#include <gtest/gtest.h>

#include <limits>

#include "bdl_store/catalog_results.hpp"
#include "core/json_write.hpp"

namespace telvo::bdl_store {
namespace {

TEST(CatalogResultsTest, NumericIds) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"4 2", std::nullopt},
      {"4a", std::nullopt},
      {"++4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_signed_decimal_i64(c.text), c.value) << c.text;
  const auto captured = collect_numeric_id_pairs({{"1", "a"}, {"x", "b"}, {"1", "a"}, {"-3", "c"}});
  ASSERT_EQ(captured.size(), 3u);
  EXPECT_EQ(captured[0].downloadable_id, 1);
  EXPECT_EQ(captured[2].downloadable_id, -3);
  EXPECT_EQ(captured[2].anchor_text, "c");
  EXPECT_TRUE(collect_numeric_id_pairs({{"", "a"}}).empty());
}

TEST(CatalogResultsTest, RouteItemsAndEnrichmentNames) {
  const auto items = collect_catalog_route_items({{-5, "a.zip"}, {7, "b.zip"}});
  ASSERT_EQ(items.size(), 2u);
  auto value = json::to_value(items[0]);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_compact_string(*value), R"({"downloadableId":-5,"fileName":"a.zip"})");
  const std::vector<std::string> missing = {"category", "title", "likes"};
  EXPECT_EQ(collect_catalog_enrichment_items(missing), missing);
}

TEST(CatalogResultsTest, EmptyListResult) {
  auto value = json::to_value(CatalogListResult{});
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_compact_string(*value), R"({"total":0,"entries":[]})");
}

}  // namespace
}  // namespace telvo::bdl_store
