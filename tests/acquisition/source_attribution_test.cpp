// Attribution of stored copies to products: downloads, downloaded-material items, imported
// copies vouched for by proofs (and the presence they change), fixed products, and generated
// copies following their item's originals.
#include "acquisition/library_views/source_attribution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/library_views/source_reconciliation.hpp"
#include "core/json_write.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;
using bdl_store::CopyRole;
using bdl_store::LibraryCopyRow;
using Products = std::set<std::string>;

const std::string kP1 = "booth:1";
const std::string kP2 = "booth:2";

class AttributionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "w");
    items_ = {{"whi-dl", "downloaded_material"},
              {"whi-local", "imported_material"},
              {"whi-other", "imported_material"}};
    downloadables_ = {{11, kP1}, {22, kP2}, {99, "booth:9"}};
    scope_ = {kP1, kP2};
  }

  // A copy whose file holds `content` (none: no file).
  LibraryCopyRow copy(std::string id, std::string item, const std::string& content,
                      CopyRole role = CopyRole::Original, bool write = true) {
    LibraryCopyRow row;
    row.copy = bdl_store::PackedCopy(bdl_store::ArtifactCopy{.copy_id = id,
                                                             .warehouse_item_id = std::move(item),
                                                             .artifact_sha256 = content_hash(content),
                                                             .stored_path = (dir_ / "w" / (id + ".zip")).string(),
                                                             .role = role});
    row.size_bytes = content.size();
    if (write) write_bytes(row.copy.stored_path(), content);
    return row;
  }
  LibraryCopyRow managed(std::string id, std::int64_t downloadable, const std::string& content) {
    LibraryCopyRow row = copy(std::move(id), "whi-dl", content);
    row.managed_downloadable_id = downloadable;
    return row;
  }

  // The copies are kept: the result views their digests.
  Attribution attribute(std::vector<LibraryCopyRow> rows) {
    copies_ = std::move(rows);
    const auto& copies = copies_;
    copy_ids_.clear();
    for (const auto& row : copies) copy_ids_.emplace_back(row.copy.copy_id());
    presence_.clear();
    PresenceContext context(dir_ / "w");
    std::vector<CopyPresence> states = presence_by_position(context, copies);
    ProductScope scope;
    for (const auto& id : scope_) scope.try_emplace(id, scope.size());
    views_ = bdl_store::copy_views(copies);
    AttributionInputs in{.products_in_scope = &scope,
                         .items = items_,
                         .copies = views_.views,
                         .downloadable_products = downloadables_,
                         .proofs = &proofs_,
                         .fixed_products = &fixed_};
    Attribution out = attribute_copies_to_products(in, states);
    for (std::size_t i = 0; i < copies.size(); ++i) presence_.insert_or_assign(std::string(copies[i].copy.copy_id()), states[i]);
    return out;
  }
  void prove(const LibraryCopyRow& row, std::string outcome) {
    proofs_[std::string(row.copy.copy_id())] = Proof{std::string(row.copy.copy_id()), *build_copy_stamp(row), std::move(outcome)};
  }
  // The products of the copy with that id in the last call's copies (none: not among them).
  Products of(const Attribution& a, const std::string& copy_id) const {
    const auto found = std::ranges::find(copy_ids_, copy_id);
    if (found == copy_ids_.end()) return Products{};
    Products out;
    const auto position = static_cast<std::size_t>(found - copy_ids_.begin());
    for (const std::uint32_t product : a.products_of_copy(position)) out.insert(a.product_ids.at(product));
    return out;
  }

  telvo::testing::TempDir dir_;
  std::vector<AttributionItem> items_;
  std::vector<bdl_store::DownloadableProduct> downloadables_;  // ascending
  std::unordered_set<std::string> scope_;
  ProofMap proofs_;
  core::TextMap<std::string> fixed_;
  std::unordered_map<std::string, CopyPresence> presence_;  // by copy id
  std::vector<std::string> copy_ids_;
  bdl_store::LibraryCopyViews views_;  // of copies_, which the result views
  std::vector<LibraryCopyRow> copies_;
};

