// Orders pages: order links, JST dates (Unicode digits included), item images, the page test,
// and the request handler with its checks and the kept order times.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/booth_pages/order_page.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {
namespace {

std::string order(std::string_view href, std::string_view text, std::string_view images) {
  return "<a href='" + std::string(href) + "'>" + std::string(text) + std::string(images) + "</a>";
}

TEST(OrdersPageTest, LinksDatesAndImages) {
  const std::string html =
      "<div>" +
      order("https://accounts.booth.pm/orders/1", "<span>2024/03/01 08:30:00</span> 2020/01/01 00:00:00",
            "<img src='https://x/i/0123/a.jpg'><img src='https://x/i/55/b.jpg'><img src='/x.png'>") +
      order("/orders/2/", "1970/01/01 09:00:00", "<img src='/i/7/'>") +
      order("/orders/3", "1970/01/01 08:59:59", "<img src='/i/8/'>") +
      order("/orders/4", "2023/02/29 10:00:00", "<img src='/i/9/'>") +
      // Full-width digits match the date pattern and then fail the timestamp reader: the link
      // yields nothing, even with an ASCII date after it.
      order("/orders/5", "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94/01/01 00:00:00 2024/01/01 10:00:00",
            "<img src='/i/10/'>") +
      order("/orders/6/detail", "2024/01/01 10:00:00", "<img src='/i/11/'>") +
      order("/orders/abc", "2024/01/01 10:00:00", "<img src='/i/12/'>") +
      order("https://evil.example/orders/7", "2024/01/01 10:00:00", "<img src='/i/13/'>") +
      "<a rel='next' href='?page=2'>next</a></div>";
  const auto page = parse_orders_page(html);
  ASSERT_TRUE(page);
  const std::vector<OrderedItem> expected = {{"booth:0123", "2024-02-29T23:30:00.000Z"},
                                             {"booth:55", "2024-02-29T23:30:00.000Z"},
                                             {"booth:7", "1970-01-01T00:00:00.000Z"}};
  EXPECT_EQ(page->ordered_items, expected);
  EXPECT_EQ(page->next_page_link, "?page=2");
}

TEST(OrdersPageTest, PageTest) {
  EXPECT_FALSE(parse_orders_page("<p>sign in</p>"));
  const auto index_only = parse_orders_page("<div class='l-orders-index'></div><a rel=next href=''>n</a>");
  ASSERT_TRUE(index_only);
  EXPECT_TRUE(index_only->ordered_items.empty());
  EXPECT_EQ(index_only->next_page_link, std::nullopt);
  EXPECT_TRUE(parse_orders_page("<a href='/orders/1'>no date</a>"));
}

class OrdersRequestTest : public bdl_store::test::StoreTest {};

json::Value request(std::string_view source_url, std::string_view html, std::string_view schema = "0.1") {
  json::Object o;
  o.insert("schemaVersion", std::string(schema));
  o.insert("sourceUrl", std::string(source_url));
  o.insert("html", std::string(html));
  return json::Value(std::move(o));
}

TEST_F(OrdersRequestTest, KeepsOrderTimesOfLibraryProducts) {
  bdl_store::ProductObservation o = bdl_store::test::observation("7");
  o.library_type = "bought";
  ASSERT_TRUE(bdl_store::record_product_observation(store(), o).has_value());
  const std::string html = order("/orders/1", "2024/03/01 08:30:00", "<img src='/i/7/'><img src='/i/7/'><img src='/i/8/'>");
  auto result = handle_orders_page_request(store(), request("https://accounts.booth.pm/orders?page=2", html));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(json::to_compact_string(*result),
            R"({"schemaVersion":"0.1","sourceUrl":"https://accounts.booth.pm/orders?page=2",)"
            R"("parsedCount":3,"recordedCount":2,"nextPageUrl":null})");
  auto kept = bdl_store::list_library_ordered_at(store());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->at("booth:7"), "2024-02-29T23:30:00.000Z");
}

TEST_F(OrdersRequestTest, Refusals) {
  const std::string html = "<div class='l-orders-index'></div>";
  struct Case {
    json::Value params;
    std::string_view word;
  };
  json::Object extra = request("https://accounts.booth.pm/orders", html).as_object();
  extra.insert("page", 1);
  const std::vector<Case> cases = {
      {request("https://accounts.booth.pm/orders", html, "0.2"), "invalid_params"},
      {request("https://accounts.booth.pm/orders", ""), "invalid_params"},
      {request("https://accounts.booth.pm/orders/", html), "invalid_params"},
      {request("https://accounts.booth.pm/orders?page=0", html), "invalid_params"},
      {request("https://accounts.booth.pm/orders?page=01", html), "invalid_params"},
      {request("https://accounts.booth.pm/orders?page=", html), "invalid_params"},
      {request("http://accounts.booth.pm/orders", html), "invalid_params"},
      {request("https://accounts.booth.pm/Orders", html), "invalid_params"},
      {json::Value(std::move(extra)), "invalid_params"},
      {json::Value("text"), "invalid_params"},
      {request("https://accounts.booth.pm/orders?page=120", "<p>x</p>"), "not_an_orders_page"},
  };
  for (const Case& c : cases) {
    auto result = handle_orders_page_request(store(), c.params);
    ASSERT_FALSE(result.has_value()) << json::to_compact_string(c.params);
    EXPECT_EQ(result.error(), c.word);
  }
  auto empty = handle_orders_page_request(store(), request("https://accounts.booth.pm/orders?page=1", html));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->get("parsedCount")->as_unsigned(), 0u);
}

}  // namespace
}  // namespace telvo::acquisition
