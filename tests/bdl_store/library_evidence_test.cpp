// Library evidence: order times (membership rule, never backwards, all or nothing, exact key
// prefix), the copy listing with its evidence columns and the generated-copy product merge, the
// product fact maps and the description links.
#include "bdl_store/library_evidence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using LibraryEvidenceTest = WarehouseTest;

// Each listed product's listing facts, by product id.
std::unordered_map<std::string, ProductListingFacts> listing_facts(BdlStore& store) {
  std::vector<ProductListingFacts> by_position;
  const auto products = ok(list_all_catalog_products(store, [&](std::size_t position, ProductListingFacts&& facts) {
    if (by_position.size() <= position) by_position.resize(position + 1);
    by_position[position] = std::move(facts);
  }));
  std::unordered_map<std::string, ProductListingFacts> facts;
  for (std::size_t i = 0; i < products.size() && i < by_position.size(); ++i) {
    facts[products[i].product_id] = std::move(by_position[i]);
  }
  return facts;
}
// The product tables' rows collected by product id, as the library page files them.
std::unordered_map<std::string, ProductFirstSeenTimes> first_seen_times(BdlStore& store) {
  std::unordered_map<std::string, ProductFirstSeenTimes> times;
  for (auto& [id, facts] : listing_facts(store)) times[id].published_at = std::move(facts.published_at);
  ok(read_product_library_memberships(store, [&](std::string_view id, ProductMembership&& membership) {
    keep_earliest_first_seen(times.at(std::string(id)).library_first_seen_at, std::move(membership.first_seen_at));
  }));
  return times;
}
std::unordered_map<std::string, std::uint32_t> subproduct_counts(BdlStore& store) {
  std::unordered_map<std::string, std::uint32_t> counts;
  for (const auto& [id, facts] : listing_facts(store)) counts[id] = facts.subproduct_count;
  return counts;
}
std::unordered_map<std::string, std::optional<std::string>> source_categories(BdlStore& store) {
  std::unordered_map<std::string, std::optional<std::string>> categories;
  for (const auto& [id, facts] : listing_facts(store)) categories[id] = facts.source_category;
  return categories;
}
std::unordered_map<std::string, std::vector<std::string>> library_memberships(BdlStore& store) {
  std::unordered_map<std::string, std::vector<std::string>> memberships;
  ok(read_product_library_memberships(store, [&](std::string_view id, ProductMembership&& membership) {
    memberships[std::string(id)].push_back(std::move(membership.library_type));
  }));
  return memberships;
}

TEST_F(LibraryEvidenceTest, OrderTimesNeedAMembershipAndOnlyMoveForward) {
  ProductObservation member = observation("1");
  member.library_type = "gifts";
  record(member);
  ProductObservation other = observation("3");
  other.library_type = "bought";
  record(other);
  add_product("2");  // no library membership

  EXPECT_EQ(ok(record_library_ordered_at(store(), {{"booth:1", "2026-02-01T00:00:00.000Z"},
                                                   {"booth:2", "2026-02-01T00:00:00.000Z"}})),
            1u);
  EXPECT_EQ(ok(record_library_ordered_at(store(), {{"booth:1", "2026-01-01T00:00:00.000Z"}})), 1u);
  auto times = ok(list_library_ordered_at(store()));
  EXPECT_EQ(
      times,
      (std::unordered_map<std::string, std::string>{{"booth:1", "2026-02-01T00:00:00.000Z"}}));

  // A failing third pair leaves none of the batch.
  exec_sql(raw(),
           "CREATE TRIGGER refuse_three BEFORE INSERT ON bdl_meta "
           "WHEN NEW.key = 'library_ordered_at:booth:3' BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(err(record_library_ordered_at(store(), {{"booth:1", "2027-01-01T00:00:00.000Z"},
                                                    {"booth:2", "2027-01-01T00:00:00.000Z"},
                                                    {"booth:3", "2027-01-01T00:00:00.000Z"}}))
                .kind,
            BdlErrorKind::Database);
  EXPECT_EQ(ok(list_library_ordered_at(store())), times);

  exec_sql(raw(),
           "INSERT INTO bdl_meta VALUES ('LIBRARY_ORDERED_AT:booth:7', 'x'), "
           "('libraryXordered_at:booth:8', 'y'), ('library_ordered_at:', 'z')");
  times["" /* the bare prefix */] = "z";
  EXPECT_EQ(ok(list_library_ordered_at(store())), times);
}

