// The catalog list (filters, order, paging, page-only decoding), the detail, the small product
// reads, the list parameters and the catalog records with their decoders and JSON forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/catalog_params.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/catalog_records.hpp"
#include "bdl_test_support.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::bdl_store::test {
namespace {

std::vector<std::string> ids_of(const std::vector<CatalogProductSummary>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.product_id);
  return ids;
}

class CatalogTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ProductObservation cute = observation("1");
    cute.title = "Cute AVATAR";
    cute.availability = "https://schema.org/InStock";
    cute.library_type = "gifts";
    record(cute);
    cute.library_type = "bought";  // the column keeps the last library, memberships both
    record(cute);

    ProductObservation hair = observation("10");
    hair.title = "Hair";
    hair.availability = "SoldOut";
    hair.library_type = "gifts";
    record(hair);

    ProductObservation wide = observation("9");
    wide.title =
        "\xef\xbc\xa1\xef\xbc\xb6\xef\xbc\xa1\xef\xbc\xb4\xef\xbc\xa1\xef\xbc\xb2";  // ＡＶＡＴＡＲ
    wide.library_type = "gifts";
    record(wide);

    ProductObservation untitled = observation("100");
    untitled.title.reset();
    untitled.availability = "limitedavailability";
    untitled.library_type = "free_downloads";
    record(untitled);

    ProductObservation gone = observation("2");
    gone.title = "Avatar gone";
    gone.status = ProductStatus::Missing;
    record(gone);
  }

  CatalogListPage list(const CatalogListQuery& query) {
    auto page = list_catalog_products(store(), query);
    EXPECT_TRUE(page.has_value()) << page.error().to_string();
    return page.value_or(CatalogListPage{});
  }
};

struct ListCase {
  std::string name;
  CatalogListQuery query;
  std::vector<std::string> ids;
  std::uint64_t total;
};

CatalogListQuery query(std::optional<std::string> text = {},
                       std::optional<std::string> library = {},
                       std::optional<AvailabilityStatus> status = {}, std::uint64_t limit = 50,
                       std::uint64_t offset = 0) {
  return CatalogListQuery{std::move(text), std::move(library), limit, offset, status};
}

TEST_F(CatalogTest, ListFiltersOrdersAndPages) {
  const std::string wide_lower =
      "\xef\xbd\x81\xef\xbd\x96\xef\xbd\x81\xef\xbd\x94\xef\xbd\x81\xef\xbd\x92";
  const std::vector<ListCase> cases = {
      {"everything complete, by bytes",
       query(),
       {"booth:1", "booth:10", "booth:100", "booth:9"},
       4},
      {"text in the id", query("Booth:1"), {"booth:1", "booth:10", "booth:100"}, 3},
      {"text in the title, any ASCII case", query("avatar"), {"booth:1"}, 1},
      {"full-width letters match in the same case",
       query("\xef\xbc\xa1\xef\xbc\xb6"),
       {"booth:9"},
       1},
      {"full-width letters in another case", query(wide_lower), {}, 0},
      {"untitled product matched by id only", query("00"), {"booth:100"}, 1},
      {"available", query({}, {}, AvailabilityStatus::Available), {"booth:1", "booth:100"}, 2},
      {"unavailable", query({}, {}, AvailabilityStatus::Unavailable), {"booth:10"}, 1},
      {"unknown", query({}, {}, AvailabilityStatus::Unknown), {"booth:9"}, 1},
      {"library column, not memberships", query({}, "gifts"), {"booth:10", "booth:9"}, 2},
      {"bought", query({}, "bought"), {"booth:1"}, 1},
      {"all filters",
       query("booth:1", "free_downloads", AvailabilityStatus::Available),
       {"booth:100"},
       1},
      {"offset and limit", query({}, {}, {}, 2, 1), {"booth:10", "booth:100"}, 4},
      {"offset past the matches", query({}, {}, {}, 50, 10), {}, 4},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogListPage page = list(c.query);
    EXPECT_EQ(ids_of(page.entries), c.ids);
    EXPECT_EQ(page.total, c.total);
  }
  auto all = list_all_catalog_products(store());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(ids_of(*all),
            (std::vector<std::string>{"booth:1", "booth:10", "booth:100", "booth:9"}));
}

