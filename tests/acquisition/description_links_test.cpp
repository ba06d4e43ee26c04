// Description links: item addresses, link classes, observations, link lists, terms links and
// the reverse lookup; and the terms link shapes.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/booth_pages/description_dependencies.hpp"
#include "acquisition/booth_pages/terms_links.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/dependency_observations.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/terms.hpp"
#include "formats/html_document.hpp"
#include "description_link_observation.hpp"

namespace telvo::acquisition {
namespace {

TEST(BoothItemIdTest, Addresses) {
  struct Case {
    std::string_view text;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"https://shop.booth.pm/items/123", "booth:123"},
      {"https://booth.pm/ja/items/123/", "booth:123"},
      {"https://booth.pm/items/123?ref=x#top", "booth:123"},
      {"https://booth.pm/items/00123", "booth:00123"},
      {"/en/items/45", "booth:45"},
      {"//booth.pm/items/5", "booth:5"},
      {" http://SHOP.Booth.PM/items/6 ", "booth:6"},
      {"https://booth.pm/items/18446744073709551615", "booth:18446744073709551615"},
      {"https://booth.pm/items/123/reviews", std::nullopt},
      {"https://booth.pm/items/0", std::nullopt},
      {"https://booth.pm/items/12a", std::nullopt},
      {"https://booth.pm/fr/items/123", std::nullopt},
      {"https://booth.pm/JA/items/123", std::nullopt},
      {"https://booth.pm/items", std::nullopt},
      {"HTTPS://booth.pm/items/1", std::nullopt},
      {"https://booth.pm:443/items/1", std::nullopt},
      {"https://u@booth.pm/items/1", std::nullopt},
      {"https://notbooth.pm/items/1", std::nullopt},
      {"https://example.com/items/1", std::nullopt},
      {"https://booth.pm", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"https://booth.pm/items/18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(booth_item_id_from_url(c.text), c.key) << c.text;
}

TEST(BoothItemIdTest, LinkClasses) {
  for (std::string_view text : {"Poiyomi Toon", "lilToon\xE5\xAF\xBE\xE5\xBF\x9C",
                                "\xE3\x82\xB7\xE3\x82\xA7\xE3\x83\xBC\xE3\x83\x80\xE3\x83\xBC\xE7\xB4\xA0\xE6\x9D\x90",
                                "SHADER pack"}) {
    EXPECT_EQ(classify_description_link(text), "shader") << text;
  }
  EXPECT_EQ(classify_description_link("Base avatar"), "other");
}

TEST(TermsLinksTest, Shapes) {
  BoothSettings settings;
  settings.licence_hosts = {"vn3.org"};
  struct Case {
    std::string_view url;
    std::optional<std::string_view> anchor;
    std::optional<std::string> source_id;
    std::optional<std::string> kind;
  };
  const std::vector<Case> cases = {
      {"https://drive.google.com/file/d/AbC_-1/view?usp=sharing", "x", "drive:AbC_-1", "drive"},
      {"https://drive.google.com/open?id=ID9", "x", "drive:ID9", "drive"},
      {"https://drive.google.com/uc?export=download&id=ID8", "x", "drive:ID8", "drive"},
      {"https://docs.google.com/document/d/DOC/edit", "x", "docs:DOC", "docs"},
      {"https://drive.google.com/file/d/a.b/view", "x", std::nullopt, std::nullopt},
      {"https://www.vn3.org/ja/x", "x", "vn3:https://www.vn3.org/ja/x", "vn3"},
      {"https://example.com/a", "\xE5\x88\xA9\xE7\x94\xA8\xE8\xA6\x8F\xE7\xB4\x84", "link:https://example.com/a", "link"},
      {"https://example.com/LICENSE.txt", "read me", "link:https://example.com/LICENSE.txt", "link"},
      {"https://example.com/a", "Base avatar", std::nullopt, std::nullopt},
      {"https://example.com/a", std::nullopt, "link:https://example.com/a", "link"},
      {"mailto:x@example.com", "terms", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto link = classify_terms_link(c.url, c.anchor, settings);
    EXPECT_EQ(link ? std::optional<std::string>(link->source_id) : std::nullopt, c.source_id) << c.url;
    if (link) {
      EXPECT_EQ(link->source_kind, *c.kind);
      EXPECT_EQ(link->source_url, c.url);
      EXPECT_EQ(link->google_file_id.has_value(), *c.kind == "drive" || *c.kind == "docs");
    }
  }
}

TEST(TermsLinksTest, DescriptionAndTextLinks) {
  EXPECT_FALSE(extract_terms_links(formats::HtmlDocument("<div id=items><article><p>no description</p></article></div>")));
  const std::string html =
      "<div id=items data-product-id=1><article><div class='js-market-item-detail-description "
      "description'><a href=' https://drive.google.com/file/d/F1/view '>pdf</a>"
      "<a href='https://drive.google.com/file/d/F1/view'>again</a><a href='https://x.example/'>"
      "\xE3\x83\xA9\xE3\x82\xA4\xE3\x82\xBB\xE3\x83\xB3\xE3\x82\xB9</a><a href='https://x.example/other'>other</a>"
      "<a href='https://x.example/" + std::string(5000, 'a') + "'>terms</a></div></article></div>";
  const auto links = extract_terms_links(formats::HtmlDocument(html));
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].source_id, "drive:F1");
  EXPECT_EQ((*links)[1].source_id, "link:https://x.example/");

  const auto found = find_text_links(
      "see https://booth.pm/items/9\xE3\x80\x80" "and <https://docs.google.com/document/d/D2>, "
      "\"http://a.example/x\" https:// end");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].source_url, "https://booth.pm/items/9");
  EXPECT_EQ(found[1].source_id, "docs:D2");
  EXPECT_EQ(found[2].source_url, "http://a.example/x");
}

