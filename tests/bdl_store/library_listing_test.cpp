// The library page's one reading of the library database: it gives what the separate listings
// give (the copies with their evidence, the entry cards with their artifacts, the catalog products
// with their facts and memberships, the downloadables of the managed files) over libraries whose
// rows tie, repeat, go unlisted or are removed; a value no decoder reads fails it.
#include "bdl_store/library_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using LibraryListingTest = WarehouseTest;

std::vector<std::string> texts_of(std::span<const std::string_view> views) {
  return std::vector<std::string>(views.begin(), views.end());
}

std::optional<std::string> text_of(const NullableText& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The listing against list_library_copies, list_warehouse_entries, list_all_catalog_products with
// its facts, the memberships, the removed cards and the downloadables, as the page once read them.
void expect_listing_equals_the_listings(BdlStore& store, ArtifactMode mode) {
  const auto listing = ok(read_library_listing(store));
  ASSERT_NE(listing, nullptr);
  const RemovedIdSet removed_entries = ok(list_removed_local_entry_ids(store));
  const RemovedIdSet removed_cards = ok(list_removed_product_card_ids(store));

  std::vector<LibraryCopyRow> rows = ok(list_library_copies(store));
  std::erase_if(rows, [&](const LibraryCopyRow& row) { return removed_entries.contains(row.copy.warehouse_item_id()); });
  const LibraryCopyViews views = copy_views(rows);
  ASSERT_EQ(listing->copies.size(), views.views.size());
  ASSERT_EQ(listing->item_of_copy.size(), views.views.size());
  for (std::size_t i = 0; i < views.views.size(); ++i) {
    const LibraryCopyView& got = listing->copies[i];
    const LibraryCopyView& want = views.views[i];
    SCOPED_TRACE(std::string(want.copy_id()));
    for (std::size_t t = 0; t < kCopyTexts; ++t) {
      if (t != kStoredPath) EXPECT_EQ(got.text(static_cast<CopyText>(t)), want.text(static_cast<CopyText>(t)));
    }
    std::string got_path;
    std::string want_path;
    EXPECT_EQ(got.stored_path(got_path), want.stored_path(want_path));
    EXPECT_EQ(got.role, want.role);
    EXPECT_EQ(got.superseded, want.superseded);
    EXPECT_EQ(got.archive_member_current, want.archive_member_current);
    EXPECT_EQ(got.expanded, want.expanded);
    EXPECT_EQ(got.size_bytes, want.size_bytes);
    EXPECT_EQ(got.managed_downloadable_id(), want.managed_downloadable_id());
    EXPECT_EQ(got.archive_parent_downloadable_id(), want.archive_parent_downloadable_id());
    EXPECT_EQ(texts_of(got.product_ids), texts_of(want.product_ids));
    EXPECT_TRUE(got.artifact_state.has_value());
  }

  std::vector<WarehouseEntryCard> cards = ok(list_warehouse_entries(store, mode));
  std::erase_if(cards, [&](const WarehouseEntryCard& card) { return removed_entries.contains(card.warehouse_item_id); });
  ASSERT_EQ(listing->items.size(), cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(cards[i].warehouse_item_id);
    WarehouseEntryCard card = ok(listed_item_card(listing->items[i], mode));
    std::vector<const LibraryCopyView*> own;
    for (std::size_t c = 0; c < listing->copies.size(); ++c) {
      if (listing->item_of_copy[c] == i) own.push_back(&listing->copies[c]);
    }
    card.artifacts = card_artifacts(own);
    EXPECT_EQ(card, cards[i]);
    EXPECT_EQ(listing->items[i].imported, cards[i].kind == "imported_material");
  }
  for (std::size_t c = 0; c < listing->copies.size(); ++c) {
    const std::uint32_t item = listing->item_of_copy[c];
    ASSERT_NE(item, LibraryListing::kNoItem);
    EXPECT_EQ(listing->items[item].warehouse_item_id, listing->copies[c].warehouse_item_id());
  }

  std::vector<ProductListingFacts> facts;
  const std::vector<CatalogProductSummary> products =
      ok(list_all_catalog_products(store, [&](std::size_t position, ProductListingFacts&& listed) {
        if (facts.size() <= position) facts.resize(position + 1);
        facts[position] = std::move(listed);
      }));
  ASSERT_EQ(listing->products.size(), products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    const ListedProduct& got = listing->products[i];
    const CatalogProductSummary& want = products[i];
    SCOPED_TRACE(want.product_id);
    EXPECT_EQ(got.product_id, want.product_id);
    EXPECT_EQ(text_of(got.title), want.title);
    EXPECT_EQ(text_of(got.shop_name), want.shop_name);
    EXPECT_EQ(text_of(got.variant_name), want.variant_name);
    EXPECT_EQ(text_of(got.price_amount), want.price ? std::optional<std::string>(want.price->amount) : std::nullopt);
    EXPECT_EQ(got.availability, want.availability_status);
    EXPECT_EQ(text_of(got.source_category), facts[i].source_category);
    EXPECT_EQ(text_of(got.published_at), facts[i].published_at);
    EXPECT_EQ(got.removed, removed_cards.contains(want.product_id));
    EXPECT_EQ(library_type_texts(got.sources), ok(list_product_library_types(store, want.product_id)));
  }
  std::unordered_map<std::string, std::optional<std::string>> first_seen;
  ok(read_product_library_memberships(store, [&](std::string_view id, ProductMembership&& membership) {
    keep_earliest_first_seen(first_seen[std::string(id)], std::move(membership.first_seen_at));
  }));
  for (const ListedProduct& product : listing->products) {
    const auto seen = first_seen.find(std::string(product.product_id));
    EXPECT_EQ(text_of(product.first_seen_at), seen == first_seen.end() ? std::nullopt : seen->second)
        << product.product_id;
  }

  std::map<std::int64_t, std::string> downloadables;
  const auto all = ok(list_downloadable_products(store));
  for (const LibraryCopyView& copy : listing->copies) {
    if (!copy.managed_downloadable_id()) continue;
    const auto found = all.find(*copy.managed_downloadable_id());
    if (found != all.end()) downloadables.insert(*found);
  }
  std::vector<DownloadableProduct> want;
  for (const auto& [id, product] : downloadables) want.push_back({id, product});
  EXPECT_EQ(listing->downloadable_products, want);
}

// Managed files, archives and their members, a generated package among originals, a superseded
// copy, mappings, memberships of several types, a removed entry and a removed card, and an item
// without copies.
TEST_F(LibraryListingTest, EqualsTheListingsOverEveryKindOfEvidence) {
  const std::string a = add_product("1");
  const std::string b = add_product("2");
  const std::string c = add_product("3");
  ProductObservation gifted = observation("1");
  gifted.library_type = "gifts";
  gifted.observed_at = "2025-12-01T00:00:00.000Z";
  record(gifted);
  ProductObservation detailed = observation("2");
  detailed.source_category = "3D";
  detailed.source_published_at = "2025-01-01";
  detailed.subproducts = {ObservedSubproduct{}, ObservedSubproduct{}};
  detailed.shop_name = "Shop";
  detailed.variant_name = "Blue";
  record(detailed);
  ProductObservation missing = observation("4");
  missing.status = ProductStatus::Missing;
  record(missing);
  ok(upsert_product_downloadables(store(), a, {{5, "v1.zip"}, {6, "v2.zip"}}, "t0", std::nullopt, std::nullopt));
  for (char digit : std::string("abcdef8")) add_artifact(digit, 3);
  ok(insert_artifact_mapping(store(), sha('a'), b, std::nullopt, std::nullopt, "t"));
  ok(insert_artifact_mapping(store(), sha('b'), a, std::nullopt, std::nullopt, "t"));
  ok(insert_artifact_mapping(store(), sha('c'), b, std::nullopt, std::nullopt, "t"));
  ok(insert_artifact_mapping(store(), sha('c'), c, std::nullopt, std::nullopt, "t"));

  const ArtifactCopy archive = ok(bind_new_managed_library_file(
      store(), {"whi-m", "Pack", "pack.zip", "/w/pack.zip", sha('a'), "dl", "2026-01-01", 5}));
  add_copy("whi-m", 'b', "extra.zip", CopyRole::Original, "2026-01-02");
  add_copy("whi-m", 'c', "pkg", CopyRole::GeneratedVpm, "2026-01-03");
  const ArtifactCopy member = add_copy("whi-m", 'e', "pack/m.txt", CopyRole::Original, "2026-01-03");
  const ArtifactCopy superseded = add_copy("whi-m", 'f', "old-pkg", CopyRole::GeneratedVpm, "2026-01-03");
  const std::string loose = add_item("Loose", "imported_material");
  add_copy(loose, 'd', "gen", CopyRole::GeneratedVpm, "2026-01-04");
  add_copy(loose, 'c', "same", CopyRole::Original, "2026-01-01");
  const std::string gone = add_item("Gone", "imported_material");
  add_copy(gone, '8', "g", CopyRole::Original, "2026-01-05");
  add_item("Empty", "downloaded_material");
  exec_sql(raw(), "INSERT INTO archive_members VALUES ('" + member.copy_id + "', '" + archive.copy_id + "', '" +
                      sha('a') + "', 'm.txt'); INSERT INTO archive_expansions VALUES ('" + archive.copy_id + "', '" +
                      sha('a') + "', 'expanded', NULL, 't'); INSERT INTO superseded_generated_copies VALUES ('" +
                      superseded.copy_id + "', '" + sha('a') + "', 't')");
  exec_sql(raw(), "UPDATE local_artifacts SET inspection_state = 'admitted' WHERE artifact_sha256 = '" + sha('d') + "'");

  for (ArtifactMode mode : {ArtifactMode::UseOriginalUnitypackage, ArtifactMode::GenerateVpm}) {
    expect_listing_equals_the_listings(store(), mode);
  }
  ok(remove_local_entries(store(), {"0.1", {gone}}, "cmd-1", "2026-02-01T00:00:00.000Z"));
  ok(remove_library_cards(store(), {"0.2", {{"product", c}}}, "cmd-2", "2026-02-01T00:00:00.000Z"));
  expect_listing_equals_the_listings(store(), ArtifactMode::GenerateVpm);
  const auto listing = ok(read_library_listing(store()));
  EXPECT_EQ(std::ranges::count_if(listing->items, [&](const ListedItem& item) { return item.warehouse_item_id == gone; }),
            0);
}

// Creation times repeated apart in the stored order, evidence rows of copies that are not listed
// before, between and after the listed ones, copy ids that share long prefixes, a copy whose
// artifact row is missing, and products, items, copies and expansions whose ids sort apart from
// the order they were written in (an incomplete product among them).
TEST_F(LibraryListingTest, EqualsTheListingsWhereRowsTieOrGoUnlisted) {
  add_product("9");
  ProductObservation missing = observation("5");
  missing.status = ProductStatus::Missing;
  record(missing);
  add_product("10");
  const std::string p1 = add_product("1");
  const std::string p2 = add_product("2");
  exec_sql(raw(), "INSERT INTO warehouse_items (warehouse_item_id, display_name, folder_name, kind, created_at) "
                  "VALUES ('whi-~late', 'Late', 'late', 'imported_material', 't'), "
                  "('whi-!early', 'Early', 'early', 'downloaded_material', 't')");
  for (char digit : std::string("0abcdef9")) add_artifact(digit, 3);
  for (const auto& [digit, product] : std::vector<std::pair<char, std::string>>{
           {'0', p1}, {'b', p2}, {'b', p1}, {'e', p1}, {'9', p2}}) {
    ok(insert_artifact_mapping(store(), sha(digit), product, std::nullopt, std::nullopt, "t"));
  }
  const std::string item = add_item();
  std::map<char, std::string> id;
  for (const auto& [digit, created] : std::vector<std::pair<char, const char*>>{
           {'a', "2026-01-03"}, {'b', "2026-01-01"}, {'c', "2026-01-03"}, {'d', "2026-01-02"}, {'e', "2026-01-01"}}) {
    id[digit] = add_copy(item, digit, std::string(1, digit), CopyRole::Original, created).copy_id;
  }
  for (const std::string& copy : {std::string("cpy-whi-00000000000000000001"), std::string("cpy-whi-0000000000000000"),
                                  std::string("cpy-whi-0000000000000000\xc3\xa9"), std::string("cpy-")}) {
    exec_sql(raw(), "INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, relative_path, "
                    "stored_path, role, created_at) VALUES ('" + copy + "','" + sha('f') + "','" + item + "','p" +
                        std::to_string(copy.size()) + "','/w/p','original','2026-01-02')");
  }
  const std::string before = "!";
  const std::string between = id['b'] + "0";
  const std::string after = "~~~~";
  exec_sql(raw(), "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; "
                  "INSERT INTO managed_library_files VALUES (11,'" + id['a'] + "','dl','t'),(12,'" + id['d'] +
                      "','dl','t'),(13,'" + before + "','dl','t'),(14,'" + between + "','dl','t'); "
                      "INSERT INTO superseded_generated_copies VALUES ('" + between + "','" + sha('a') + "','t'); "
                      "INSERT INTO archive_members VALUES ('" + id['c'] + "','" + id['a'] + "','" + sha('a') +
                      "','m1'),('" + id['e'] + "','" + after + "','" + sha('a') + "','m2'),('" + before + "','" +
                      id['a'] + "','" + sha('a') + "','m3'); "
                      "INSERT INTO archive_expansions VALUES ('" + id['a'] + "','" + sha('a') +
                      "','expanded',NULL,'t'),('" + id['d'] + "','" + sha('a') + "','failed',NULL,'t'); "
                      "INSERT INTO artifact_copies VALUES ('cpy-0-orphan','" + sha('5') + "','" + item +
                      "','o','/w/o','original','2026-01-02'); "
                      "UPDATE local_artifacts SET inspection_state = 'odd' WHERE artifact_sha256 = '" + sha('9') + "'");
  // The expansions again, out of copy id order, with those of unlisted copies after and before
  // the listed ones.
  exec_sql(raw(), "DELETE FROM archive_expansions");
  for (const auto& [copy, state] : std::vector<std::pair<std::string, const char*>>{
           {id['d'], "failed"}, {after, "expanded"}, {id['a'], "expanded"}, {before, "expanded"}}) {
    exec_sql(raw(),
             "INSERT INTO archive_expansions VALUES ('" + copy + "','" + sha('a') + "','" + state + "',NULL,'t')");
  }
  expect_listing_equals_the_listings(store(), ArtifactMode::UseOriginalUnitypackage);
}

// The listing holds a stored path as a head kept once and the rest, the rest being the relative
// path where the stored path ends in it: every form reads back whole.
TEST_F(LibraryListingTest, EqualsTheListingsOverEveryFormOfStoredPath) {
  add_artifact('f', 3);
  const std::string item = add_item();
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"a/b.txt", "/w/item/a/b.txt"},   // the item's folder, then the relative path
      {"a/c.txt", "/w/item/a/c.txt"},   // the same head again
      {"p", "/w/xp"},                   // ends in it, but not after a separator
      {"q", "q"},                       // the relative path alone
      {"r", "/r"},                      // the root, then the relative path
      {"s", "C:\\w\\item\\s"},          // after a backslash
      {"", "/w/empty"},                 // no relative path
      {"t", "/w/item/t/elsewhere.txt"}  // no relation
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    exec_sql(raw(),
             "INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, relative_path, "
             "stored_path, role, created_at) VALUES ('cpy-path-" +
                 std::to_string(i) + "','" + sha('f') + "','" + item + "','" + paths[i].first + "','" +
                 paths[i].second + "','original','2026-01-02')");
  }
  expect_listing_equals_the_listings(store(), ArtifactMode::UseOriginalUnitypackage);
}