TEST_F(CatalogTest, PagesOverManyMatches) {
  exec_sql(raw(),
           "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 1245) "
           "INSERT INTO products (product_id, native_product_id, source_url, status, "
           "content_hash, observed_at, processor_version) "
           "SELECT 'booth:' || i, i, 'u', 'complete', 'h', 't', 'p' FROM n");
  CatalogListPage page = list(query({}, {}, {}, 200, 0));
  EXPECT_EQ(page.entries.size(), 200u);
  EXPECT_EQ(page.total, 250u);
  page = list(query({}, {}, {}, 200, 200));
  EXPECT_EQ(page.entries.size(), 50u);
  EXPECT_EQ(page.entries.back().product_id, "booth:9");
}

TEST_F(CatalogTest, OnlyTheRowsOfThePageAreDecoded) {
  exec_sql(raw(), "UPDATE products SET image_urls = '[' WHERE product_id = 'booth:9'");
  EXPECT_EQ(ids_of(list(query({}, {}, {}, 3, 0)).entries),
            (std::vector<std::string>{"booth:1", "booth:10", "booth:100"}));
  auto page = list_catalog_products(store(), query({}, {}, {}, 3, 1));
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), BdlError::corrupt_value("image_urls", "["));

  exec_sql(raw(), "UPDATE products SET image_urls = '[1]' WHERE product_id = 'booth:9'");
  page = list_catalog_products(store(), query("booth:9"));
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), BdlError::corrupt_value("image_urls", "booth:9"));
}

TEST_F(CatalogTest, MissingProductsHaveNoDetailButKeepTheirRow) {
  auto detail = get_catalog_product_detail(store(), "booth:2");
  ASSERT_TRUE(detail.has_value());
  EXPECT_FALSE(detail->has_value());
  EXPECT_FALSE(get_catalog_product_detail(store(), "booth:404")->has_value());

  auto row = read_product_row(store(), "booth:2");
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(row->has_value());
  EXPECT_EQ(**row, (ProductReference{"booth:2", "missing", "Avatar gone", std::nullopt,
                                     "https://booth.pm/ja/items/2"}));
  EXPECT_FALSE(read_product_row(store(), "booth:404")->has_value());
}

TEST_F(CatalogTest, DetailDecodesTheStoredRow) {
  ProductObservation o = observation("1");
  o.adult = true;
  o.description = "Desc";
  o.video_urls = {"v1"};
  o.image_urls = {"a", "b"};
  o.price_amount = "1,000";
  o.price_currency = "JPY";
  o.subproducts = {ObservedSubproduct{"7", "Full", "2,000", "JPY", "InStock"},
                   ObservedSubproduct{{}, "Body", {}, {}, {}}};
  o.variant_name = "Full";
  record(o);
  auto detail = get_catalog_product_detail(store(), "booth:1");
  ASSERT_TRUE(detail.has_value()) << detail.error().to_string();
  ASSERT_TRUE(detail->has_value());
  const CatalogProductDetail& d = **detail;
  EXPECT_EQ(d.image_url, "a");
  EXPECT_EQ(d.video_urls, std::vector<std::string>{"v1"});
  EXPECT_TRUE(d.adult);
  EXPECT_EQ(d.price, (CatalogPrice{"1,000", "JPY", std::nullopt}));
  ASSERT_EQ(d.subproducts.size(), 2u);
  EXPECT_EQ(d.subproducts[0], (CatalogSubproduct{"7", "Full", CatalogPrice{"2,000", "JPY", {}},
                                                 "InStock", AvailabilityStatus::Available}));
  EXPECT_EQ(d.subproducts[1], (CatalogSubproduct{{}, "Body", {}, {}, AvailabilityStatus::Unknown}));
  EXPECT_EQ(d.library_type, "bought");
  EXPECT_EQ(d.variant_name, "Full");

  exec_sql(raw(), "UPDATE products SET subproducts = '[' WHERE product_id = 'booth:1'");
  auto broken = get_catalog_product_detail(store(), "booth:1");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), BdlError::corrupt_value("subproducts", "["));
  // The summary reads past it: listed, without a high price.
  CatalogListPage page = list(query("booth:1", "bought"));
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].price, (CatalogPrice{"1,000", "JPY", std::nullopt}));
}

