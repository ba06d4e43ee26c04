// Row tests, the category facet and the sort orders of the library query, on hand-made rows.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "acquisition/library_views/library_query_filters.hpp"
#include "acquisition/records/library_query_records.hpp"
#include "core/json_parse.hpp"

namespace telvo::acquisition::test {
namespace {

json::Value parse_filter_json(const std::string& text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(LibraryQueryFilters, NaturalComparison) {
  struct Case {
    std::string a, b;
    int expected;
  };
  const std::vector<Case> cases = {
      {"file9", "file10", -1}, {"a007", "a7", 0},   {"", "", 0},        {"", "a", -1},
      {"b", "a", 1},           {"x2y", "x02z", -1}, {"10", "9", 1},     {"a", "ä", -1},
      {"item 2", "item 10", -1}, {"0", "", 1},      {"a0b", "a00b", 0},
      // Shared bytes first: a difference beside a digit run still compares the runs.
      {"x0", "x00", 0},        {"x1a", "x12", -1},  {"x12a", "x12b", -1}, {"x0", "x0y", -1},
      {"a01b", "a1c", -1},     {"v2 beta", "v2 alpha", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(compare_natural(c.a, c.b), c.expected);
    EXPECT_EQ(compare_natural(c.b, c.a), -c.expected);
  }
}

const char* kProductRow = R"({"kind":"product",
  "product":{"productId":"booth:12","title":"Cute Dress","shopName":"Shop A","variantName":"Blue",
             "availabilityStatus":"available","price":{"amount":"500"}},
  "sources":["bought"],"sourceCategory":"3D","storage":{"state":"present","storedCopies":1,
  "presentCopies":1,"missingCopies":0},"operation":{"state":"succeeded_with_warnings"}})";
const char* kCloudRow = R"({"kind":"product",
  "product":{"productId":"booth:13","title":"Hat","availabilityStatus":"unavailable"},
  "sources":["gifts"],"sourceCategory":null,"storage":{"state":"cloud_only","storedCopies":0,
  "presentCopies":0,"missingCopies":0},"operation":{"state":"running"},
  "localEntries":[{"entryId":"e1","displayName":"x"}]})";
const char* kLocalRow = R"({"kind":"local",
  "entry":{"warehouseItemId":"whi-1","displayName":"Pack","folderName":"pack_folder",
           "kind":"imported_material","artifacts":[{"relativePath":"Assets/AbcPack.unitypackage"}]},
  "storage":{"state":"partial","storedCopies":2,"presentCopies":1,"missingCopies":1,
             "unexpandedArchives":2},"sourceCategory":"3D",
  "sourceMatch":{"product":{"productId":"booth:77","title":"Matched","shopName":"Other Shop",
                 "availabilityStatus":"available"},"sources":["bought"]}})";
const char* kBareLocalRow = R"({"kind":"local",
  "entry":{"warehouseItemId":"whi-2","displayName":"Loose","folderName":"loose","kind":"other",
           "artifacts":[]},"storage":{"state":"present","storedCopies":1,"presentCopies":1,
  "missingCopies":0},"sourceCategory":null})";