TEST_F(LibraryEvidenceTest, CopiesCarryTheirEvidenceAndGeneratedCopiesTheirOriginalsProducts) {
  const std::string a = add_product("1");
  const std::string b = add_product("2");
  ok(upsert_product_downloadables(store(), a, {{5, "v1.zip"}}, "t0", std::nullopt, std::nullopt));
  for (char digit : std::string("abcde")) add_artifact(digit, 3);
  ok(insert_artifact_mapping(store(), sha('a'), b, std::nullopt, std::nullopt, "t"));
  ok(insert_artifact_mapping(store(), sha('b'), a, std::nullopt, std::nullopt, "t"));
  ok(insert_artifact_mapping(store(), sha('c'), b, std::nullopt, std::nullopt, "t"));

  const ArtifactCopy archive = ok(bind_new_managed_library_file(
      store(), {"whi-m", "Pack", "pack.zip", "/w/pack.zip", sha('a'), "dl", "2026-01-01", 5}));
  const std::string item = "whi-m";
  add_copy(item, 'b', "extra.zip", CopyRole::Original, "2026-01-02");
  const ArtifactCopy generated = add_copy(item, 'c', "pkg", CopyRole::GeneratedVpm, "2026-01-03");
  const ArtifactCopy member = add_copy(item, 'e', "pack/m.txt", CopyRole::Original, "2026-01-03");
  const std::string lonely = add_item();
  add_copy(lonely, 'd', "gen", CopyRole::GeneratedVpm, "2026-01-04");
  exec_sql(raw(), "INSERT INTO archive_members VALUES ('" + member.copy_id + "', '" +
                      archive.copy_id + "', '" + sha('a') +
                      "', 'm.txt'); "
                      "INSERT INTO archive_expansions VALUES ('" +
                      archive.copy_id + "', '" + sha('a') + "', 'expanded', NULL, 't')");

  auto rows = ok(list_library_copies(store()));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].copy.unpacked(), archive);
  EXPECT_EQ(rows[0].size_bytes, 3u);
  std::vector<std::string> archive_products = rows[0].product_ids;  // the statement's order
  std::sort(archive_products.begin(), archive_products.end());
  EXPECT_EQ(archive_products, (std::vector<std::string>{a, b}));
  EXPECT_EQ(rows[0].managed_downloadable_id, 5);
  EXPECT_EQ(rows[0].expansion_state, "expanded");
  // Equal creation times come in copy id order.
  const bool generated_first = generated.copy_id < member.copy_id;
  const LibraryCopyRow& gen_row = rows[generated_first ? 2 : 3];
  const LibraryCopyRow& member_row = rows[generated_first ? 3 : 2];
  EXPECT_EQ(gen_row.copy.unpacked(), generated);
  EXPECT_EQ(gen_row.product_ids, (std::vector<std::string>{a, b}));
  EXPECT_FALSE(gen_row.superseded);
  EXPECT_EQ(member_row.archive_parent_downloadable_id, 5);
  EXPECT_TRUE(member_row.archive_member_current);
  EXPECT_TRUE(member_row.product_ids.empty());
  EXPECT_TRUE(rows[4].product_ids.empty());

  // After the parent moved to new content its members are no longer current and its expansion
  // no longer applies; the generated package is superseded.
  ok(rebind_managed_library_file(store(), 5, archive, sha('d'), "dl-2", "2026-02-01"));
  rows = ok(list_library_copies(store()));
  EXPECT_EQ(rows[0].expansion_state, std::nullopt);
  EXPECT_FALSE(rows[generated_first ? 3 : 2].archive_member_current);
  EXPECT_TRUE(rows[generated_first ? 2 : 3].superseded);

  exec_sql(raw(),
           "PRAGMA ignore_check_constraints = ON; "
           "UPDATE artifact_copies SET role = 'Original' WHERE relative_path = 'gen'");
  EXPECT_EQ(err(list_library_copies(store())), BdlError::corrupt_value("copy_role", "Original"));
}

