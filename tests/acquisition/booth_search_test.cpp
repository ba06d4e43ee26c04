// Search pages: the search address, the request checks, card reading and the 24-item cap.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/booth_pages/booth_search.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {
namespace {

json::Value search(std::string_view query, std::string html, std::optional<std::string> url = std::nullopt) {
  json::Object o;
  o.insert("schemaVersion", "0.1");
  o.insert("query", std::string(query));
  o.insert("sourceUrl", url ? *url : booth_search_url(query));
  o.insert("html", std::move(html));
  return json::Value(std::move(o));
}

std::string card(std::string_view id, std::string_view inner, std::string_view attrs = "") {
  return "<li class='item-card' data-product-id='" + std::string(id) + "' " + std::string(attrs) + ">" +
         std::string(inner) + "</li>";
}

TEST(BoothSearchTest, SearchAddress) {
  EXPECT_EQ(booth_search_url("VRChat \xE8\xA1\xA3\xE8\xA3\x85"),
            "https://booth.pm/ja/search/VRChat%20%E8%A1%A3%E8%A3%85");
  EXPECT_EQ(booth_search_url("a/b!'()*-._~+"), "https://booth.pm/ja/search/a%2Fb!'()*-._~%2B");
}

TEST(BoothSearchTest, RequestChecks) {
  const std::string ok_html = "<div class='pager'></div>";
  struct Case {
    json::Value params;
    std::string_view word;
  };
  json::Object extra = search("q", ok_html).as_object();
  extra.insert("page", 1);
  std::vector<Case> cases;
  cases.push_back({search("q", ok_html, "https://booth.pm/ja/search/q+"), "invalid_params"});
  cases.push_back({search("a b", ok_html, "https://booth.pm/ja/search/a+b"), "invalid_params"});
  cases.push_back({search("\xE8\xA1\xA3", ok_html, "https://booth.pm/ja/search/%e8%a1%a3"), "invalid_params"});
  for (std::string_view bad : {" q", "q\xE3\x80\x80", "", "a\tb", "a\xC2\x85" "b"}) {
    cases.push_back({search(bad, ok_html), "invalid_params"});
  }
  cases.push_back({search(std::string(201, 'x'), ok_html), "invalid_params"});
  cases.push_back({search("q", std::string(5'000'001, ' ')), "invalid_params"});
  cases.push_back({json::Value(std::move(extra)), "invalid_params"});
  cases.push_back({search("q", ""), "search_unavailable"});
  cases.push_back({search("q", "<p>captcha</p>"), "search_unavailable"});
  for (const Case& c : cases) {
    auto result = handle_booth_search(c.params);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.word);
  }
  EXPECT_TRUE(handle_booth_search(search(std::string(200, 'x'), ok_html)).has_value());
  std::string big(5'000'000, ' ');
  big.replace(0, ok_html.size(), ok_html);
  EXPECT_TRUE(handle_booth_search(search("q", big)).has_value());
}

TEST(BoothSearchTest, ReadsCards) {
  const std::string html =
      "<ul class='market-items'>" +
      card("001", "<div class='item-card__title'>Outfit <b>A</b>for avatars</div>"
                  "<div class='item-card__shop-name'> Shop </div>",
           "data-product-category=' Clothes '") +
      card("001", "<div class='item-card__title'>again</div>") +
      card("12a", "<div class='item-card__title'>bad id</div>") + card("", "x") +
      card("2", "<div class='item-card__title'> </div>", "data-product-name=' Attr '") +
      card("3", "<div class='item-card__title'>" + std::string(1001, 'x') + "</div>",
           "data-product-name='short'") +
      card("4", "<div class='item-card__name'>T4</div><div class='item-card__shop'>" +
                    std::string(501, 's') + "</div>",
           "data-product-category='   '") +
      "</ul>";
  auto result = handle_booth_search(search("q", html));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::to_compact_string(*result),
            R"({"schemaVersion":"0.1","query":"q","items":[)"
            R"({"productId":"booth:001","title":"Outfit A for avatars","shopName":"Shop","sourceCategory":"Clothes"},)"
            R"({"productId":"booth:2","title":" Attr ","shopName":null,"sourceCategory":null},)"
            R"({"productId":"booth:4","title":"T4","shopName":null,"sourceCategory":null}],"truncated":true})");
}

TEST(BoothSearchTest, CapsAt24) {
  for (int count : {24, 30}) {
    std::string html = "<div class='search-result'>";
    for (int i = 1; i <= count; ++i) {
      html += card(std::to_string(i), "<span class='item-card__title'>t</span>");
    }
    html += "</div>";
    auto result = handle_booth_search(search("q", html));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->get("items")->as_array().size(), 24u);
    EXPECT_EQ(result->get("truncated")->as_bool(), count > 24);
  }
  auto with_next = handle_booth_search(search("q", "<div class='pager'><a rel='next' href='x'>n</a></div>"));
  ASSERT_TRUE(with_next.has_value());
  EXPECT_TRUE(with_next->get("items")->as_array().empty());
  EXPECT_TRUE(with_next->get("truncated")->as_bool());
}

}  // namespace
}  // namespace telvo::acquisition