TEST_F(AttributionTest, DownloadsAndDownloadedMaterial) {
  auto out_of_scope = managed("m9", 99, "nine");
  auto imported_nine = copy("i9", "whi-local", "nine");
  auto member = copy("mem", "whi-dl", "member");
  member.archive_parent_downloadable_id = 22;  // lineage flag clear
  auto mapped = copy("map", "whi-dl", "mapped");
  mapped.product_ids = {kP2, "booth:7"};
  auto current_member = copy("mem2", "whi-dl", "member2");
  current_member.archive_parent_downloadable_id = 11;
  current_member.archive_member_current = true;
  prove(imported_nine, "present");

  const Attribution a =
      attribute({managed("m1", 11, "one"), out_of_scope, imported_nine, member, mapped,
                 current_member});
  EXPECT_EQ(of(a, "m1"), Products{kP1});
  EXPECT_EQ(of(a, "m9"), Products{});
  EXPECT_EQ(of(a, "i9"), Products{});  // its content entered no digest
  EXPECT_EQ(of(a, "mem"), Products{kP2});
  EXPECT_EQ(of(a, "map"), Products{kP2});
  const std::vector<std::string_view>& digests = a.product_digests.at(kP1);
  EXPECT_EQ(std::set<std::string>(digests.begin(), digests.end()),
            (std::set<std::string>{content_hash("one"), content_hash("member2")}));
  EXPECT_FALSE(a.product_digests.contains(kP2));
}

TEST_F(AttributionTest, ImportedCopiesFollowTheirProofs) {
  struct Case {
    std::string name;
    std::function<void(LibraryCopyRow& imported)> setup;
    Products expected;
    CopyPresence presence;
  };
  const std::vector<Case> cases = {
      {"no proof", [](LibraryCopyRow&) {}, {}, CopyPresence::present},
      {"only another copy of the same content proved",
       [this](LibraryCopyRow&) { prove(copy("imp-other", "whi-other", "one"), "present"); }, {},
       CopyPresence::present},
      {"present proof, untouched", [this](LibraryCopyRow& r) { prove(r, "present"); }, {kP1},
       CopyPresence::present},
      {"changed proof of the file on disk", [this](LibraryCopyRow& r) { prove(r, "changed"); }, {},
       CopyPresence::changed},
      {"unreadable proof", [this](LibraryCopyRow& r) { prove(r, "unreadable"); }, {},
       CopyPresence::unreadable},
      {"edited after the proof",
       [this](LibraryCopyRow& r) {
         prove(r, "present");
         write_bytes(r.copy.stored_path(), "ONE");  // same size, new stamp
         fs::last_write_time(r.copy.stored_path(),
                             fs::last_write_time(r.copy.stored_path()) + std::chrono::seconds(5));
       },
       {},
       CopyPresence::present},
      {"deleted after a present proof",
       [this](LibraryCopyRow& r) {
         prove(r, "present");
         fs::remove(r.copy.stored_path());
       },
       {kP1},
       CopyPresence::missing},
      {"deleted after a changed proof",
       [this](LibraryCopyRow& r) {
         prove(r, "changed");
         fs::remove(r.copy.stored_path());
       },
       {},
       CopyPresence::missing},
      {"item fixed to another product",
       [this](LibraryCopyRow& r) {
         prove(r, "present");
         fixed_["whi-local"] = kP2;
       },
       {},
       CopyPresence::present},
      {"item fixed to the download's product",
       [this](LibraryCopyRow& r) {
         prove(r, "present");
         fixed_["whi-local"] = kP1;
       },
       {kP1},
       CopyPresence::present},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proofs_.clear();
    fixed_.clear();
    LibraryCopyRow imported = copy("imp", "whi-local", "one");
    c.setup(imported);
    const Attribution a = attribute({managed("m1", 11, "one"), imported});
    EXPECT_EQ(of(a, "imp"), c.expected);
    EXPECT_EQ(presence_.at("imp"), c.presence);
  }
}

