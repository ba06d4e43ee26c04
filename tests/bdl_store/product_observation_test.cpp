// Product observations: the check rules and their reasons, the column-wise merge rules, the
// search text, the library memberships and the catalog revision each observation returns.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "bdl_test_support.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bdl_store::test {
namespace {

const std::string kIdentity =
    "product identity must be booth:<native digits> with both parts agreeing";
const std::string kLibrary = "library_type must be bought|gifts|free_downloads or null";
const std::string kHash = "content hash must be sha256:<64 hex>";
const std::string kEvidence = "observed_at and processor_version are required evidence";
const std::string kPrice = "price amount and currency are admitted or rejected as a pair";
const std::string kSubPrice =
    "subproduct price amount and currency are admitted or rejected as a pair";

struct CheckCase {
  std::string name;
  std::function<void(ProductObservation&)> change;
  std::string reason;  // "" when the observation is accepted
};

class ProductObservationTest : public StoreTest {};

TEST_F(ProductObservationTest, ChecksRefuseBadObservationsAndWriteNothing) {
  const std::string upper_hex = "sha256:" + std::string(64, 'F');
  const std::vector<CheckCase> cases = {
      {"leading zeros",
       [](auto& o) {
         o.product_id = "booth:0012";
         o.native_product_id = "0012";
       },
       ""},
      {"parts disagree",
       [](auto& o) {
         o.product_id = "booth:12";
         o.native_product_id = "0012";
       },
       kIdentity},
      {"native id with a letter",
       [](auto& o) {
         o.product_id = "booth:1a";
         o.native_product_id = "1a";
       },
       kIdentity},
      {"empty native id",
       [](auto& o) {
         o.product_id = "booth:";
         o.native_product_id = "";
       },
       kIdentity},
      {"prefix in upper case", [](auto& o) { o.product_id = "BOOTH:1001"; }, kIdentity},
      {"full-width digits",
       [](auto& o) {
         o.product_id = "booth:\xef\xbc\x91";
         o.native_product_id = "\xef\xbc\x91";
       },
       kIdentity},
      {"library type with a capital", [](auto& o) { o.library_type = "Bought"; }, kLibrary},
      {"library type checked before identity",
       [](auto& o) {
         o.library_type = "x";
         o.product_id = "p";
       },
       kLibrary},
      {"absent library type", [](auto& o) { o.library_type.reset(); }, ""},
      {"blank source url", [](auto& o) { o.source_url = " \t\xe3\x80\x80 \xc2\xa0"; },
       "source url"},
      {"upper-case hash digits", [&](auto& o) { o.content_hash = upper_hex; }, ""},
      {"hash of 63 digits", [](auto& o) { o.content_hash = "sha256:" + std::string(63, 'a'); },
       kHash},
      {"hash of 65 digits", [](auto& o) { o.content_hash = "sha256:" + std::string(65, 'a'); },
       kHash},
      {"hash with g", [](auto& o) { o.content_hash = "sha256:g" + std::string(63, 'a'); }, kHash},
      {"hash without colon", [](auto& o) { o.content_hash = "sha256" + std::string(64, 'a'); },
       kHash},
      {"hash prefix in upper case",
       [](auto& o) { o.content_hash = "SHA256:" + std::string(64, 'a'); }, kHash},
      {"blank observed_at", [](auto& o) { o.observed_at = "\n"; }, kEvidence},
      {"blank processor version", [](auto& o) { o.processor_version = ""; }, kEvidence},
      {"price without currency", [](auto& o) { o.price_amount = "1,500"; }, kPrice},
      {"currency without price", [](auto& o) { o.price_currency = "JPY"; }, kPrice},
      {"price pair",
       [](auto& o) {
         o.price_amount = "1,500";
         o.price_currency = "JPY";
       },
       ""},
      {"subproduct price without currency",
       [](auto& o) {
         o.subproducts.push_back({});
         o.subproducts.push_back(ObservedSubproduct{{}, {}, "500", {}, {}});
       },
       kSubPrice},
      {"blank optional text", [](auto& o) { o.title = " "; }, ""},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProductObservation o = observation();
    c.change(o);
    exec_sql(raw(),
             "DELETE FROM product_library_memberships; DELETE FROM products; "
             "DELETE FROM bdl_meta WHERE key = 'catalog_updated_seq'");
    auto revision = record_product_observation(store(), o);
    if (c.reason.empty()) {
      EXPECT_TRUE(revision.has_value()) << revision.error().to_string();
      EXPECT_EQ(text("SELECT count(*) FROM products"), "1");
      continue;
    }
    ASSERT_FALSE(revision.has_value());
    EXPECT_EQ(revision.error(), BdlError::invalid_observation(c.reason));
    EXPECT_EQ(text("SELECT count(*) FROM products"), "0");
    EXPECT_EQ(text("SELECT count(*) FROM bdl_meta"), "1");
  }
  EXPECT_EQ(text("SELECT content_hash FROM products"), sha('a'));
}

TEST_F(ProductObservationTest, NewRowTakesEveryValueWithCompactJsonTexts) {
  ProductObservation o = observation();
  o.adult = true;
  o.image_urls = {"https://a/1.png", "https://a/\"2\".png"};
  o.subproducts = {ObservedSubproduct{"1", "Full set", "1,500", "JPY", std::nullopt}};
  o.missing_fields = {"adult_badge"};
  o.library_type = "gifts";
  o.run_id = "run-1";
  record(o);
  EXPECT_EQ(text("SELECT adult FROM products"), "1");
  EXPECT_EQ(text("SELECT image_urls FROM products"),
            R"(["https://a/1.png","https://a/\"2\".png"])");
  EXPECT_EQ(text("SELECT video_urls FROM products"), "[]");
  EXPECT_EQ(
      text("SELECT subproducts FROM products"),
      R"([{"variation_id":"1","name":"Full set","price_amount":"1,500","price_currency":"JPY","availability":null}])");
  EXPECT_EQ(text("SELECT missing_fields FROM products"), R"(["adult_badge"])");
  EXPECT_EQ(text("SELECT library_type || ' ' || run_id || ' ' || status FROM products"),
            "gifts run-1 complete");
  EXPECT_EQ(text("SELECT robots_sha256 IS NULL AND robots_url IS NULL FROM products"), "1");
}

struct MergeCase {
  std::string name;
  std::function<void(ProductObservation&)> first;
  std::function<void(ProductObservation&)> second;
  std::string column_sql;  // selected from the row after both observations
  std::string expected;
};

TEST_F(ProductObservationTest, MergeRulesPerColumn) {
  auto images = [](int n) {
    std::vector<std::string> urls;
    for (int i = 0; i < n; ++i) urls.push_back("i" + std::to_string(i));
    return urls;
  };
  auto nothing = [](ProductObservation&) {};
  const std::vector<MergeCase> cases = {
      {"three images then none keeps three", [&](auto& o) { o.image_urls = images(3); }, nothing,
       "image_urls", R"(["i0","i1","i2"])"},
      {"then four replaces", [&](auto& o) { o.image_urls = images(3); },
       [&](auto& o) { o.image_urls = images(4); }, "image_urls", R"(["i0","i1","i2","i3"])"},
      {"then three others replaces", [&](auto& o) { o.image_urls = images(3); },
       [](auto& o) {
         o.image_urls = {"x", "y", "z"};
       },
       "image_urls", R"(["x","y","z"])"},
      {"videos keep the longer list", [](auto& o) { o.video_urls = {"v"}; }, nothing, "video_urls",
       R"(["v"])"},
      {"subproducts keep the longer list",
       [](auto& o) {
         o.subproducts = {ObservedSubproduct{"1", "A", {}, {}, {}}};
       },
       nothing, "json_array_length(subproducts)", "1"},
      {"absent title keeps the stored title", nothing, [](auto& o) { o.title.reset(); }, "title",
       "Product 1001"},
      {"new title replaces", nothing, [](auto& o) { o.title = "New"; }, "title", "New"},
      {"absent run id clears it", [](auto& o) { o.run_id = "r1"; },
       [](auto& o) { o.run_id.reset(); }, "COALESCE(run_id, 'NULL')", "NULL"},
      {"absent library type keeps it", [](auto& o) { o.library_type = "bought"; }, nothing,
       "library_type", "bought"},
      {"later library type wins", [](auto& o) { o.library_type = "bought"; },
       [](auto& o) { o.library_type = "gifts"; }, "library_type", "gifts"},
      {"absent variant keeps it", [](auto& o) { o.variant_name = "Full"; }, nothing, "variant_name",
       "Full"},
      {"absent prices keep the stored pair",
       [](auto& o) {
         o.price_amount = "500";
         o.price_currency = "JPY";
       },
       nothing, "price_amount || price_currency", "500JPY"},
      {"missing adult badge keeps the mark", [](auto& o) { o.adult = true; },
       [](auto& o) { o.missing_fields = {"adult_badge"}; }, "adult", "1"},
      {"badge match ignores case", [](auto& o) { o.adult = true; },
       [](auto& o) { o.missing_fields = {"ADULTxBADGE"}; }, "adult", "1"},
      {"a found badge sets the new mark", [](auto& o) { o.adult = true; },
       [](auto& o) { o.missing_fields = {"shop_name"}; }, "adult", "0"},
      {"missing fields are replaced",
       [](auto& o) {
         o.missing_fields = {"a", "b"};
       },
       nothing, "missing_fields", "[]"},
      {"status missing replaces complete", nothing,
       [](auto& o) { o.status = ProductStatus::Missing; }, "status", "missing"},
      {"an older observation still wins", nothing,
       [](auto& o) {
         o.observed_at = "2020-01-01T00:00:00.000Z";
         o.content_hash = sha('b');
       },
       "observed_at || ' ' || substr(content_hash, 8, 1)", "2020-01-01T00:00:00.000Z b"},
      {"source url replaced", nothing, [](auto& o) { o.source_url = "https://other"; },
       "source_url", "https://other"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    exec_sql(raw(), "DELETE FROM product_library_memberships; DELETE FROM products");
    ProductObservation first = observation();
    c.first(first);
    record(first);
    ProductObservation second = observation();
    c.second(second);
    record(second);
    EXPECT_EQ(text("SELECT " + c.column_sql + " FROM products"), c.expected);
  }
}

TEST_F(ProductObservationTest, StoredListTextThatIsNotJsonFailsTheUpsertAndRollsBack) {
  record(observation());
  exec_sql(raw(), "UPDATE products SET image_urls = '['");
  auto revision = record_product_observation(store(), observation());
  ASSERT_FALSE(revision.has_value());
  EXPECT_EQ(revision.error().kind, BdlErrorKind::Database);
  EXPECT_EQ(revision.error().to_string(), "BDL store failed: malformed JSON");
  EXPECT_EQ(text("SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'"), "1");
}

TEST_F(ProductObservationTest, StoredSubproductsThatDoNotReadFailWithJson) {
  record(observation());
  // SQLite counts one element; the strict reader refuses the nesting.
  exec_sql(raw(), "UPDATE products SET subproducts = '" + std::string(130, '[') +
                      std::string(130, ']') + "'");
  ProductObservation o = observation();
  o.title = "Changed";
  auto revision = record_product_observation(store(), o);
  ASSERT_FALSE(revision.has_value());
  EXPECT_EQ(revision.error().kind, BdlErrorKind::Json) << revision.error().to_string();
  EXPECT_EQ(text("SELECT title FROM products"), "Product 1001");
}

struct SearchCase {
  std::string name;
  std::function<void(ProductObservation&)> change;
  std::string expected;
};

TEST_F(ProductObservationTest, SearchTextDescribesTheMergedRow) {
  const std::vector<SearchCase> cases = {
      {"example of the recipe",
       [](auto& o) {
         o.title = "Cute  Avatar";
         o.shop_name =
             "SHOP\xe3\x80\x80"
             "A";
         o.subproducts = {ObservedSubproduct{{}, "Full Set", {}, {}, {}},
                          ObservedSubproduct{{}, "Body", {}, {}, {}}};
       },
       "cute avatar shop a full set body"},
      {"nothing to search", [](auto& o) { o.title.reset(); }, ""},
      {"white space of every kind",
       [](auto& o) {
         o.title =
             "\t A\xc2\x85"
             "B\xe2\x80\xa8 ";
         o.description = "\n\xe3\x80\x80";
       },
       "a b"},
      {"final sigma",
       [](auto& o) { o.title = "\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\xa3\xce\x91"; },
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82 \xcf\x83\xce\xb1"},
      {"full lower-case mapping", [](auto& o) { o.title = "\xc4\xb0stanbul \xef\xbc\xa1"; },
       "i\xcc\x87stanbul \xef\xbd\x81"},
      {"japanese text is kept",
       [](auto& o) { o.title = "\xe3\x81\x8b\xe3\x82\x8f\xe3\x81\x84\xe3\x81\x84 Avatar"; },
       "\xe3\x81\x8b\xe3\x82\x8f\xe3\x81\x84\xe3\x81\x84 avatar"},
      {"unnamed subproducts are skipped",
       [](auto& o) {
         o.subproducts = {ObservedSubproduct{}, ObservedSubproduct{{}, "X", {}, {}, {}}};
       },
       "product 1001 x"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    exec_sql(raw(), "DELETE FROM products");
    ProductObservation o = observation();
    c.change(o);
    record(o);
    EXPECT_EQ(text("SELECT search_text_normalized FROM products"), c.expected);
  }

  // A later observation without title or subproducts: the text still holds the stored ones.
  exec_sql(raw(), "DELETE FROM products");
  ProductObservation first = observation();
  first.subproducts = {ObservedSubproduct{{}, "Variant", {}, {}, {}}};
  first.shop_name = "Shop";
  record(first);
  ProductObservation second = observation();
  second.title.reset();
  second.description = "Desc";
  record(second);
  EXPECT_EQ(text("SELECT search_text_normalized FROM products"), "product 1001 desc shop variant");

  // Stored subproduct elements that are not objects, or whose name is not a string, add nothing.
  exec_sql(raw(),
           "UPDATE products SET subproducts = '[1,{\"name\":2},{\"name\":\"Kept\"},"
           "{\"x\":1},{\"y\":2},{\"z\":3}]'");
  record(second);
  EXPECT_EQ(text("SELECT search_text_normalized FROM products"), "product 1001 desc shop kept");
}

TEST_F(ProductObservationTest, MembershipsAndRevisions) {
  ProductObservation o = observation();
  o.library_type = "bought";
  o.observed_at = "2026-01-02T00:00:00.000Z";
  EXPECT_EQ(record(o), 1);
  EXPECT_EQ(record(o), 2);  // the same observation again still advances the revision
  o.library_type = "gifts";
  EXPECT_EQ(record(o), 3);
  o.library_type = "bought";
  o.observed_at = "2025-12-31T00:00:00.000Z";  // earlier than the stored last sighting
  EXPECT_EQ(record(o), 4);
  o.library_type.reset();
  o.observed_at = "2027-01-01T00:00:00.000Z";
  EXPECT_EQ(record(o), 5);
  EXPECT_EQ(text("SELECT group_concat(library_type || ' ' || first_seen_at || ' ' || "
                 "last_seen_at, '; ') FROM (SELECT * FROM product_library_memberships "
                 "ORDER BY library_type)"),
            "bought 2026-01-02T00:00:00.000Z 2025-12-31T00:00:00.000Z; "
            "gifts 2026-01-02T00:00:00.000Z 2026-01-02T00:00:00.000Z");
  EXPECT_EQ(text("SELECT library_type FROM products"), "bought");
}

TEST(UnicodeText, TrimsOnlyWhiteSpace) {
  EXPECT_EQ(core::trim_unicode_white_space("\xe3\x80\x80 a b\xc2\xa0\t"), "a b");
  EXPECT_EQ(core::trim_unicode_white_space("\xe2\x80\x8b"
                                           "a"),
            "\xe2\x80\x8b"
            "a");  // ZWSP is not white space
  EXPECT_EQ(core::trim_unicode_white_space("\xff a \xff"), "\xff a \xff");
  EXPECT_TRUE(core::is_blank_text(""));
  EXPECT_TRUE(core::is_blank_text("\xc2\x85\xe1\x9a\x80"));
}

}  // namespace
}  // namespace telvo::bdl_store::test

namespace telvo::bdl_store::test {
namespace {

TEST_F(ProductObservationTest, ConcurrentObservationsEachGetTheirOwnRevision) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 8;
  std::vector<std::vector<std::int64_t>> revisions(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ProductObservation o = observation(std::to_string(t * 100 + i));
        o.library_type = "bought";
        auto revision = record_product_observation(store(), o);
        revisions[t].push_back(revision.value_or(-1));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::int64_t> all;
  for (const auto& list : revisions) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kPerThread);
  EXPECT_EQ(text("SELECT count(*) FROM product_library_memberships"),
            std::to_string(kThreads * kPerThread));
}

}  // namespace
}  // namespace telvo::bdl_store::test