TEST_F(CatalogTest, SummaryCountsMappingsAndFindsLibraryTypes) {
  exec_sql(raw(),
           "INSERT INTO local_artifacts VALUES ('sha256:a', 1, NULL, 'untrusted', NULL, NULL, "
           "NULL, 't'), ('sha256:b', 1, NULL, 'untrusted', NULL, NULL, NULL, 't');"
           "INSERT INTO artifact_mappings VALUES ('sha256:a', 'booth:10', NULL, NULL, 't'), "
           "('sha256:b', 'booth:10', NULL, NULL, 't')");
  CatalogListPage page = list(query("booth:10"));
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].imported_artifacts, 2u);
  EXPECT_EQ(page.entries[1].imported_artifacts, 0u);
  // The whole catalog counts the mappings in one walk beside the products: the same counts as a
  // page's, for the first, a middle and the last product.
  exec_sql(raw(), "INSERT INTO artifact_mappings VALUES ('sha256:a', 'booth:9', NULL, NULL, 't'), "
                  "('sha256:b', 'booth:1', NULL, NULL, 't')");
  const auto all = list_all_catalog_products(store());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, list(query()).entries);
  EXPECT_EQ(all->back().imported_artifacts, 1u);

  EXPECT_EQ(find_library_type_by_native_product_id(store(), "10"), "gifts");
  EXPECT_EQ(find_library_type_by_native_product_id(store(), "2"), std::nullopt);
  EXPECT_EQ(find_library_type_by_native_product_id(store(), "404"), std::nullopt);
}

CatalogRow catalog_row(std::optional<std::string> amount, std::optional<std::string> currency,
                       std::optional<std::string> subproducts,
                       std::optional<std::string> images = {}) {
  CatalogRow row;
  row.product_id = "booth:5";
  row.price_amount = std::move(amount);
  row.price_currency = std::move(currency);
  row.subproducts = std::move(subproducts);
  row.image_urls = std::move(images);
  return row;
}

TEST(CatalogRecords, SummaryDecodingOfPricesAndImages) {
  struct Case {
    std::string name;
    CatalogRow row;
    std::optional<CatalogPrice> price;  // expected when decoding succeeds
    std::optional<BdlError> error;
  };
  const std::string amounts = R"([{"price_amount":"1,500"},{"price_amount":"2,000"}])";
  const std::vector<Case> cases = {
      {"highest subproduct amount",
       catalog_row("1,500", "JPY", amounts),
       CatalogPrice{"1,500", "JPY", "2,000"},
       {}},
      {"equal values keep the earlier (equal to amount)",
       catalog_row("1,500", "JPY", R"([{"price_amount":"1,500"},{"price_amount":"1500"}])"),
       CatalogPrice{"1,500", "JPY", {}},
       {}},
      {"equal values keep the earlier (differs as text)",
       catalog_row("1,500", "JPY", R"([{"price_amount":"1500"},{"price_amount":"1,500"}])"),
       CatalogPrice{"1,500", "JPY", "1500"},
       {}},
      {"numbers are not amounts",
       catalog_row("1,000", "JPY", R"([{"price_amount":2000}])"),
       CatalogPrice{"1,000", "JPY", {}},
       {}},
      {"unreadable subproducts give no high",
       catalog_row("1,000", "JPY", "["),
       CatalogPrice{"1,000", "JPY", {}},
       {}},
      {"subproducts that are an object give no high",
       catalog_row("1,000", "JPY", R"({"price_amount":"9"})"),
       CatalogPrice{"1,000", "JPY", {}},
       {}},
      {"no price ignores subproducts", catalog_row({}, {}, amounts), std::nullopt, {}},
      {"amount without currency",
       catalog_row("1", {}, {}),
       {},
       BdlError::corrupt_value("price pair", "booth:5")},
      {"images not an array of strings",
       catalog_row({}, {}, {}, "[{}]"),
       {},
       BdlError::corrupt_value("image_urls", "booth:5")},
      {"images that are not JSON",
       catalog_row({}, {}, {}, "["),
       {},
       BdlError::corrupt_value("image_urls", "[")},
  };
  // As the listing decodes a row of its page: id and texts first, then the other columns.
  auto decode_summary = [](CatalogRow row) -> BdlResult<CatalogProductSummary> {
    CatalogProductSummary summary;
    summary.product_id = row.product_id;
    TELVO_TRY_VOID(decode_catalog_summary_columns(row, summary));
    return summary;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = decode_summary(c.row);
    if (c.error) {
      ASSERT_FALSE(summary.has_value());
      EXPECT_EQ(summary.error(), *c.error);
    } else {
      ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
      EXPECT_EQ(summary->price, c.price);
    }
  }

  auto images = decode_summary(catalog_row({}, {}, {}, R"(["a","b"])"));
  ASSERT_TRUE(images.has_value());
  EXPECT_EQ(images->image_url, "a");
  EXPECT_EQ(images->image_urls, (std::vector<std::string>{"a", "b"}));
  auto none = decode_summary(catalog_row({}, {}, {}));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->image_url, std::nullopt);
  EXPECT_TRUE(none->image_urls.empty());
  CatalogRow negative = catalog_row({}, {}, {});
  negative.imported_artifacts = -4;
  EXPECT_EQ(decode_summary(negative)->imported_artifacts, 0u);
}