class DescriptionLinksTest : public bdl_store::test::StoreTest {
 protected:
  void add_product(const std::string& native) {
    ASSERT_TRUE(bdl_store::record_product_observation(store(), bdl_store::test::observation(native)).has_value());
  }
};

std::string item_page(std::string_view links) {
  return "<div id='items' data-product-id='1'><article><div class='js-market-item-detail-description "
         "description'>" + std::string(links) + "</div></article></div>";
}

TEST_F(DescriptionLinksTest, ItemPageRecordsObservationsListAndTermsLinks) {
  add_product("1");
  add_product("2");
  const std::string html = item_page(
      "<a href='https://booth.pm/items/2'><img src='x'></a>"
      "<a href='https://booth.pm/items/2'>Poiyomi Toon</a>"
      "<a href='https://booth.pm/items/2'>second text</a>"
      "<a href='/items/3'>Base avatar</a><a href='/items/1'>self</a>"
      "<a href='https://example.com/'>site</a>"
      "<a href='https://drive.google.com/file/d/T1/view'>terms pdf</a>");
  ASSERT_TRUE(extract_description_links(store(), html, "booth:1", "sha256:h1", "2026-01-01T00:00:00.000Z").has_value());

  auto observations = bdl_store::list_product_dependency_observations(store(), "booth:1");
  ASSERT_TRUE(observations.has_value());
  ASSERT_EQ(observations->size(), 2u);
  const auto& shader = (*observations)[0];
  EXPECT_EQ(shader.dep_kind, "shader");
  EXPECT_EQ(shader.dep_name, "Poiyomi Toon");
  EXPECT_EQ(shader.raw_quote, "https://booth.pm/items/2");
  EXPECT_EQ(shader.resolved_ref_product_id, "booth:2");
  ASSERT_TRUE(shader.resolution_evidence);
  EXPECT_EQ(shader.resolution_evidence->at(0).link_text, "Poiyomi Toon");
  EXPECT_EQ(shader.extracted_by, "catalog-sync/0.2-description-links-v2");
  const auto& other = (*observations)[1];
  EXPECT_EQ(other.dep_kind, "other");
  EXPECT_EQ(other.resolved_ref_product_id, std::nullopt);

  auto lists = bdl_store::list_product_description_links(store());
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(lists->at("booth:1"), (std::vector<std::string>{"booth:2", "booth:3"}));

  auto terms = bdl_store::read_product_terms(store(), "booth:1");
  ASSERT_TRUE(terms.has_value());

  auto linking = apply_description_links_to_products(store(), "booth:2");
  ASSERT_TRUE(linking.has_value());
  EXPECT_EQ(*linking, (std::set<std::string>{"booth:1"}));
  EXPECT_TRUE(apply_description_links_to_products(store(), "booth:1")->empty());
}

TEST_F(DescriptionLinksTest, PageWithoutDescriptionChangesNothing) {
  add_product("1");
  ASSERT_TRUE(extract_description_links(store(), item_page("<a href='/items/2'>x</a>"), "booth:1", "h", "t").has_value());
  ASSERT_TRUE(extract_description_links(store(), "<div id=items data-product-id=1></div>", "booth:1", "h2", "t2").has_value());
  EXPECT_EQ(bdl_store::list_product_description_links(store())->at("booth:1"), std::vector<std::string>{"booth:2"});
}

TEST_F(DescriptionLinksTest, DescriptionTextSortsKeysAndWritesEmptyLists) {
  add_product("1");
  add_product("5");
  ASSERT_TRUE(record_description_links_for_product(
                  store(), "a https://booth.pm/items/9 b https://booth.pm/items/10 https://booth.pm/items/9 https://booth.pm/items/1",
                  "booth:1", "h", "t")
                  .has_value());
  ASSERT_TRUE(record_description_links_for_product(store(), "https://example.com/x", "booth:5", "h", "t").has_value());
  auto lists = bdl_store::list_product_description_links(store());
  EXPECT_EQ(lists->at("booth:1"), (std::vector<std::string>{"booth:10", "booth:9"}));
  EXPECT_TRUE(lists->at("booth:5").empty());
}

TEST_F(DescriptionLinksTest, ReverseLookupPrefersStoredListsAndTheLatestReading) {
  add_product("1");
  add_product("2");
  add_product("3");
  // Product 2 links to 3 through observations only (no stored list): the latest hash wins.
  auto observe = [&](const std::string& product, const std::string& href, const std::string& hash) {
    ASSERT_TRUE(
        bdl_store::insert_dependency_observation(store(), test::description_link_observation(product, href, hash, "t"))
            .has_value());
  };
  observe("booth:2", "https://booth.pm/items/3", "old");
  observe("booth:1", "https://booth.pm/items/3", "h");
  EXPECT_EQ(*apply_description_links_to_products(store(), "booth:3"), (std::set<std::string>{"booth:1", "booth:2"}));
  observe("booth:2", "https://booth.pm/items/1", "new");
  EXPECT_EQ(*apply_description_links_to_products(store(), "booth:3"), (std::set<std::string>{"booth:1"}));
  ASSERT_TRUE(bdl_store::upsert_product_description_links(store(), "booth:1", {}, "h", "t").has_value());
  EXPECT_TRUE(apply_description_links_to_products(store(), "booth:3")->empty());
}

}  // namespace
}  // namespace telvo::acquisition
