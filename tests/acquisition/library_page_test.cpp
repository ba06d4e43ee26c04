// Library pages: both layouts, downloadables and their labels, titles and variants, shops, next
// links, the library-page and item-page tests, the page hash and the observations built from
// page items.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/booth_pages/library_page.hpp"
#include "formats/html_document.hpp"

namespace telvo::acquisition {
namespace {

// One product block of a library page as the account pages lay it out.
std::string product_block(std::string_view id, std::string_view title, std::string_view buttons) {
  return std::string("<div class='border-b'><a href='https://booth.pm/ja/items/") + std::string(id) +
         "?x=1'><img src=' https://img/" + std::string(id) + ".png '>" + std::string(title) +
         "</a><a href='https://shop-a.booth.pm/'>\n<span>Shop A</span></a>"
         "<a href='https://other.booth.pm/'>Other</a></div>" +
         std::string(buttons);
}

std::string button(std::string_view id, std::string_view label) {
  return std::string("<div class='row'><div class='text-14'>") + std::string(label) +
         "</div><div><a class='js-download-button' data-href='https://booth.pm/downloadables/" +
         std::string(id) + "'>DL</a></div></div>";
}

TEST(LibraryPageTest, LibraryLayoutReadsProductsDownloadablesAndShops) {
  const std::string html =
      "<html><body><div class='market-items'>" +
      product_block("101", "Outfit Set (Blue)", button("11", "file_a.zip") + button("12", "") +
                                                    button("11", "dup") +
                                                    "<div><a class='js-download-button' "
                                                    "data-href='/downloadables/x'>bad</a></div>") +
      product_block("202", "Hat", button("21", "hat.zip")) +
      "</div><a rel='next' href='?page=2'>next</a></body></html>";
  const auto page = parse_library_page(formats::HtmlDocument(html));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 2u);
  const LibraryPageItem& first = page->items[0];
  EXPECT_EQ(first.product_id, "101");
  EXPECT_EQ(first.title, "Outfit Set");
  EXPECT_EQ(first.variant_name, "Blue");
  EXPECT_EQ(first.item_url, "https://booth.pm/ja/items/101?x=1");
  EXPECT_EQ(first.thumbnail_url, "https://img/101.png");
  EXPECT_EQ(first.shop_name, std::nullopt);  // the first text node of the shop link is blank
  EXPECT_EQ(first.shop_url, "https://shop-a.booth.pm/");
  // The blank label of button 12 comes from the nearest ancestor with a non-blank first label.
  const std::vector<LibraryDownloadable> expected = {{"11", "file_a.zip"}, {"12", "file_a.zip"}};
  EXPECT_EQ(first.downloadables, expected);
  const auto captures = downloadable_captures(first);
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(captures[1].downloadable_id, 12);
  EXPECT_EQ(page->items[1].downloadables, (std::vector<LibraryDownloadable>{{"21", "hat.zip"}}));
  EXPECT_EQ(page->next_page_url, "?page=2");
}

std::string bare_button(std::string_view id) {
  return "<a class='js-download-button' data-href='/downloadables/" + std::string(id) + "'>DL</a>";
}

// A header's downloadables are the buttons below the element siblings after it, up to the next
// ".border-b" element of any kind: not those inside the header, and a nested header's buttons
// count for the outer header too.
TEST(LibraryPageTest, DownloadablesBelongToTheRunsThatHoldThem) {
  const std::string html =
      "<div class='list'><div class='border-b'><a href='/items/1'>A</a>" + bare_button("90") + "</div> text " +
      bare_button("10") + "<div>" + bare_button("11") + "<div class='border-b'><a href='/items/2'>B</a></div>" +
      bare_button("12") + "</div><!-- c --><span class='border-b'></span>" + bare_button("13") +
      "<div class='border-b'>no link</div>" + bare_button("14") +
      "<div class='border-b'><a href='/items/1'>A again</a></div>" + bare_button("15") + "<p>" + bare_button("10") +
      bare_button("15") + "</p></div>" + bare_button("16");
  const auto page = parse_library_page(formats::HtmlDocument(html));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 2u);
  const auto ids = [](const LibraryPageItem& item) {
    std::vector<std::string> out;
    for (const auto& d : item.downloadables) out.push_back(d.downloadable_id);
    return out;
  };
  EXPECT_EQ(page->items[0].product_id, "1");
  EXPECT_EQ(ids(page->items[0]), (std::vector<std::string>{"10", "11", "12", "15", "10"}));
  EXPECT_EQ(page->items[1].product_id, "2");
  EXPECT_EQ(ids(page->items[1]), (std::vector<std::string>{"12"}));
}