TEST_F(AttributionTest, GeneratedCopiesTakeTheProductsCommonToAllOriginals) {
  struct Case {
    std::string name;
    std::vector<std::optional<std::int64_t>> originals;  // downloadable of each original
    Products expected;
  };
  const std::vector<Case> cases = {
      {"all to one product", {11, 11}, {kP1}},
      {"different products", {11, 22}, {}},
      {"one unattributed", {11, std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LibraryCopyRow> copies;
    for (std::size_t i = 0; i < c.originals.size(); ++i) {
      LibraryCopyRow row = copy("o" + std::to_string(i), "whi-other", "c" + std::to_string(i));
      row.managed_downloadable_id = c.originals[i];
      copies.push_back(row);
    }
    // The generated copy takes its item's products; when the originals share none it keeps
    // its own (here by download, booth:2).
    LibraryCopyRow generated = copy("gen", "whi-other", "vpm", CopyRole::GeneratedVpm);
    generated.managed_downloadable_id = 22;
    copies.push_back(generated);
    const Attribution a = attribute(copies);
    EXPECT_EQ(of(a, "gen"), c.expected.empty() ? Products{kP2} : c.expected);
  }
}

TEST_F(AttributionTest, ContentOfTwoProductsAttributesToBoth) {
  // Both downloads hold "one"; "two" only booth:2's second download.
  auto second = managed("m3", 22, "two");
  bdl_store::ArtifactCopy moved = second.copy.unpacked();
  moved.warehouse_item_id = "whi-other";
  second.copy = bdl_store::PackedCopy(moved);
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "item fixed to booth:2" : "no fixed product");
    proofs_.clear();
    fixed_.clear();
    if (fixed) fixed_["whi-local"] = kP2;
    auto imported = copy("imp", "whi-local", "one");
    auto imported_other = copy("imp2", "whi-other", "one");
    prove(imported, "present");
    prove(imported_other, "present");
    const Attribution a =
        attribute({managed("m1", 11, "one"), managed("m2", 22, "one"), imported, imported_other,
                   second, copy("gen", "whi-local", "vpm", CopyRole::GeneratedVpm),
                   copy("gen2", "whi-other", "vpm2", CopyRole::GeneratedVpm)});
    const Products both = {kP1, kP2};
    EXPECT_EQ(of(a, "imp"), fixed ? Products{kP2} : both);
    EXPECT_EQ(of(a, "gen"), fixed ? Products{kP2} : both);
    EXPECT_EQ(of(a, "imp2"), both);
    EXPECT_EQ(of(a, "gen2"), Products{kP2});  // booth:2 alone is common to imp2 and m3
    const std::vector<std::string_view>& digests = a.product_digests.at(kP2);
    EXPECT_EQ(std::set<std::string>(digests.begin(), digests.end()),
              (std::set<std::string>{content_hash("one"), content_hash("two")}));
  }
}

// Item positions past the table's first size: each id at its first position, others absent.
TEST(ItemPositions, FirstPositionOfEachIdAcrossGrowth) {
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back("whi-" + std::to_string(i));
  ids.push_back("whi-7");  // repeated: the first position stays
  ids.push_back("");
  std::vector<AttributionItem> items;
  for (const auto& id : ids) items.push_back({id, "imported_material"});
  const ItemPositions positions = item_positions(items);
  EXPECT_EQ(positions.size(), 201U);
  for (int i = 0; i < 200; ++i) {
    const auto found = positions.find("whi-" + std::to_string(i));
    ASSERT_NE(found, positions.end()) << i;
    EXPECT_EQ(found->second, static_cast<std::size_t>(i));
  }
  ASSERT_NE(positions.find(""), positions.end());
  EXPECT_EQ(positions.find("")->second, 201U);
  for (const char* absent : {"whi-200", "whi-07", "whi"}) EXPECT_EQ(positions.find(absent), positions.end()) << absent;
}

TEST(SourceMatchJson, KeysInOrder) {
  const std::vector<std::string> sources = {"download", "content"};
  json::Object summary;
  summary.set("productId", std::string("booth:1"));
  const json::Value v = source_match_json(json::Value(std::move(summary)), sources, "name", "same");
  EXPECT_EQ(json::to_compact_string(v),
            R"({"product":{"productId":"booth:1"},"sources":["download","content"],"basis":"name","content":"same"})");
}

}  // namespace
}  // namespace telvo::acquisition::test