// Creation times repeated apart from each other in the stored order, and evidence rows whose
// copies are not listed before, between and after the listed ones: each copy comes by creation
// time then copy id and gets its own evidence only.
TEST_F(LibraryEvidenceTest, CopiesKeepTheirOrderAndOwnEvidenceAmongUnlistedRows) {
  const std::string p1 = add_product("1");
  const std::string p2 = add_product("2");
  for (char digit : std::string("0abcdef9")) add_artifact(digit, 3);
  // Mapped digests without copies on both sides of the copies' digests.
  for (const auto& [digit, product] : std::vector<std::pair<char, std::string>>{
           {'0', p1}, {'b', p2}, {'b', p1}, {'e', p1}, {'9', p2}}) {
    ok(insert_artifact_mapping(store(), sha(digit), product, std::nullopt, std::nullopt, "t"));
  }
  const std::string item = add_item();
  struct Planted {
    char digit;
    const char* created_at;
  };
  const std::vector<Planted> planted = {{'a', "2026-01-03"}, {'b', "2026-01-01"}, {'c', "2026-01-03"},
                                        {'d', "2026-01-02"}, {'e', "2026-01-01"}, {'f', "2026-01-03"}};
  std::map<char, std::string> id;  // by digit
  std::vector<std::pair<std::string, std::string>> expected_order;  // (created_at, copy id)
  for (const Planted& copy : planted) {
    const std::string path(1, copy.digit);
    id[copy.digit] = add_copy(item, copy.digit, path, CopyRole::Original, copy.created_at).copy_id;
    expected_order.emplace_back(copy.created_at, id[copy.digit]);
  }
  std::sort(expected_order.begin(), expected_order.end());
  const std::string before = "!";             // below every copy id
  const std::string between = id['b'] + "0";  // right after a listed one
  const std::string after = "~~~~";           // above every copy id
  exec_sql(raw(), "PRAGMA foreign_keys = OFF; "
                  "INSERT INTO managed_library_files VALUES (11,'" + id['a'] + "','dl','t'),(12,'" + id['d'] +
                      "','dl','t'),(13,'" + before + "','dl','t'),(14,'" + between + "','dl','t'),(15,'" + after +
                      "','dl','t'); "
                      "INSERT INTO superseded_generated_copies VALUES ('" + id['f'] + "','" + sha('a') + "','t'),('" +
                      between + "','" + sha('a') + "','t'); "
                      "INSERT INTO archive_members VALUES ('" + id['c'] + "','" + id['a'] + "','" + sha('a') +
                      "','m1'),('" + id['e'] + "','" + after + "','" + sha('a') + "','m2'),('" + before + "','" +
                      id['a'] + "','" + sha('a') + "','m3'); "
                      "INSERT INTO archive_expansions VALUES ('" + id['a'] + "','" + sha('a') +
                      "','expanded',NULL,'t'),('" + id['d'] + "','" + sha('a') + "','failed',NULL,'t'),('" + between +
                      "','" + sha('b') + "','failed',NULL,'t')");

  struct Expected {
    std::vector<std::string> products;
    std::optional<std::int64_t> managed;
    bool superseded;
    std::optional<std::int64_t> parent_download;
    bool member_current;
    std::optional<std::string> expansion;
  };
  const std::map<char, Expected> evidence = {
      {'a', {{}, 11, false, std::nullopt, false, "expanded"}},
      {'b', {{p1, p2}, std::nullopt, false, std::nullopt, false, std::nullopt}},
      {'c', {{}, std::nullopt, false, 11, true, std::nullopt}},
      {'d', {{}, 12, false, std::nullopt, false, std::nullopt}},  // its expansion is of other content
      {'e', {{p1}, std::nullopt, false, std::nullopt, false, std::nullopt}},  // its parent is not listed
      {'f', {{}, std::nullopt, true, std::nullopt, false, std::nullopt}},
  };
  const std::vector<LibraryCopyRow> rows = ok(list_library_copies(store()));
  ASSERT_EQ(rows.size(), planted.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].copy.copy_id(), expected_order[i].second) << i;
    const char digit = rows[i].copy.relative_path()[0];
    const Expected& want = evidence.at(digit);
    EXPECT_EQ(rows[i].product_ids, want.products) << digit;
    EXPECT_EQ(rows[i].managed_downloadable_id, want.managed) << digit;
    EXPECT_EQ(rows[i].superseded, want.superseded) << digit;
    EXPECT_EQ(rows[i].archive_parent_downloadable_id, want.parent_download) << digit;
    EXPECT_EQ(rows[i].archive_member_current, want.member_current) << digit;
    EXPECT_EQ(rows[i].expansion_state, want.expansion) << digit;
  }
}