TEST(LibraryPageTest, ShopNameIsTheFirstTextNodeTrimmed) {
  const std::string html =
      "<div class='border-b'><a href='/items/5'>T</a><a href='https://s.booth.pm/'> Shop "
      "<b>x</b></a></div>";
  const auto page = parse_library_page(formats::HtmlDocument(html));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.at(0).shop_name, "Shop");
}

TEST(LibraryPageTest, SecondLinkCompletesTheFirst) {
  const std::string html =
      "<div class='border-b'><a href='/items/7'><img src='thumb.png'></a>"
      "<a href='/items/7/'>Title (V)</a></div>";
  const auto page = parse_library_page(formats::HtmlDocument(html));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].title, "Title");
  EXPECT_EQ(page->items[0].variant_name, "V");
  EXPECT_EQ(page->items[0].thumbnail_url, "thumb.png");
  EXPECT_EQ(page->items[0].item_url, "/items/7");
}

TEST(LibraryPageTest, ItemCardLayoutWinsAndReadsCardAttributes) {
  const std::string html =
      "<div class='border-b'><a href='/items/9'>ignored</a></div><ul>"
      "<li class='item-card' data-product-id='1' data-product-name=' Name ' "
      "data-product-category='  '><a href='/en/items/1'>x</a>"
      "<div class='item-card__thumbnail'><img data-origin='' src='s.png'></div></li>"
      "<li class='item-card' data-product-id='1' data-product-name='Second'></li>"
      "<li class='item-card' data-product-id=''></li>"
      "<li class='item-card' data-product-id='abc'><div class='item-card__thumbnail'>"
      "<img data-lazy='l.png'></div></li></ul>";
  const auto page = parse_library_page(formats::HtmlDocument(html));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[0].product_id, "1");
  EXPECT_EQ(page->items[0].title, "Name");
  EXPECT_EQ(page->items[0].category, std::nullopt);
  EXPECT_EQ(page->items[0].thumbnail_url, std::nullopt);  // data-origin present but empty
  EXPECT_EQ(page->items[0].item_url, "/en/items/1");
  EXPECT_TRUE(page->items[0].downloadables.empty());
  EXPECT_EQ(page->items[1].product_id, "abc");
  EXPECT_EQ(page->items[1].thumbnail_url, "l.png");
}

TEST(LibraryPageTest, LibraryPageTest) {
  struct Case {
    std::string_view html;
    bool library;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"<form action='/sign_in'><input name=email></form>", false},
      {"<div class='pager'></div>", true},
      {"<a class='nav-item'>x</a>", true},
      {"<a rel='next' href='/library?page=3'>n</a>", true},
      {"<a rel='next' href=''>n</a>", false},
  };
  for (const Case& c : cases) {
    const auto page = parse_library_page(formats::HtmlDocument(c.html));
    EXPECT_EQ(page.has_value(), c.library) << c.html;
    if (page) {
      EXPECT_TRUE(page->items.empty());
    }
  }
}

