// Item pages and product JSON documents: the facts, their sources and the missing labels.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/booth_pages/booth_extraction.hpp"

namespace telvo::acquisition {
namespace {

using Labels = std::vector<std::string>;

const char* const kItemPage = R"(<html><head>
<script type="application/ld+json">{"@context":"https://schema.org","@graph":[{"@type":["Thing","Product"],
 "name":"  Kit   name ","brand":{"url":"https://shop.booth.pm/"},"offers":[]},
 {"@type":"Product","offers":[{"price":1800,"priceCurrency":"JPY","availability":"https://schema.org/InStock"},{"price":1}]}]}</script>
<script type="application/ld+json">{broken</script>
</head><body>
<ul id="js-item-category-breadcrumbs"><li> </li><li><a>Avatar</a></li><li>3D</li></ul>
<div id="items" data-product-id="4242" data-product-price="1500" data-shop-tracking-product-category="   ">
<article>
 <div class="summary"><h2> Outfit <b>One</b> </h2><span class="bg-primary700"> ADULT </span></div>
 <div class="shop-name"> My Shop </div>
 <div class="primary-image-area"><img class="market-item-detail-item-image" data-origin="a.png" src="b.png">
  <img class="market-item-detail-item-image" src="a.png"><img class="market-item-detail-item-image" data-lazy="c.png"></div>
 <section id="variations"><ul>
  <li class="variation-item"><div data-product-variant="7"></div><div class="variation-name">Blue</div><div class="variation-price">1,000 JPY</div></li>
  <li class="variation-item sold-out"><div data-product-variant="7"></div></li>
  <li class="variation-item sold-out"><input name="cart_item[variation_id]" value="8"><div class="variation-price">&#165;1,000</div></li>
  <li class="variation-item"><div class="variation-price">1000 jpy</div></li>
  <li class="variation-item"><div class="variation-price"> </div></li>
 </ul></section>
 <div class="js-market-item-detail-description description"><p>Hello<br>world<script>x()</script></p><p>a</p><style>p{}</style><div>b</div></div>
 <section class="shop__text"><h3>Notes</h3>  text  </section>
</article>
<video src="v.mp4"><source src="v.webm"><source src="v.mp4"></video>
<iframe src="https://www.YOUTUBE.com/embed/x"></iframe><iframe src="https://example.com/x"></iframe>
</div>
<div id="js-item-wishlist-button"> </div><div id="js-item-published-date"> 2024/01/02 </div>
</body></html>)";

TEST(ItemPageTest, ReadsEveryFact) {
  auto facts = extract_booth_item_page(kItemPage);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->product_id, "4242");
  EXPECT_EQ(facts->category, "Avatar");
  EXPECT_EQ(facts->title, "Outfit One");
  EXPECT_EQ(facts->shop_name, "My Shop");
  EXPECT_EQ(facts->shop_url, "https://shop.booth.pm/");
  EXPECT_TRUE(facts->adult);
  EXPECT_EQ(facts->published_date, "2024/01/02");
  EXPECT_EQ(facts->single_price, "1500");
  EXPECT_EQ(facts->price_currency, "JPY");
  EXPECT_EQ(facts->availability, "InStock");
  EXPECT_EQ(facts->images, (Labels{"a.png", "c.png"}));
  EXPECT_EQ(facts->videos, (Labels{"v.mp4", "v.webm", "https://www.YOUTUBE.com/embed/x"}));
  ASSERT_EQ(facts->subproducts.size(), 4u);
  EXPECT_EQ(facts->subproducts[0], (BoothSubproductFacts{"7", "Blue", "1,000", "JPY", "available"}));
  EXPECT_EQ(facts->subproducts[1],
            (BoothSubproductFacts{"8", std::nullopt, "\xC2\xA5" "1,000", std::nullopt, "sold_out"}));
  EXPECT_EQ(facts->subproducts[2].price, "1000 jpy");
  EXPECT_EQ(facts->subproducts[2].variant_id, std::nullopt);
  EXPECT_EQ(facts->subproducts[3].price, std::nullopt);
  EXPECT_EQ(facts->body, "Hello\nworld\n\na\n\nb\n\nNotes\n\ntext");
  EXPECT_EQ(facts->missing_fields, (Labels{"likes"}));
}

TEST(ItemPageTest, Failures) {
  EXPECT_EQ(extract_booth_item_page(R"(<script type="application/ld+json">{"@type":"Product"}</script>)").error(),
            BoothExtractionError::ProductRootMissing);
  EXPECT_EQ(extract_booth_item_page("<div id=items></div>").error(), BoothExtractionError::ProductIdMissing);
}

TEST(ItemPageTest, BarePageListsEveryLabel) {
  auto facts = extract_booth_item_page("<div id='items' data-product-id=''></div>");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->product_id, "");
  EXPECT_FALSE(facts->adult);
  EXPECT_EQ(facts->missing_fields,
            (Labels{"category", "title", "shop_name", "likes", "published_date", "single_price",
                    "price_currency", "availability", "images", "videos", "subproducts", "body"}));
}

