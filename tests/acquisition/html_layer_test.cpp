// The HTML layer: selector features, scope rules, attribute case rules, text normalisation,
// template contents, and the nesting cut on pathological documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "acquisition/booth_pages/booth_selectors.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "formats/css_selector.hpp"
#include "formats/html_document.hpp"
#include "formats/page_text.hpp"

namespace telvo::acquisition {
namespace {

std::vector<std::string> ids_of(const std::vector<const formats::HtmlNode*>& nodes) {
  std::vector<std::string> out;
  for (const formats::HtmlNode* n : nodes) out.emplace_back(formats::attribute(n, "id").value_or("?"));
  return out;
}

std::vector<std::string> select_ids(std::string_view html, std::string_view selector) {
  const formats::HtmlDocument document(html);
  auto compiled = formats::Selector::compile(selector);
  EXPECT_TRUE(compiled.has_value()) << selector;
  if (!compiled.has_value()) return {};
  return ids_of(select_all(document.root(), *compiled));
}

// Each selector against `html`: the ids of what it selects, in document order.
struct SelectionCase {
  std::string_view selector;
  std::vector<std::string> ids;
};
void expect_selections(std::string_view html, const std::vector<SelectionCase>& cases) {
  for (const SelectionCase& c : cases) EXPECT_EQ(select_ids(html, c.selector), c.ids) << c.selector;
}

TEST(SelectorTest, EveryConstantCompiles) {
  for (std::string_view text : selectors::kAll) {
    EXPECT_TRUE(formats::Selector::compile(text).has_value()) << text;
  }
}

TEST(SelectorTest, RefusesWhatThePagesNeverUse) {
  for (std::string_view text : {"a > b", "a + b", "a ~ b", "a:hover", ":not(a)", "[a^='x']",
                                "[a$='x']", "[a|='x']", "*", "", "a,", "[a='x'", "#"}) {
    EXPECT_FALSE(formats::Selector::compile(text).has_value()) << text;
  }
}

TEST(SelectorTest, FeaturesMatchAsInBrowsers) {
  const std::string html =
      "<div id=d1 class='x y'><a id=a1 href='/items/1' rel='NEXT'>t</a>"
      "<span id=s1 class='x'></span><input id=i1 name='cart_item[variation_id]'>"
      "<p id=p1 class='bg-primary700 other' data-k=''></p><p id=p2 class='X'></p></div>";
  expect_selections(html, {
      {"a", {"a1"}},
      {"#s1", {"s1"}},
      {".x", {"d1", "s1"}},
      {".x.y", {"d1"}},
      {"div.x.y", {"d1"}},
      {".X", {"p2"}},  // classes compare exactly
      {"[data-k]", {"p1"}},
      {"a[href*='/items/']", {"a1"}},
      {"a[href*='']", {}},
      {"a[rel='next']", {"a1"}},  // rel compares ASCII case-insensitively
      {"[class~='bg-primary700']", {"p1"}},
      {"[class~='primary']", {}},
      {"input[name='cart_item[variation_id]']", {"i1"}},
      {"div span", {"s1"}},
      {"div #s1", {"s1"}},
      {"span div", {}},
      {"p, a", {"a1", "p1", "p2"}},  // document order, not list order
  });
}

TEST(SelectorTest, ValuesOtherThanRelAndTypeAreCaseSensitive) {
  EXPECT_EQ(select_ids("<a id=a href='/ITEMS/1'></a>", "a[href*='/items/']"),
            std::vector<std::string>{});
  EXPECT_EQ(select_ids("<script id=s type='Application/LD+JSON'></script>",
                       "script[type='application/ld+json']"),
            std::vector<std::string>{"s"});
}

TEST(SelectorTest, ScopeIsACandidateAndAncestorsMayLieAboveIt) {
  const formats::HtmlDocument document("<article id=art><div id=sum class=summary><h2 id=h>T</h2></div></article>");
  const formats::HtmlNode* summary = select_first(document.root(), formats::Selector::constant(".summary"));
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(select_first(summary, formats::Selector::constant("article .summary")), summary);
  EXPECT_EQ(ids_of(select_all(summary, formats::Selector::constant("div"))), std::vector<std::string>{"sum"});
  const formats::HtmlNode* article = select_first(document.root(), formats::Selector::constant("article"));
  EXPECT_EQ(select_first(article, formats::Selector::constant("article")), article);
}

// Class lists and tag names as the selectors test them: whole class names between any HTML white
// space, and unknown or foreign tags by their spelling.
TEST(SelectorTest, ClassesAndTagsMatchWholeNames) {
  const std::string html =
      "<div id=d1 class='border-bottom'></div><div id=d2 class='xborder-b'></div>"
      "<div id=d3 class='\tborder-b\n'></div><div id=d4 class='a border-b-x border-b'></div>"
      "<div id=d5 class='border-b'></div><my-el id=m1 class='border-b'></my-el><MY-EL id=m2></MY-EL>"
      "<svg><path id=p1></path><a id=a1></a></svg><span id=s1 class=''></span>";
  expect_selections(html, {
      {".border-b", {"d3", "d4", "d5", "m1"}},
      {"div.border-b", {"d3", "d4", "d5"}},
      {"my-el", {"m1"}},  // unknown tags keep their source spelling
      {"my-el.border-b", {"m1"}},
      {"path", {"p1"}},
      {"a", {"a1"}},
      {"svg a", {"a1"}},
  });
  const formats::HtmlDocument document(html);
  const formats::HtmlNode* d4 = select_first(document.root(), formats::Selector::constant("#d4"));
  ASSERT_NE(d4, nullptr);
  for (std::string_view name : {"", " ", "border-b x", "border", "b"}) EXPECT_FALSE(formats::has_class(d4, name)) << name;
  EXPECT_TRUE(formats::has_class(d4, "a"));
  EXPECT_FALSE(formats::class_list_includes("a  b", "a  b"));
  EXPECT_TRUE(formats::class_list_includes("\fa\rb", "b"));
}

// The nodes below `scope` in document order, read from the child lists.
std::vector<const formats::HtmlNode*> listed_below(const formats::HtmlNode* scope) {
  std::vector<const formats::HtmlNode*> out;
  for (const formats::HtmlNode* child : formats::child_nodes(scope)) {
    out.push_back(child);
    const auto below = listed_below(child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// The walk climbs parent links; after the tree builder moved nodes (misnested formatting, table
// content put before the table, a second body tag) it still meets every node below its scope once,
// in the order of the child lists.
TEST(HtmlDocumentTest, WalksFollowTheChildListsOfAReshapedTree) {
  const std::string html =
      "<p id=p1><b id=b1>1<i id=i1>2</b>3</i>4</p><table id=t1><tr><td>x</td></tr>a<div id=f1>b</div>"
      "<tr><td><table id=t2>c<span id=f2></span></table></td></tr></table><body class=z>"
      "<a id=a1 href='/items/1'><div id=d1>x</div></a><template><a id=a2></a></template><p id=p2>";
  const formats::HtmlDocument document(html);
  const auto every = listed_below(document.root());
  ASSERT_GT(every.size(), 20u);
  for (const formats::HtmlNode* scope : every) {
    std::vector<const formats::HtmlNode*> walked;
    formats::for_each_descendant(scope, [&](const formats::HtmlNode* n) {
      walked.push_back(n);
      return true;
    });
    EXPECT_EQ(walked, listed_below(scope));
  }
  std::vector<const formats::HtmlNode*> first_three;
  formats::for_each_descendant(document.root(), [&](const formats::HtmlNode* n) {
    first_three.push_back(n);
    return first_three.size() < 3;
  });
  EXPECT_EQ(first_three, std::vector<const formats::HtmlNode*>(every.begin(), every.begin() + 3));
  EXPECT_EQ(ids_of(formats::select_all(document.root(), formats::Selector::constant("div"))),
            (std::vector<std::string>{"f1", "d1"}));
}

// Whole-document selections read the document's element list (tag, id and classes read once);
// they find what a walk of the tree finds, for every selector the pages use and some more.
TEST(HtmlDocumentTest, TheElementListSelectsAsTheTreeWalkDoes) {
  const std::vector<std::string> pages = {
      "<p id=p1 class='x  y'><b id=b1>1<i id=i1 class=y>2</b>3</i>4</p><table id=t1><tr><td>x</td></tr>"
      "<div id=f1 class='border-b'>b</div><tr><td><table id=t2>c<span id=f2 class=x></span></table></td></tr>"
      "</table><body class=z><my-el id=m1 class='x'></my-el><svg><path id=s1 class=y></path></svg>"
      "<template><a id=a2 class=x></a></template><a id=a1 class=y rel=NEXT href='/items/1'>t</a>",
      "<html><head><script type='application/ld+json'>{}</script></head><body><div id=items "
      "data-product-id=1><article><div class='summary'><h2 id=h>T</h2></div><div class='shop-name'>S</div>"
      "<ul id=variations><li class='variation-item x'><div data-product-variant=3 class=variation-name>"
      "</div></li></ul><div id=js-item-wishlist-button class='js-market-item-detail-description description'>"
      "</div></article></div><li class='item-card' data-product-id=4><div class=item-card__thumbnail>"
      "<img src=a.png></div></li><div class='border-b'><a class='js-download-button' data-href=1></a></div>"
      "<div class='market-items text-14'></div></body></html>",
  };
  std::vector<std::string_view> texts(selectors::kAll.begin(), selectors::kAll.end());
  for (std::string_view more : {"p", ".x", ".y", "#i1", "p .y", "table span.x", "my-el", "path.y", "a.x",
                                "body .y", "td div, b i", "[class]", "#items li"}) {
    texts.push_back(more);
  }
  const auto nodes_of = [](const std::vector<const formats::HtmlElement*>& listed) {
    std::vector<const formats::HtmlNode*> out;
    for (const formats::HtmlElement* element : listed) out.push_back(element->node);
    return out;
  };
  for (const std::string& html : pages) {
    const formats::HtmlDocument document(html);
    const auto& elements = document.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const formats::HtmlNode* parent = formats::parent_node(elements[i].node);
      EXPECT_EQ(elements[i].parent < 0 ? document.root() : elements[static_cast<std::size_t>(elements[i].parent)].node,
                parent);
    }
    for (std::string_view text : texts) {
      const auto selector = formats::Selector::constant(text);
      const auto walked = formats::select_all(document.root(), selector);
      EXPECT_EQ(nodes_of(formats::select_all_each<1>(document, {&selector})[0]), walked) << text;
      EXPECT_EQ(formats::select_first(document, selector), walked.empty() ? nullptr : walked.front()) << text;
      // Below one element: its run of the list.
      for (std::size_t i = 0; i < elements.size(); ++i) {
        EXPECT_EQ(nodes_of(formats::select_all(document.subtree(i), selector)), formats::select_all(elements[i].node, selector))
            << text << " below " << i;
      }
    }
    // Several selectors in one pass find what each finds alone.
    const auto a = formats::Selector::constant("a[href*='/items/']");
    const auto div = formats::Selector::constant("div");
    const auto p = formats::Selector::constant("p, span");
    const auto found = formats::select_all_each<3>(document, {&a, &div, &p});
    EXPECT_EQ(nodes_of(found[0]), formats::select_all(document.root(), a));
    EXPECT_EQ(nodes_of(found[1]), formats::select_all(document.root(), div));
    EXPECT_EQ(nodes_of(found[2]), formats::select_all(document.root(), p));
  }
}

TEST(HtmlDocumentTest, TemplateContentsAreNeitherMatchedNorRead) {
  const formats::HtmlDocument document("<div id=d>a<template><span id=t>hidden</span></template>b</div>");
  EXPECT_EQ(select_first(document.root(), formats::Selector::constant("#t")), nullptr);
  const formats::HtmlNode* div = select_first(document.root(), formats::Selector::constant("#d"));
  EXPECT_EQ(formats::normalize_element_text(div), "a b");
}

TEST(HtmlDocumentTest, NormalisedTextSeparatesAdjacentNodesAndCollapsesUnicodeSpace) {
  struct Case {
    std::string_view html;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"<p id=x>Outfit <b>A</b>for avatars</p>", "Outfit A for avatars"},
      {"<p id=x>\xE3\x80\x80 a\xC2\xA0\xC2\xA0 b \xE2\x80\xA8</p>", "a b"},
      {"<p id=x>  </p>", ""},
      {"<p id=x>a<!-- c -->b</p>", "a b"},
  };
  for (const Case& c : cases) {
    const formats::HtmlDocument document(c.html);
    EXPECT_EQ(formats::normalize_element_text(select_first(document.root(), formats::Selector::constant("#x"))), c.expected);
  }
}

TEST(HtmlDocumentTest, TextsAndAttributesOfEverySizeReadBackWhole) {
  // Sizes around the parser's memory blocks and far past them, among many small nodes.
  for (const std::size_t size : {std::size_t{15}, std::size_t{16'383}, std::size_t{16'385}, std::size_t{65'537},
                                 std::size_t{3'000'001}}) {
    const std::string text(size, 'x');
    std::string html = "<div>";
    for (int i = 0; i < 200; ++i) html += "<p id='p" + std::to_string(i) + "'>" + std::to_string(i) + "</p>";
    html += "<span id='big' title='" + text + "'>" + text + "</span><i id='after'>a</i></div>";
    const formats::HtmlDocument document(html);
    const auto spans = select_ids(html, "#big");
    ASSERT_EQ(spans, std::vector<std::string>{"big"}) << size;
    auto big = formats::Selector::compile("#big");
    ASSERT_TRUE(big.has_value());
    const auto found = formats::select_all(document.root(), *big);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(formats::attribute(found[0], "title"), std::optional<std::string_view>(text)) << size;
    EXPECT_EQ(formats::concatenated_text(found[0]), text) << size;
    EXPECT_EQ(select_ids(html, "i"), std::vector<std::string>{"after"}) << size;
  }
}

TEST(PageTextTest, TrimAndSplitUseUnicodeWhiteSpace) {
  EXPECT_EQ(core::trim_unicode_white_space("\xE3\x80\x80 x \xE2\x80\x8A"), "x");
  EXPECT_EQ(core::trim_unicode_white_space("\xE3\x81\x82"), "\xE3\x81\x82");  // あ is not white space
  EXPECT_EQ(formats::normalize_inline_text(" a \t\n b "), "a b");
  EXPECT_EQ(formats::normalize_description_text("\r\n\r\na\r\n\r\n\r\nb \rc\n\n"), "a\n\nb\nc");
}

// The page parsers' white space, stepped through as UTF-8, is exactly the Unicode White_Space list.
TEST(PageTextTest, WhiteSpaceMatchesTheUnicodeProperty) {
  const auto listed = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    core::append_utf8(utf8, c);
    const bool ours =
        core::trim_unicode_white_space(utf8).empty() && core::contains_unicode_white_space(utf8);
    ASSERT_EQ(ours, listed(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(HtmlNestingTest, CutsBeforeTheTagThatPassesTheLimit) {
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<div>";
  const std::size_t cut = formats::html_parse_cut(deep);
  EXPECT_EQ(cut, formats::kMaxHtmlNesting * 5);
  std::string balanced;
  for (int i = 0; i < 3000; ++i) balanced += "<div><p>x<br><img src='a>b'></div>";
  EXPECT_EQ(formats::html_parse_cut(balanced), balanced.size());
  EXPECT_EQ(formats::html_parse_cut("<script><div><div></script><div>"), std::string("<script><div><div></script><div>").size());
}

std::string tag_with(std::string_view name, std::size_t attributes, std::string_view form = " a{}") {
  std::string tag = "<" + std::string(name);
  for (std::size_t i = 0; i < attributes; ++i) {
    std::string one(form);
    if (const std::size_t at = one.find("{}"); at != std::string::npos) one.replace(at, 2, std::to_string(i));
    tag += one;
  }
  return tag + ">";
}

// The tokenizer compares every attribute of a tag with the others, and every html or body tag's
// with those its element gathered: the cut keeps both bounded.
TEST(HtmlAttributeCutTest, CutsBeforeTheTagThatPassesTheBound) {
  const std::size_t bound = formats::kMaxHtmlAttributes;
  struct Case {
    const char* name;
    std::string before;  // the cut, when there is one, falls right after this text
    std::string rest;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"a tag at the bound", "<p>", tag_with("div", bound), false},
      {"one attribute more", "<p>", tag_with("div", bound + 1), true},
      {"names right after quoted values", "<p>", tag_with("div", bound / 2 + 1, " a{}=\"x\"b{}='y'"), true},
      {"a quoted value that never closes", "<p>", "<div v='" + tag_with("div", bound + 1), false},
      {"quotes of the other kind inside a value", "<p>", "<div v=\"'>'\" " + tag_with("div", bound + 1).substr(1), true},
      {"valued and repeated names count", "<p>", tag_with("div", bound + 1, " x=1"), true},
      {"an end tag", "<div>", tag_with("/div", bound + 1), true},
      {"body tags gathering past the bound", tag_with("body", 300), tag_with("body", 300), true},
      {"body tags gathering up to the bound", tag_with("body", bound / 2), tag_with("body", bound / 2), false},
      {"script text is not markup", "<script>", tag_with("div", bound + 1) + "</script>", false},
      {"style inside svg is markup", "<svg><style>", tag_with("div", bound + 1), true},
      {"an abruptly closed comment", "<!-->", tag_with("div", bound + 1), true},
      {"a comment that holds it", "<!--", tag_with("div", bound + 1) + "-->", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = c.before + c.rest;
    EXPECT_EQ(formats::html_parse_cut(html), c.cut ? c.before.size() : html.size());
  }
  // The parser never sees the heavy element: what it does see carries its attributes in full.
  const std::string page = "<html><body><p id=keep>x</p>" + tag_with("div", 80000) + "</div></body></html>";
  const formats::HtmlDocument document(page);
  std::size_t elements = 0;
  formats::for_each_descendant(document.root(), [&](const formats::HtmlNode* n) {
    if (formats::is_element(n)) ++elements;
    EXPECT_FALSE(formats::attribute(n, "a0").has_value());
    return true;
  });
  EXPECT_EQ(elements, 4u);  // html, head, body, p
}

// The parser reads noscript content as markup, so its nesting counts.
TEST(HtmlNestingTest, NoscriptContentIsMarkup) {
  std::string deep = "<noscript>";
  for (std::size_t i = 0; i < 2000; ++i) deep += "<div>";
  EXPECT_EQ(formats::html_parse_cut(deep), std::string("<noscript>").size() + (formats::kMaxHtmlNesting - 1) * 5);
}

// Long runs of unclosed elements make the tree builder slow; the cut keeps these linear.
TEST(HtmlNestingTest, PathologicalPagesParseToTheEnd) {
  for (std::string_view tag : {"<div>", "<b>", "<span><i>", "<table><tr><td>"}) {
    std::string html;
    for (int i = 0; i < 40000; ++i) html += tag;
    html += "<a rel=next href='/library?page=2'>n</a>";
    const formats::HtmlDocument document(html);
    std::unordered_map<const formats::HtmlNode*, int> depth_of{{document.root(), 0}};
    int depth = 0;
    formats::for_each_descendant(document.root(), [&](const formats::HtmlNode* n) {
      const int d = depth_of[formats::parent_node(n)] + 1;
      depth_of[n] = d;
      depth = std::max(depth, d);
      return true;
    });
    EXPECT_LT(depth, 5000) << tag;
  }
}

}  // namespace
}  // namespace telvo::acquisition