TEST(LibraryPageTest, ItemPageMark) {
  EXPECT_TRUE(looks_like_item_page(formats::HtmlDocument("<div id='items' data-product-id=''><div class='pager'></div></div>")));
  EXPECT_FALSE(looks_like_item_page(formats::HtmlDocument("<div id='items'></div>")));
  EXPECT_FALSE(looks_like_item_page(formats::HtmlDocument("<div class='pager'></div>")));
}

TEST(LibraryPageTest, PageHashCoversTheBytesAsReceived) {
  EXPECT_EQ(sha256_hex(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(sha256_hex("<p>a</p>"), sha256_hex("<p>a</p> "));
}

TEST(LibraryPageTest, ProductIdsFromItemLinks) {
  EXPECT_EQ(product_id_from_item_url("/ja/items/123456?x=1"), "123456");
  EXPECT_EQ(product_id_from_item_url("https://booth.pm/items/123456"), "123456");
  EXPECT_EQ(product_id_from_item_url("/items/abc"), std::nullopt);
  EXPECT_EQ(product_id_from_item_url("/item/1"), std::nullopt);
}

TEST(LibraryPageTest, TitleSplit) {
  struct Case {
    std::string_view text;
    std::optional<std::string> title;
    std::optional<std::string> variant;
  };
  const std::vector<Case> cases = {
      {"Outfit Set (Blue)", "Outfit Set", "Blue"},
      {"Hat (A (B))", "Hat", "A (B)"},
      {"(Blue)", "(Blue)", std::nullopt},
      {"Outfit ()", "Outfit ()", std::nullopt},
      {"Outfit (Blue", "Outfit (Blue", std::nullopt},
      {"Outfit Blue)", "Outfit Blue)", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const TitleSplit split = split_title_variant(c.text);
    EXPECT_EQ(split.title, c.title) << c.text;
    EXPECT_EQ(split.variant_name, c.variant) << c.text;
  }
}

TEST(CatalogObservationTest, SourceUrlLocaleAndMissingFields) {
  struct Case {
    std::optional<std::string> item_url;
    std::string source_url;
    std::optional<std::string> locale;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "https://booth.pm/en/items/123", "en"},
      {"/ja/items/123", "https://booth.pm/ja/items/123", "ja"},
      {"//ja/items/123", "https://booth.pm/ja/items/123", "ja"},
      {"http://x.booth.pm/zh-tw/items/1", "http://x.booth.pm/zh-tw/items/1", "zh-tw"},
      {"https://booth.pm/ko/en/items/1", "https://booth.pm/ko/en/items/1", "en"},
      {"///", "https://booth.pm/", std::nullopt},
  };
  for (const Case& c : cases) {
    LibraryPageItem item;
    item.product_id = "123";
    item.item_url = c.item_url;
    const auto o = build_catalog_observation_from_item(item, "sha256:x", "t", std::nullopt, std::nullopt);
    EXPECT_EQ(o.source_url, c.source_url);
    EXPECT_EQ(o.source_locale, c.locale);
    EXPECT_EQ(o.missing_fields, (std::vector<std::string>{"price", "availability", "adult_badge",
                                                          "shop_name", "title", "image"}));
  }
  LibraryPageItem full;
  full.product_id = "9";
  full.title = "T";
  full.thumbnail_url = "i.png";
  full.shop_name = "S";
  const auto o = build_catalog_observation_from_item(full, "sha256:x", "t", "catalog-sync-a", "gifts");
  EXPECT_EQ(o.product_id, "booth:9");
  EXPECT_EQ(o.native_product_id, "9");
  EXPECT_EQ(o.image_urls, std::vector<std::string>{"i.png"});
  EXPECT_EQ(o.shop_name, "S");
  EXPECT_EQ(o.processor_version, "catalog-sync/0.1");
  EXPECT_EQ(o.library_type, "gifts");
  EXPECT_EQ(o.run_id, "catalog-sync-a");
  EXPECT_EQ(o.missing_fields,
            (std::vector<std::string>{"price", "availability", "adult_badge", "shop_name"}));
}

}  // namespace
}  // namespace telvo::acquisition