TEST(ItemPageTest, StructuredDataFallbacks) {
  const std::string html =
      R"(<script type="application/ld+json">{"@type":"Product","name":" Kit ",)"
      R"("offers":{"price":"9","availability":"x/OutOfStock/"},"brand":"https://b"}</script>)"
      R"(<div id=items data-product-id=1><span class="bg-primary700">adult</span></div>)";
  auto facts = extract_booth_item_page(html);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->title, " Kit ");
  EXPECT_EQ(facts->single_price, "9");
  EXPECT_EQ(facts->availability, "");
  EXPECT_EQ(facts->shop_url, "https://b");
  EXPECT_FALSE(facts->adult);  // the badge is outside the summary
  EXPECT_EQ(facts->missing_fields,
            (Labels{"category", "shop_name", "likes", "published_date", "price_currency", "images",
                    "videos", "subproducts", "body"}));
}

TEST(ProductJsonTest, OnlyAnIdGivesEveryLabel) {
  auto facts = extract_booth_product_json(R"({"id":123})");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->product_id, "123");
  EXPECT_EQ(facts->missing_fields,
            (Labels{"adult_badge", "availability", "body", "category", "images", "likes",
                    "price_currency", "published_date", "shop_name", "shop_url", "single_price",
                    "subproducts", "title", "videos"}));
}

TEST(ProductJsonTest, Ids) {
  struct Case {
    std::string_view id;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"0", std::nullopt},        {"-5", std::nullopt},
      {"12.0", std::nullopt},     {R"("12a")", std::nullopt},
      {R"("")", std::nullopt},    {R"("123456789012345678901")", std::nullopt},
      {R"("18446744073709551615")", "18446744073709551615"},
      {R"("18446744073709551616")", std::nullopt},
      {R"(" 0042 ")", "0042"},     {"18446744073709551615", "18446744073709551615"},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto facts = extract_booth_product_json(R"({"id":)" + std::string(c.id) + "}");
    if (c.expected) {
      ASSERT_TRUE(facts.has_value()) << c.id;
      EXPECT_EQ(facts->product_id, *c.expected);
    } else {
      EXPECT_FALSE(facts.has_value()) << c.id;
    }
  }
  EXPECT_FALSE(extract_booth_product_json("[1]").has_value());
  EXPECT_FALSE(extract_booth_product_json("{").has_value());
  std::string big = R"({"id":1})";
  big.resize(5'000'000, ' ');
  EXPECT_TRUE(extract_booth_product_json(big).has_value());
  big.push_back(' ');
  EXPECT_FALSE(extract_booth_product_json(big).has_value());
}