TEST(CatalogRecords, DetailSubproductDecoding) {
  auto decode = [](const std::string& subproducts) {
    CatalogDetailRow row;
    row.subproducts = subproducts;
    return decode_catalog_detail_row("booth:5", row);
  };
  auto strings = decode(R"(["x",{"name":null,"variation_id":3,"availability":"OutOfStock"}])");
  ASSERT_TRUE(strings.has_value());
  ASSERT_EQ(strings->subproducts.size(), 2u);
  EXPECT_EQ(strings->subproducts[0], CatalogSubproduct{});
  EXPECT_EQ(strings->subproducts[1],
            (CatalogSubproduct{{}, {}, {}, "OutOfStock", AvailabilityStatus::Unavailable}));
  EXPECT_EQ(decode(R"([{"price_amount":"500","price_currency":null}])").error(),
            BdlError::corrupt_value("subproduct price pair", "booth:5"));
  EXPECT_EQ(decode(R"({"a":1})").error(), BdlError::corrupt_value("subproducts", "booth:5"));
  EXPECT_EQ(decode("[").error(), BdlError::corrupt_value("subproducts", "["));
  CatalogDetailRow row;
  row.adult = 1;
  EXPECT_TRUE(decode_catalog_detail_row("booth:5", row)->adult);
  row.adult = 0;
  EXPECT_FALSE(decode_catalog_detail_row("booth:5", row)->adult);
}

TEST(CatalogRecords, JsonFormsKeepFieldOrderAndLeaveOutAbsentHigh) {
  CatalogProductSummary summary;
  summary.product_id = "booth:5";
  summary.price = CatalogPrice{"1,500", "JPY", std::nullopt};
  summary.image_urls = {"a"};
  summary.image_url = "a";
  auto written = json::to_value(summary);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(json::to_compact_string(*written),
            R"({"productId":"booth:5","title":null,"libraryType":null,"importedArtifacts":0,)"
            R"("shopName":null,"variantName":null,"price":{"amount":"1,500","currency":"JPY"},)"
            R"("imageUrl":"a","imageUrls":["a"],"availabilityRaw":null,)"
            R"("availabilityStatus":"unknown","entityCount":0,"entityTypes":[]})");
  summary.price->high = "2,000";
  EXPECT_EQ(json::to_compact_string(*json::to_value(*summary.price)),
            R"({"amount":"1,500","currency":"JPY","high":"2,000"})");

  CatalogProductDetail detail;
  detail.product_id = "booth:5";
  detail.subproducts = {CatalogSubproduct{"1", "A", {}, {}, AvailabilityStatus::Unknown}};
  EXPECT_EQ(json::to_compact_string(*json::to_value(detail)),
            R"({"productId":"booth:5","title":null,"price":null,"imageUrl":null,"imageUrls":[],)"
            R"("availabilityRaw":null,"availabilityStatus":"unknown","entityCount":0,)"
            R"("entityTypes":[],"description":null,"shopName":null,"shopUrl":null,)"
            R"("ageRestriction":null,"adult":false,"videoUrls":[],"sourceCategory":null,)"
            R"("subproducts":[{"variationId":"1","name":"A","price":null,"availabilityRaw":null,)"
            R"("availabilityStatus":"unknown"}],"libraryType":null,"sourcePublishedAt":null,)"
            R"("variantName":null})");
}