// The originals whose content another copy holds too are the listed ones, with the same
// evidence and order, among members of listed and unlisted parents, expansions of other content,
// evidence rows of copies that are not listed, a generated copy and a copy without its artifact.
TEST_F(LibraryEvidenceTest, OriginalsSharingContentAreTheListedOnes) {
  const std::string p1 = add_product("1");
  const std::string p2 = add_product("2");
  for (char digit : std::string("abcdef9")) add_artifact(digit, 3);
  for (const auto& [digit, product] : std::vector<std::pair<char, std::string>>{{'b', p2}, {'b', p1}, {'e', p1}}) {
    ok(insert_artifact_mapping(store(), sha(digit), product, std::nullopt, std::nullopt, "t"));
  }
  const std::string item = add_item();
  const std::string other = add_item("Other");
  std::map<char, std::string> id;
  for (const auto& [digit, created] : std::vector<std::pair<char, const char*>>{
           {'a', "2026-01-03"}, {'b', "2026-01-01"}, {'c', "2026-01-03"}, {'d', "2026-01-02"}, {'e', "2026-01-01"},
           {'f', "2026-01-03"}, {'9', "2026-01-01"}}) {
    id[digit] = add_copy(item, digit, std::string(1, digit), CopyRole::Original, created).copy_id;
  }
  // The same content elsewhere: originals of a, b, c, e and f, a generated package of d, and two
  // copies of content without its artifact row.
  for (char digit : std::string("abcef")) add_copy(other, digit, std::string("o") + digit, CopyRole::Original, "2026-01-02");
  add_copy(other, 'd', "pkg", CopyRole::GeneratedVpm, "2026-01-02");
  exec_sql(raw(), "PRAGMA foreign_keys = OFF; "
                  "INSERT INTO artifact_copies VALUES ('cpy-x1','" + sha('5') + "','" + item +
                      "','x1','/w/x1','original','2026-01-02'),('cpy-x2','" + sha('5') + "','" + other +
                      "','x2','/w/x2','original','2026-01-02'); "
                      "INSERT INTO managed_library_files VALUES (11,'" + id['a'] + "','dl','t'),(12,'" + id['d'] +
                      "','dl','t'),(13,'!','dl','t'); "
                      "INSERT INTO superseded_generated_copies VALUES ('" + id['b'] + "','" + sha('a') + "','t'); "
                      "INSERT INTO archive_members VALUES ('" + id['c'] + "','" + id['a'] + "','" + sha('a') +
                      "','m1'),('" + id['e'] + "','~~~~','" + sha('a') + "','m2'),('" + id['f'] + "','" + id['a'] +
                      "','" + sha('b') + "','m3'); "
                      "INSERT INTO archive_expansions VALUES ('" + id['a'] + "','" + sha('a') +
                      "','expanded',NULL,'t'),('" + id['d'] + "','" + sha('a') + "','failed',NULL,'t')");

  const std::vector<LibraryCopyRow> all = ok(list_library_copies(store()));
  std::map<std::string, std::size_t> holders;
  for (const LibraryCopyRow& row : all) ++holders[std::string(row.copy.artifact_sha256())];
  std::vector<LibraryCopyRow> expected;
  for (const LibraryCopyRow& row : all) {
    if (row.copy.role() == CopyRole::Original && holders[std::string(row.copy.artifact_sha256())] > 1) {
      expected.push_back(row);
    }
  }
  // Every kind of evidence is among them.
  const auto any = [&](auto&& has) { return std::ranges::any_of(expected, has); };
  EXPECT_TRUE(any([](const LibraryCopyRow& r) { return r.managed_downloadable_id.has_value(); }));
  EXPECT_TRUE(any([](const LibraryCopyRow& r) { return r.archive_member_current; }));
  EXPECT_TRUE(any([](const LibraryCopyRow& r) { return r.archive_parent_downloadable_id && !r.archive_member_current; }));
  EXPECT_TRUE(any([](const LibraryCopyRow& r) { return r.superseded; }));
  EXPECT_TRUE(any([](const LibraryCopyRow& r) { return r.expansion_state.has_value(); }));
  EXPECT_TRUE(any([](const LibraryCopyRow& r) { return r.product_ids.size() == 2; }));
  EXPECT_EQ(expected.size(), 11u);
  EXPECT_EQ(ok(list_original_copies_sharing_content(store())), expected);
}

