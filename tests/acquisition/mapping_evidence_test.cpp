// Matching local entries to catalog products: the evidence ladder, refusals to guess, the
// verification against the product's downloads, and the word normalisation.
#include "acquisition/library_views/mapping_evidence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_views/library_entry_views.hpp"

namespace telvo::acquisition::mapping_evidence_test {
namespace {

using bdl_store::CopyRole;
using bdl_store::LibraryCopyRow;
using bdl_store::LibraryCopyView;

// The rows' views and their addresses, as the evidence takes them.
struct CopiesSeen {
  bdl_store::LibraryCopyViews views;
  std::vector<const LibraryCopyView*> pointers;
};
CopiesSeen views_of(const std::vector<LibraryCopyRow>& rows) {
  CopiesSeen out{bdl_store::copy_views(rows), {}};
  for (const LibraryCopyView& view : out.views.views) out.pointers.push_back(&view);
  return out;
}

// Views into the literals: they last for the whole program.
bdl_store::ListedProduct product(std::string_view id, std::optional<std::string_view> title) {
  bdl_store::ListedProduct p;
  p.product_id = id;
  if (title) p.title = bdl_store::NullableText{*title};
  return p;
}

LibraryCopyRow original(std::string relative, std::string sha, std::vector<std::string> mapped = {},
                        CopyRole role = CopyRole::Original) {
  LibraryCopyRow row;
  row.copy = bdl_store::PackedCopy(
      bdl_store::ArtifactCopy{.artifact_sha256 = std::move(sha), .relative_path = std::move(relative), .role = role});
  row.product_ids = std::move(mapped);
  return row;
}

TEST(MappingEvidence, Ladder) {
  const std::vector<bdl_store::ListedProduct> catalog = {
      product("booth:12345", "Cute Dress"), product("booth:123456", std::nullopt),
      product("booth:1234567", "Hat"), product("booth:777", "Twin"), product("booth:778", "twin"),
      product("local:abc", std::nullopt)};
  const ProductMatchIndex index = build_product_match_index(catalog);
  const ProductDigests digests = {{"booth:12345", {"sha256:a"}}};

  struct Case {
    std::string name;
    std::string display;
    std::vector<LibraryCopyRow> copies;
    std::optional<std::string> metadata;
    std::optional<MappingEvidence> expected;
  };
  const std::vector<Case> cases = {
      {"metadata link wins over mappings", "x", {original("a.zip", "sha256:a", {"booth:777"})},
       "booth:12345", MappingEvidence{"booth:12345", "mapping", "unverified"}},
      {"metadata outside the catalog falls through", "x",
       {original("a.zip", "sha256:z", {"booth:777"})}, "booth:999",
       MappingEvidence{"booth:777", "mapping", "unverified"}},
      {"two mapped products: no evidence, names not tried", "Hat 1234567",
       {original("a.zip", "sha256:z", {"booth:777"}), original("b.zip", "sha256:y", {"booth:778"})},
       std::nullopt, std::nullopt},
      {"generated copies' mappings are ignored", "x",
       {original("v.zip", "sha256:v", {"booth:777"}, CopyRole::GeneratedVpm)}, std::nullopt,
       std::nullopt},
      {"number in the display name", "Outfit 1234567 rev 2", {}, std::nullopt,
       MappingEvidence{"booth:1234567", "product_id", "unverified"}},
      {"booth id followed by a letter", "see booth:12345x", {}, std::nullopt,
       MappingEvidence{"booth:12345", "product_id", "unverified"}},
      {"a longer booth id holds the shorter", "see booth:123456", {}, std::nullopt, std::nullopt},
      {"other ids as substrings", "pack local:abc", {}, std::nullopt,
       MappingEvidence{"local:abc", "product_id", "unverified"}},
      {"title by file stem", "x", {original("dir/Cute  Dress.unitypackage", "sha256:q")},
       std::nullopt, MappingEvidence{"booth:12345", "name", "different"}},
      {"title matched, content agrees", "CUTE dress", {original("a.bin", "sha256:a")}, std::nullopt,
       MappingEvidence{"booth:12345", "name", "unverified"}},
      {"two products with one normalized title", "Twin", {}, std::nullopt, std::nullopt},
      {"nothing fits", "plain", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const CopiesSeen seen = views_of(c.copies);
    EXPECT_EQ(match_booth_product(c.display, seen.pointers, index, digests, c.metadata), c.expected) << c.name;
  }
}

TEST(MappingEvidence, ProductsByIdKeepTheLastOfAnId) {
  // Enough ids that probes collide and wrap; one id twice, one id empty.
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back("booth:" + std::to_string(i));
  ids.push_back("booth:7");
  ids.push_back("");
  std::vector<bdl_store::ListedProduct> catalog;
  for (const std::string& id : ids) catalog.push_back(product(id, std::nullopt));
  const ProductsById by_id = products_by_id(catalog);
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const auto found = by_id.find(catalog[i].product_id);
    ASSERT_NE(found, by_id.end()) << catalog[i].product_id;
    EXPECT_EQ(found->first, catalog[i].product_id);
    const bool replaced = catalog[i].product_id == "booth:7" && i != catalog.size() - 2;
    EXPECT_EQ(found->second, replaced ? catalog.size() - 2 : i);
  }
  for (const std::string_view absent : {"booth:40", "booth:", "booth:07", "local:1"}) {
    EXPECT_FALSE(by_id.contains(absent)) << absent;
  }
  EXPECT_FALSE(ProductsById().contains("booth:1"));
}

TEST(MappingEvidence, KeyTableFindsEveryIdOfAKey) {
  // Enough keys that buckets hold several; one key for three ids.
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("key " + std::to_string(i));
  std::vector<ProductKey> keys;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    keys.push_back({std::hash<std::string_view>{}(texts[i]), texts[i], texts[i]});
  }
  for (const std::string_view id : {"a", "b"}) keys.push_back({std::hash<std::string_view>{}("key 7"), "key 7", id});
  const ProductKeyTable table(keys);
  for (const auto& text : texts) {
    std::multiset<std::string_view> ids;
    for (const auto& hit : table.named(text)) {
      EXPECT_EQ(hit.key, text);
      ids.insert(hit.id);
    }
    const std::multiset<std::string_view> expected =
        text == "key 7" ? std::multiset<std::string_view>{"a", "b", "key 7"} : std::multiset<std::string_view>{text};
    EXPECT_EQ(ids, expected) << text;
  }
  for (const std::string_view absent : {"key 40", "key", ""}) EXPECT_TRUE(table.named(absent).empty()) << absent;
  EXPECT_TRUE(ProductKeyTable().named("key 1").empty());
}

}  // namespace
}  // namespace telvo::acquisition::mapping_evidence_test