// A state, a role or a price that no decoder reads fails the reading.
TEST_F(LibraryListingTest, FailsOnAValueNoDecoderReads) {
  add_product("1");
  add_artifact('a', 3);
  const std::string item = add_item();
  add_copy(item, 'a', "a");
  ok(read_library_listing(store()));
  struct Case {
    const char* name;
    std::string sql;
    std::string undo;
  };
  const std::vector<Case> cases = {
      {"artifact state", "UPDATE local_artifacts SET inspection_state = 'odd'",
       "UPDATE local_artifacts SET inspection_state = 'inspected'"},
      {"copy role", "UPDATE artifact_copies SET role = 'Original'", "UPDATE artifact_copies SET role = 'original'"},
      {"price without currency", "UPDATE products SET price_amount = '100', price_currency = NULL",
       "UPDATE products SET price_amount = NULL"},
  };
  for (const Case& c : cases) {
    exec_sql(raw(), "PRAGMA ignore_check_constraints = ON; " + c.sql);
    EXPECT_FALSE(read_library_listing(store()).has_value()) << c.name;
    exec_sql(raw(), c.undo);
    EXPECT_TRUE(read_library_listing(store()).has_value()) << c.name;
  }
}

// The full summaries of a page's products come as the catalog lists them, none for an id that is
// no complete product.
TEST_F(LibraryListingTest, CatalogSummariesOfAskedProducts) {
  ProductObservation priced = observation("1");
  priced.price_amount = "500";
  priced.price_currency = "JPY";
  record(priced);
  ProductObservation varied = observation("2");
  varied.subproducts = {ObservedSubproduct{}, ObservedSubproduct{}};
  record(varied);
  ProductObservation missing = observation("3");
  missing.status = ProductStatus::Missing;
  record(missing);
  add_artifact('a', 3);
  ok(insert_artifact_mapping(store(), sha('a'), "booth:2", std::nullopt, std::nullopt, "t"));
  std::vector<std::uint32_t> counts;
  const std::vector<CatalogProductSummary> all =
      ok(list_all_catalog_products(store(), [&](std::size_t position, ProductListingFacts&& facts) {
        if (counts.size() <= position) counts.resize(position + 1);
        counts[position] = facts.subproduct_count;
      }));
  ASSERT_EQ(all.size(), 2u);
  const std::vector<std::string_view> asked = {"booth:2", "booth:3", "booth:1", "booth:9"};
  const auto found = ok(read_catalog_summaries(store(), asked));
  ASSERT_EQ(found.size(), asked.size());
  EXPECT_EQ(found[0], (CatalogSummaryAndCount{all[1], counts[1]}));
  EXPECT_EQ(found[0]->summary.imported_artifacts, 1u);
  EXPECT_EQ(found[0]->subproduct_count, 2u);
  EXPECT_EQ(found[1], std::nullopt);
  EXPECT_EQ(found[2], (CatalogSummaryAndCount{all[0], counts[0]}));
  EXPECT_EQ(found[3], std::nullopt);
}

}  // namespace
}  // namespace telvo::bdl_store::test