// A copy whose artifact row is missing is left out, and the copies beside it keep their own
// evidence; an artifact that no copy holds is not judged.
TEST_F(LibraryEvidenceTest, CopiesWithoutTheirArtifactAreLeftOut) {
  for (char digit : std::string("abd")) add_artifact(digit, 3);
  const std::string item = add_item();
  const ArtifactCopy first = add_copy(item, 'a', "a", CopyRole::Original, "2026-01-01");
  const ArtifactCopy last = add_copy(item, 'b', "b", CopyRole::Original, "2026-01-03");
  exec_sql(raw(), "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; "
                  "INSERT INTO artifact_copies VALUES ('cpy-0-orphan','" + sha('c') + "','" + item +
                      "','c','/w/c','original','2026-01-02'); "
                      "INSERT INTO managed_library_files VALUES (7,'" + last.copy_id + "','dl','t'); "
                      "UPDATE local_artifacts SET inspection_state = 'odd' WHERE artifact_sha256 = '" + sha('d') + "'");

  const std::vector<LibraryCopyRow> rows = ok(list_library_copies(store()));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].copy.unpacked(), first);
  EXPECT_EQ(rows[0].managed_downloadable_id, std::nullopt);
  EXPECT_EQ(rows[1].copy.unpacked(), last);
  EXPECT_EQ(rows[1].managed_downloadable_id, 7);
  EXPECT_EQ(rows[1].size_bytes, 3u);
}

// Copy ids of one creation time that share a long prefix, tie over many bytes, end inside one
// another or hold bytes above 0x7f come bytewise in order, as SQLite orders text, with the
// products of their own artifacts.
TEST_F(LibraryEvidenceTest, CopyIdsComeBytewiseWhateverTheyShare) {
  const std::string product = add_product("1");
  for (char digit : std::string("ab")) add_artifact(digit, 3);
  ok(insert_artifact_mapping(store(), sha('b'), product, std::nullopt, std::nullopt, "t"));
  const std::string item = add_item();
  const std::vector<std::string> ids = {
      "cpy-whi-00000000000000000001", "cpy-whi-0000000000000000000", "cpy-whi-00000000000000000010",
      "cpy-whi-000000000000000000009", "cpy-whi-0000000000000000", "cpy-whi-00000000000000000001~",
      "cpy-whi-0000000000000000\xc3\xa9", "cpy-whi-0000000000000000z", "cpy-", "cpy-a", "cpy-\x7f"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const char digit = i % 2 == 0 ? 'a' : 'b';
    exec_sql(raw(), "INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, relative_path, "
                    "stored_path, role, created_at) VALUES ('" + ids[i] + "','" + sha(digit) + "','" + item + "','p" +
                        std::to_string(i) + "','/w/p','original','2026-01-01')");
  }
  std::vector<std::string> expected = ids;
  std::sort(expected.begin(), expected.end());
  const std::vector<LibraryCopyRow> rows = ok(list_library_copies(store()));
  ASSERT_EQ(rows.size(), ids.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].copy.copy_id(), expected[i]) << i;
    const bool mapped = rows[i].copy.artifact_sha256() == sha('b');
    EXPECT_EQ(rows[i].product_ids, mapped ? std::vector<std::string>{product} : std::vector<std::string>{}) << i;
  }
}

// The earliest sighting wins whichever membership holds it.
TEST_F(LibraryEvidenceTest, FirstSeenIsTheEarliestOfAnyMembership) {
  ProductObservation product = observation("1");
  product.library_type = "bought";
  product.observed_at = "2026-03-01T00:00:00.000Z";
  record(product);
  product.library_type = "gifts";
  product.observed_at = "2026-01-01T00:00:00.000Z";
  record(product);
  EXPECT_EQ(first_seen_times(store()).at("booth:1").library_first_seen_at,
            "2026-01-01T00:00:00.000Z");
}