TEST(LibraryQueryFilters, MainFilterTable) {
  const std::vector<json::Value> rows = {parse_filter_json(kProductRow), parse_filter_json(kCloudRow), parse_filter_json(kLocalRow),
                                         parse_filter_json(kBareLocalRow)};
  const LinkingProducts linking = {"booth:12", "whi-1"};
  const LinkingProducts no_links;
  struct Case {
    std::string name;
    std::string source = "all";
    std::string state = "all";
    std::optional<std::string> availability{};
    std::string text{};
    const LinkingProducts* links = nullptr;
    std::vector<bool> kept;  // product, cloud, local, bare local
  };
  const std::vector<Case> cases = {
      {.name = "everything", .kept = {true, true, true, true}},
      {.name = "imported", .source = "imported", .kept = {false, true, true, false}},
      {.name = "local copies", .source = "local", .kept = {true, false, true, true}},
      {.name = "bought", .source = "bought", .kept = {true, false, true, false}},
      {.name = "gifts", .source = "gifts", .kept = {false, true, false, false}},
      {.name = "downloaded", .state = "downloaded", .kept = {true, false, true, true}},
      {.name = "missing", .state = "missing", .kept = {false, false, true, false}},
      {.name = "cloud only", .state = "cloud_only", .kept = {false, true, false, false}},
      {.name = "in progress", .state = "in_progress", .kept = {false, true, false, false}},
      {.name = "attention", .state = "attention", .kept = {true, false, true, false}},
      {.name = "available", .availability = "available", .kept = {true, false, true, false}},
      {.name = "unavailable", .availability = "unavailable", .kept = {false, true, false, false}},
      {.name = "text in an artifact path, other case", .text = "abc", .kept = {false, false, true, false}},
      {.name = "text in the matched shop", .text = "other shop", .kept = {false, false, true, false}},
      {.name = "text in the variant", .text = "blue", .kept = {true, false, false, false}},
      {.name = "text in a folder name", .text = "loose", .kept = {false, false, false, true}},
      {.name = "text nowhere", .text = "zzz", .kept = {false, false, false, false}},
      {.name = "linked products only", .links = &linking, .kept = {true, false, false, false}},
      {.name = "no linking product", .links = &no_links, .kept = {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> kept;
    for (const auto& row : rows) {
      kept.push_back(row_passes_query_filters(row, c.source, c.state, c.availability, c.text, c.links));
    }
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(LibraryQueryFilters, CategoryFacetAndFilter) {
  json::Array rows = {parse_filter_json(R"({"sourceCategory":"b"})"), parse_filter_json(R"({"sourceCategory":null})"),
                      parse_filter_json(R"({"sourceCategory":"a"})"), parse_filter_json(R"({"sourceCategory":"b"})"),
                      parse_filter_json(R"({"kind":"local"})"), parse_filter_json(R"({"sourceCategory":7})")};
  EXPECT_EQ(string_set_to_json_array(collect_source_categories(rows)), parse_filter_json(R"(["a","b"])"));
  EXPECT_EQ(string_set_to_json_array(collect_source_categories({})), parse_filter_json("[]"));
  std::vector<bool> null_matches;
  std::vector<bool> b_matches;
  for (const auto& row : rows) {
    null_matches.push_back(row_category_matches(row, json::Value(nullptr)));
    b_matches.push_back(row_category_matches(row, json::Value("b")));
  }
  EXPECT_EQ(null_matches, (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_EQ(b_matches, (std::vector<bool>{true, false, false, true, false, false}));
}

json::Value product(const std::string& id, const std::string& title, const std::string& extra = "") {
  return parse_filter_json(R"({"kind":"product","product":{"productId":")" + id + R"(","title":")" + title + "\"" +
               extra + "}}");
}

// A product row's title, a local row's metadata name.
std::vector<std::string> names_after(json::Array rows, const std::string& sort, const AddedAtSortKeys& keys = {}) {
  sort_library_rows(rows, sort, keys);
  std::vector<std::string> names;
  for (const auto& row : rows) {
    const json::Value* product = row.get("product");
    names.push_back(product != nullptr ? product->get("title")->as_string()
                                       : row.get("metadata")->get("displayName")->as_string());
  }
  return names;
}

// A product row's id, "local" for a local row.
std::vector<std::string> ids_after(json::Array rows, const std::string& sort, const AddedAtSortKeys& keys = {}) {
  sort_library_rows(rows, sort, keys);
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    const json::Value* product = row.get("product");
    ids.push_back(product != nullptr ? product->get("productId")->as_string() : "local");
  }
  return ids;
}

TEST(LibraryQueryFilters, SortOrders) {
  const json::Value local = parse_filter_json(
      R"({"kind":"local","entry":{"displayName":"Entry"},"metadata":{"displayName":"Zeta local"},
          "addedAt":"2026-01-02T00:00:00.000Z","sizeBytes":5,"publishedAt":null})");
  struct Case {
    std::string sort;
    json::Array rows;
    std::vector<std::string> expected;
    AddedAtSortKeys keys{};
  };
  const std::vector<Case> cases = {
      {"title_asc", {product("booth:1", "item 10"), product("booth:2", "Item 2")}, {"Item 2", "item 10"}},
      {"title_desc", {product("booth:1", "a"), local, product("booth:2", "B")}, {"Zeta local", "B", "a"}},
      {"price_asc",
       {product("booth:1", "none"), product("booth:2", "thousand", R"(,"price":{"amount":"1000"})"),
        product("booth:3", "five hundred", R"(,"price":{"amount":"500"})")},
       {"five hundred", "thousand", "none"}},
      {"price_desc",
       {product("booth:1", "none"), product("booth:2", "thousand", R"(,"price":{"amount":"1000"})"),
        product("booth:3", "five hundred", R"(,"price":{"amount":"500"})")},
       {"thousand", "five hundred", "none"}},
      // Equal shop names: the larger product number first; no shop goes last.
      {"shop_asc",
       {product("booth:1", "none"), product("booth:5", "small", R"(,"shopName":"Shop")"),
        product("booth:50", "large", R"(,"shopName":"shop")"),
        product("booth:7", "first", R"(,"shopName":"Apple")")},
       {"first", "large", "small", "none"}},
      // Equal added times: the smaller product number first; a local row by its own addedAt.
      {"added_asc",
       {product("booth:9", "nine"), product("booth:3", "three"), product("booth:4", "unknown"), local},
       {"three", "nine", "Zeta local", "unknown"},
       {{"booth:9", 1000}, {"booth:3", 1000}}},
      {"added_desc",
       {product("booth:9", "nine"), product("booth:4", "unknown"), local, product("booth:3", "three")},
       {"Zeta local", "three", "nine", "unknown"},
       {{"booth:9", 1000}, {"booth:3", 2000}}},
      // Equal keys: a product row (number above 0) before a local row.
      {"size_desc",
       {local, product("booth:1", "same", R"(},"sizeBytes":5,"x":{)"), product("booth:2", "big", R"(},"sizeBytes":9,"x":{)"),
        product("booth:3", "none")},
       {"big", "same", "Zeta local", "none"}},
      {"published_desc",
       {product("booth:1", "old", R"(},"publishedAt":"2020-01-01T00:00:00+09:00","x":{)"),
        product("booth:2", "new", R"(},"publishedAt":"2024-01-01T00:00:00Z","x":{)"), product("booth:3", "never")},
       {"new", "old", "never"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sort);
    EXPECT_TRUE(is_library_sort_name(c.sort));
    EXPECT_EQ(names_after(c.rows, c.sort, c.keys), c.expected);
  }
  EXPECT_FALSE(is_library_sort_name("size_asc"));
  EXPECT_FALSE(is_library_sort_name("shop_desc"));
}

TEST(LibraryQueryFilters, SortKeys) {
  // Equal titles: the product number, read from "booth:" and digits only, descending; rows
  // without one keep their order.
  EXPECT_EQ(ids_after({product("booth:+7", "t"), product("booth:", "t"), product("booth:42", "t"),
                       product("booth:1a", "t"), product("other:5", "t"), product("booth:99999999999999999999", "t")},
                      "title_asc"),
            (std::vector<std::string>{"booth:42", "booth:+7", "booth:", "booth:1a", "other:5",
                                      "booth:99999999999999999999"}));
  // An amount that is not a plain number is no price.
  EXPECT_EQ(ids_after({product("booth:1", "t", R"(,"price":{"amount":"12 JPY"})"),
                       product("booth:2", "t", R"(,"price":{"amount":"12.5"})"),
                       product("booth:3", "t", R"(,"price":{"amount":"3"})")},
                      "price_asc"),
            (std::vector<std::string>{"booth:3", "booth:2", "booth:1"}));
  // A local row's shop comes from its source match, compared lower-cased.
  EXPECT_EQ(ids_after({product("booth:1", "t", R"(,"shopName":"äc")"),
                       parse_filter_json(R"({"kind":"local","sourceMatch":{"product":{"shopName":"ÄB"}}})"),
                       product("booth:2", "t", R"(,"shopName":"äa")")},
                      "shop_asc"),
            (std::vector<std::string>{"booth:2", "local", "booth:1"}));
  // A product row takes its added key from the product dates only; a local row from its addedAt.
  EXPECT_EQ(ids_after({parse_filter_json(R"({"product":{"productId":"booth:1"},"addedAt":"2026-01-01T00:00:00.000Z"})"),
                       parse_filter_json(R"({"kind":"local","addedAt":"2026-01-01T00:00:00.000Z"})")},
                      "added_asc"),
            (std::vector<std::string>{"local", "booth:1"}));
}

}  // namespace
}  // namespace telvo::acquisition::test