TEST(ProductJsonTest, PricesAndVariations) {
  struct Case {
    std::string_view price;
    std::optional<std::string> single;
    bool variation_price;
  };
  const std::vector<Case> cases = {
      {R"("¥ 1,500")", "1,500", true}, {R"("¥1500")", "1500", true},
      {R"("¥12,34")", std::nullopt, true}, {R"("¥1,2345")", std::nullopt, true},
      {R"("1,500")", std::nullopt, false}, {"1500", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::string doc = R"({"id":1,"price":)" + std::string(c.price) +
                            R"(,"variations":[{"id":7,"price":300,"status":"addable_to_cart"},{"id":7},)"
                            R"({"id":"x"},{"status":"no"},{"id":9,"is_empty_stock":true,"status":"addable_to_cart","name":" N "}]})";
    auto facts = extract_booth_product_json(doc);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->single_price, c.single) << c.price;
    EXPECT_EQ(facts->price_currency, c.single ? std::optional<std::string>("JPY") : std::nullopt);
    ASSERT_EQ(facts->subproducts.size(), 2u);
    EXPECT_EQ(facts->subproducts[0].price, c.variation_price ? std::optional<std::string>("300") : std::nullopt);
    EXPECT_EQ(facts->subproducts[0].availability, "available");
    EXPECT_EQ(facts->subproducts[1].availability, "sold_out");
    EXPECT_EQ(facts->subproducts[1].name, "N");
    const auto& m = facts->missing_fields;
    EXPECT_EQ(std::count(m.begin(), m.end(), "subproduct_id"), 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), "subproduct_price"), 1);
    EXPECT_TRUE(std::is_sorted(m.begin(), m.end()));
  }
}

TEST(ProductJsonTest, AvailabilityDatesShopsAndImages) {
  auto facts = extract_booth_product_json(
      R"({"id":1,"is_end_of_sale":true,"is_sold_out":false,"published_at":"2024-01-02T03:04:05Z",)"
      R"("shop":{"name":" S ","url":"https://a.example/x@y"},"is_adult":true,"wish_lists_count":3,)"
      R"("images":[{"original":"https://i/1"},{"original":"https://i/1"},{"original":"http://i/2"}],)"
      R"("description":"a\r\n\r\n\r\nb","name":"T","category":{"name":"C"}})");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->availability, "Discontinued");
  EXPECT_EQ(facts->published_date, "2024-01-02T03:04:05Z");
  EXPECT_EQ(facts->shop_url, "https://a.example/x@y");
  EXPECT_EQ(facts->shop_name, "S");
  EXPECT_TRUE(facts->adult);
  EXPECT_EQ(facts->images, (Labels{"https://i/1"}));
  EXPECT_EQ(facts->body, "a\n\nb");
  EXPECT_EQ(facts->missing_fields, (Labels{"price_currency", "single_price", "subproducts", "videos"}));

  struct Case {
    std::string_view json;
    std::optional<std::string> availability;
  };
  for (const Case& c : std::vector<Case>{{R"("is_end_of_sale":false,"is_sold_out":true)", "OutOfStock"},
                                         {R"("is_end_of_sale":false,"is_sold_out":false)", "InStock"},
                                         {R"("is_end_of_sale":false)", std::nullopt},
                                         {R"("is_sold_out":true)", std::nullopt}}) {
    auto f = extract_booth_product_json(R"({"id":1,)" + std::string(c.json) + "}");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->availability, c.availability) << c.json;
  }
  for (std::string_view url : {"http://a/", "https://a b/", "https://u@a/", "https:///x", "https://a?b"}) {
    json::Value v(url);
    EXPECT_EQ(https_url_text(v), std::nullopt) << url;
  }
  auto date_only = extract_booth_product_json(R"({"id":1,"published_at":"2024-01-02"})");
  ASSERT_TRUE(date_only.has_value());
  EXPECT_EQ(date_only->published_date, std::nullopt);
}

}  // namespace
}  // namespace telvo::acquisition