TEST(CatalogRecords, AvailabilityAndPriceValues) {
  const std::vector<std::pair<std::optional<std::string>, AvailabilityStatus>> availability = {
      {std::nullopt, AvailabilityStatus::Unknown},
      {"https://schema.org/InStock", AvailabilityStatus::Available},
      {"instock", AvailabilityStatus::Available},
      {"InStoreOnly", AvailabilityStatus::Available},
      {"LimitedAvailability", AvailabilityStatus::Available},
      {" \xe3\x80\x80SoLdOuT\t", AvailabilityStatus::Unavailable},
      {"http://schema.org/OutOfStock", AvailabilityStatus::Unavailable},
      {"Discontinued", AvailabilityStatus::Unavailable},
      {"https://schema.org/", AvailabilityStatus::Unknown},
      {"PreOrder", AvailabilityStatus::Unknown},
      {"", AvailabilityStatus::Unknown},
  };
  for (const auto& [raw, status] : availability) {
    EXPECT_EQ(classify_schema_availability(raw), status) << raw.value_or("<absent>");
  }
  EXPECT_EQ(parse_availability_status("unknown").value(), AvailabilityStatus::Unknown);
  EXPECT_EQ(parse_availability_status("Available").error(), "Available");

  const std::vector<std::pair<std::string, double>> prices = {
      {"1,500", 1500},
      {"2,000", 2000},
      {"free", 0},
      {"\xef\xbf\xa5"
       "1,200",
       1200},
      {" 12.5 ", 12.5},
      {"+3", 3},
      {"1e3", 1000},
      {".5", 0.5},
      {"5.", 5},
      {"-2", -2},
      {"1,2,3", 123},
      {"0x10", 0},
      {"", 0},
      {"e5", 0},
      {"1e", 0},
      {"\xc2\xa5"
       "100",
       0},
  };
  for (const auto& [amount, value] : prices) EXPECT_EQ(price_sort_value(amount), value) << amount;
  EXPECT_TRUE(std::isinf(price_sort_value("Infinity")));
  EXPECT_TRUE(std::isnan(price_sort_value("NaN")));
}

TEST(CatalogParams, ReadsAndRefusesParameters) {
  struct Case {
    std::string params;
    std::optional<CatalogListQuery> query;
    CatalogParamError error;
  };
  auto refused = [](std::string param, std::string reason) {
    return CatalogParamError{std::move(param), std::move(reason)};
  };
  const std::vector<Case> cases = {
      {"{}", CatalogListQuery{}, {}},
      {R"({"text":" ","libraryType":"","availabilityStatus":null,"limit":1,"offset":0})",
       query(" ", {}, {}, 1, 0),
       {}},
      {R"({"text":null,"availabilityStatus":"unknown","limit":200,"offset":7,"libraryType":"gifts"})",
       query({}, "gifts", AvailabilityStatus::Unknown, 200, 7),
       {}},
      {"[]", {}, refused("params", "expected an object")},
      {R"("x")", {}, refused("params", "expected an object")},
      {R"({"limit":1,"Limit":2})", {}, refused("Limit", "unknown parameter")},
      {R"({"query":"a","text":""})", {}, refused("query", "unknown parameter")},
      {R"({"text":""})", {}, refused("text", "minLength 1")},
      {R"({"text":1})", {}, refused("text", "expected a string or null")},
      {R"({"availabilityStatus":"Available"})",
       {},
       refused("availabilityStatus", "Available is outside the stable enum")},
      {R"({"availabilityStatus":true})",
       {},
       refused("availabilityStatus", "expected a string or null")},
      {R"({"limit":0})", {}, refused("limit", "out of range 1–200")},
      {R"({"limit":201})", {}, refused("limit", "out of range 1–200")},
      {R"({"limit":10.0})", {}, refused("limit", "expected an integer")},
      {R"({"limit":"10"})", {}, refused("limit", "expected an integer")},
      {R"({"limit":null})", {}, refused("limit", "expected an integer")},
      {R"({"offset":-1})", {}, refused("offset", "must not be negative")},
      {R"({"offset":9223372036854775808})", {}, refused("offset", "expected an integer")},
      {R"({"offset":1.5,"limit":0})", {}, refused("limit", "out of range 1–200")},
      {R"({"libraryType":"Bought"})",
       {},
       refused("libraryType", "must be bought|gifts|free_downloads")},
      {R"({"libraryType":3})", {}, refused("libraryType", "must be bought|gifts|free_downloads")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto params = json::parse_json_value_text(c.params);
    ASSERT_TRUE(params.has_value());
    auto read = read_catalog_list_params(*params);
    if (c.query) {
      ASSERT_TRUE(read.has_value()) << read.error().param << ": " << read.error().reason;
      EXPECT_EQ(*read, *c.query);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace telvo::bdl_store::test