// The catalog listing hands each listed product the facts the products table holds for it, by its
// place in the list (not the table's order); a missing product is neither listed nor told.
TEST_F(LibraryEvidenceTest, CatalogListingCarriesEachRowsFacts) {
  ProductObservation third = observation("3");
  third.source_category = "3D";
  third.source_published_at = "2025-01-01";
  third.subproducts = {ObservedSubproduct{}, ObservedSubproduct{}};
  record(third);
  ProductObservation missing = observation("2");
  missing.status = ProductStatus::Missing;
  record(missing);
  add_product("1");

  std::vector<std::string> told;  // by position: "category|count|published"
  const auto products = ok(list_all_catalog_products(store(), [&](std::size_t position, ProductListingFacts&& facts) {
    if (told.size() <= position) told.resize(position + 1);
    told[position] = facts.source_category.value_or("-") + "|" + std::to_string(facts.subproduct_count) + "|" +
                     facts.published_at.value_or("-");
  }));
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0].product_id, "booth:1");
  EXPECT_EQ(products[1].product_id, "booth:3");
  EXPECT_EQ(told, (std::vector<std::string>{"-|0|-", "3D|2|2025-01-01"}));
  EXPECT_EQ(products, ok(list_all_catalog_products(store())));

  // Its subproducts text must be JSON.
  exec_sql(raw(), "UPDATE products SET subproducts = '[' WHERE product_id = 'booth:3'");
  EXPECT_FALSE(list_all_catalog_products(store(), [](std::size_t, ProductListingFacts&&) {}));
}

TEST_F(LibraryEvidenceTest, ProductFactsAndDescriptionLinks) {
  ProductObservation first = observation("1");
  first.library_type = "gifts";
  first.source_category = "3D";
  first.source_published_at = "2025-01-01";
  first.subproducts = {ObservedSubproduct{}, ObservedSubproduct{}};
  first.observed_at = "2026-03-01T00:00:00.000Z";
  record(first);
  first.library_type = "bought";
  first.observed_at = "2026-01-01T00:00:00.000Z";
  record(first);
  add_product("2");
  add_product("3");
  exec_sql(raw(),
           "UPDATE products SET subproducts = '{\"a\":1}' WHERE product_id = 'booth:2';"
           "UPDATE products SET subproducts = NULL WHERE product_id = 'booth:3'");
  ok(upsert_product_downloadables(store(), "booth:2", {{7, "x"}}, "t", std::nullopt, std::nullopt));

  const auto seen = first_seen_times(store());
  EXPECT_EQ(seen.at("booth:1"), (ProductFirstSeenTimes{"2026-01-01T00:00:00.000Z", "2025-01-01"}));
  EXPECT_EQ(seen.at("booth:2"), (ProductFirstSeenTimes{}));
  const auto counts = subproduct_counts(store());
  EXPECT_EQ(counts, (std::unordered_map<std::string, std::uint32_t>{
                        {"booth:1", 2}, {"booth:2", 0}, {"booth:3", 0}}));
  EXPECT_EQ(library_memberships(store()),
            (std::unordered_map<std::string, std::vector<std::string>>{
                {"booth:1", {"bought", "gifts"}}}));
  EXPECT_EQ(ok(list_product_library_types(store(), "booth:1")),
            (std::vector<std::string>{"bought", "gifts"}));
  EXPECT_TRUE(ok(list_product_library_types(store(), "booth:2")).empty());
  EXPECT_EQ(source_categories(store()).at("booth:1"), "3D");
  EXPECT_EQ(source_categories(store()).at("booth:2"), std::nullopt);
  EXPECT_EQ(ok(list_downloadable_products(store())),
            (std::unordered_map<std::int64_t, std::string>{{7, "booth:2"}}));

  ok(upsert_product_description_links(store(), "booth:1", {"booth:2", "booth:9"}, "h1", "t2"));
  ok(upsert_product_description_links(store(), "booth:1", {"booth:3"}, "h0", "t1"));
  ok(upsert_product_description_links(store(), "booth:2", {}, "h", "t"));
  EXPECT_EQ(err(upsert_product_description_links(store(), "booth:404", {}, "h", "t")).kind,
            BdlErrorKind::Database);
  EXPECT_EQ(ok(list_product_description_links(store())),
            (std::unordered_map<std::string, std::vector<std::string>>{{"booth:1", {"booth:3"}},
                                                                       {"booth:2", {}}}));
  EXPECT_EQ(text("SELECT target_ids || content_hash || observed_at FROM product_description_links "
                 "WHERE product_id = 'booth:1'"),
            "[\"booth:3\"]h0t1");
}

}  // namespace
}  // namespace telvo::bdl_store::test
