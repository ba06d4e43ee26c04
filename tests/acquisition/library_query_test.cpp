// The library query over a real library database and warehouse folder: request checks, the rows
// of both kinds, paging, the category facet, product dates, the use view and fresh pages on read
// snapshots after writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/library_views/library_query.hpp"
#include "acquisition/library_views/library_terms_evaluator.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/dependency_observations.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "description_link_observation.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;
using bdl_store::test::observation;

json::Value parse_json_text(const std::string& text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

std::string compact(const json::Value& v) { return json::to_compact_string(v); }

constexpr const char* kNow = "2026-03-01T00:00:00.000Z";

class LibraryQueryTest : public bdl_store::test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    root_ = dir_ / "warehouse";
    fs::create_directories(root_);
    sources_.library = store_.get();
    sources_.warehouse_root = root_;
    sources_.checks = &locks_.library_checks;
    sources_.list_download_batches = [this]() -> Result<std::vector<json::Value>, std::string> {
      if (batches_fail_) return unexpected(std::string("store_failed"));
      // A page lists the batches between its listing and its rows: a test's commit in the middle.
      if (mid_page_) std::exchange(mid_page_, nullptr)();
      return batches_;
    };
  }

  void add_product(const std::string& native, const std::string& title, std::optional<std::string> library_type,
                   std::optional<std::string> category = std::nullopt) {
    bdl_store::ProductObservation o = observation(native);
    o.title = title;
    o.library_type = std::move(library_type);
    o.source_category = std::move(category);
    record(o);
  }

  std::string add_item(const std::string& name, const std::string& kind) {
    auto item = bdl_store::insert_warehouse_item(*store_, name, kind, kNow);
    EXPECT_TRUE(item.has_value());
    return item ? item->warehouse_item_id : std::string();
  }

  // A present file recorded as an original copy of the item.
  bdl_store::ArtifactCopy add_copy(const std::string& item, const std::string& relative, const std::string& bytes,
                                   const std::string& created_at = kNow) {
    const fs::path path = root_ / item / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string sha = core::sha256_content_hash(bytes);
    bdl_store::LocalArtifactSighting sighting{sha, static_cast<std::int64_t>(bytes.size()),
                                              path.filename().string(), std::nullopt, created_at};
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*store_, sighting).has_value());
    auto copy = bdl_store::insert_artifact_copy(*store_, item, sha, relative, path.string(),
                                                bdl_store::CopyRole::Original, created_at);
    EXPECT_TRUE(copy.has_value());
    return copy ? *copy : bdl_store::ArtifactCopy{};
  }

  // booth:100 bought, no copies, category "3D"; booth:200 without membership, one present copy
  // of a downloaded-material item mapped to it; booth:300 neither (no row); booth:400 bought,
  // card removed (no row). Local entries: one loose package, one empty entry, and the
  // downloaded-material item whose only copy is attributed (no row).
  void seed() {
    add_product("100", "Cute Dress", "bought", "3D");
    add_product("200", "Hat", std::nullopt);
    add_product("300", "Bare", std::nullopt);
    add_product("400", "Removed", "bought");
    ASSERT_TRUE(bdl_store::remove_library_cards(*store_, {"0.2", {{"product", "booth:400"}}}, "cmd-1", kNow).has_value());
    downloaded_ = add_item("Hat download", "downloaded_material");
    hat_copy_ = add_copy(downloaded_, "hat.unitypackage", "hat bytes", "2026-01-05T00:00:00.000Z");
    ASSERT_TRUE(bdl_store::insert_artifact_mapping(*store_, hat_copy_.artifact_sha256, "booth:200", std::nullopt,
                                                   std::nullopt, kNow)
                    .has_value());
    loose_ = add_item("Loose Pack", "imported_material");
    loose_copy_ = add_copy(loose_, "Assets/LoosePack.unitypackage", "loose bytes");
    empty_ = add_item("Empty", "imported_material");
  }

  Result<json::Value, std::string> query(const std::string& params) {
    return handle_library_query(sources_, parse_json_text(params));
  }
  json::Value answer(const std::string& params) {
    auto result = query(params);
    EXPECT_TRUE(result.has_value()) << params << ": " << (result ? "" : result.error());
    return result ? std::move(*result) : json::Value();
  }
  static std::vector<std::string> row_ids(const json::Value& result) {
    std::vector<std::string> ids;
    for (const auto& row : result.get("items")->as_array()) {
      const json::Value* id = row.get("kind")->as_string() == "product" ? row.get("product")->get("productId")
                                                                         : row.get("entry")->get("warehouseItemId");
      ids.push_back(id->as_string());
    }
    return ids;
  }

  fs::path root_;
  LibraryMaintenanceLocks locks_;
  LibraryQuerySources sources_;
  std::vector<json::Value> batches_;
  bool batches_fail_ = false;
  std::function<void()> mid_page_;  // run once, by the next page's read of the batches
  std::string downloaded_, loose_, empty_;
  bdl_store::ArtifactCopy hat_copy_, loose_copy_;
};

TEST_F(LibraryQueryTest, RefusesBadRequestsBeforeReading) {
  batches_fail_ = true;  // a request that got as far as reading would answer store_failed
  const std::string text1000(1000, 'x');
  std::string kana1000;
  for (int i = 0; i < 1000; ++i) kana1000 += "あ";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"null", false},
      {"7", false},
      {R"("0.1")", false},
      {R"({})", false},
      {R"({"schemaVersion":"0.4"})", false},
      {R"({"schemaVersion":"0.1","extra":1})", false},
      {R"({"schemaVersion":"0.2","sort":"title_asc"})", false},
      {R"({"schemaVersion":"0.3","use":"vrchat_personal"})", false},
      {R"({"schemaVersion":"0.1","useMode":"all"})", false},
      {R"({"schemaVersion":"0.2","useMode":"all"})", false},
      {R"({"schemaVersion":"0.2","use":"no_such_preset"})", false},
      {R"({"schemaVersion":"0.3","sort":null})", false},
      {R"({"schemaVersion":"0.3","vn3":null})", false},
      {R"({"schemaVersion":"0.3","sort":"size_asc"})", false},
      {R"({"schemaVersion":"0.1","limit":0})", false},
      {R"({"schemaVersion":"0.1","limit":201})", false},
      {R"({"schemaVersion":"0.1","limit":-1})", false},
      {R"({"schemaVersion":"0.1","offset":9007199254740992})", false},
      {R"({"schemaVersion":"0.1","text":")" + text1000 + "x\"}", false},
      {R"({"schemaVersion":"0.1","sourceCategory":""})", false},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:"})", false},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:12a"})", false},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"BOOTH:12"})", false},
      {R"({"schemaVersion":"0.1","availabilityStatus":"sold"})", false},
      {R"({"schemaVersion":"0.1","availabilityStatus":null})", false},
      {R"({"schemaVersion":"0.1","source":"shared"})", false},
      {R"({"schemaVersion":"0.1","state":"broken"})", false},
      {R"({"schemaVersion":"0.1","text":null})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":["A","A"]}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":["X"]}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":["a"]}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":["AB"]}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"state":"lost"}})", false},
      // Accepted, so they reach the (failing) reads.
      {R"({"schemaVersion":"0.1"})", true},
      {R"({"schemaVersion":"0.1","limit":1,"offset":9007199254740991})", true},
      {R"({"schemaVersion":"0.1","limit":200})", true},
      {R"({"schemaVersion":"0.1","text":")" + kana1000 + "\"}", true},
      {R"({"schemaVersion":"0.1","sourceCategory":null})", true},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:7"})", true},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:007"})", false},
      {R"({"schemaVersion":"0.3","sort":"size_desc","vn3":{"state":null,"items":["W"]}})", true},
      {R"({"schemaVersion":"0.2","use":"vrchat_personal","useMode":"available"})", true},
  };
  for (const auto& [params, accepted] : cases) {
    SCOPED_TRACE(params.substr(0, 120));
    auto result = query(params);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), accepted ? "store_failed" : "invalid_params");
  }
}

TEST_F(LibraryQueryTest, RowsOfBothKinds) {
  seed();
  batches_ = {parse_json_text(R"({"productId":"booth:100","state":"failed","batchId":"b1"})"),
              parse_json_text(R"({"productId":"booth:100","state":"running","batchId":"b2"})")};
  const json::Value result = answer(R"({"schemaVersion":"0.1"})");
  EXPECT_EQ(result.get("total")->as_unsigned(), 4u);
  EXPECT_EQ(compact(*result.get("offset")), "0");
  EXPECT_EQ(compact(*result.get("limit")), "50");
  EXPECT_EQ(compact(*result.get("sourceCategories")), R"(["3D"])");
  EXPECT_EQ(result.get("vn3Counts"), nullptr);
  std::vector<std::string> keys;
  for (const auto& member : result.as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "total", "offset", "limit", "sourceCategories", "items"}));

  const auto ids = row_ids(result);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], "booth:100");
  EXPECT_EQ(ids[1], "booth:200");
  EXPECT_EQ((std::set<std::string>{ids[2], ids[3]}), (std::set<std::string>{loose_, empty_}));

  const json::Array& rows = result.get("items")->as_array();
  const json::Value& cloud = rows[0];
  std::vector<std::string> members;
  for (const auto& member : cloud.as_object()) members.push_back(member.key);
  EXPECT_EQ(members, (std::vector<std::string>{"kind", "product", "variantCount", "sources", "sourceCategory",
                                               "storage", "copyIds", "operation"}));
  EXPECT_EQ(compact(*cloud.get("storage")->get("state")), R"("cloud_only")");
  EXPECT_EQ(compact(*cloud.get("sources")), R"(["bought"])");
  EXPECT_EQ(compact(*cloud.get("sourceCategory")), R"("3D")");
  EXPECT_EQ(compact(*cloud.get("copyIds")), "[]");
  EXPECT_EQ(compact(*cloud.get("operation")->get("batchId")), R"("b2")");  // running first

  const json::Value& hat = rows[1];
  EXPECT_EQ(compact(*hat.get("sources")), "[]");
  EXPECT_EQ(compact(*hat.get("copyIds")), "[\"" + hat_copy_.copy_id + "\"]");
  EXPECT_EQ(compact(*hat.get("storage")->get("state")), R"("present")");
  EXPECT_EQ(compact(*hat.get("product")->get("importedArtifacts")), "1");
  EXPECT_EQ(compact(*hat.get("operation")), "null");

  for (std::size_t i = 2; i < 4; ++i) {
    const json::Value& local = rows[i];
    const bool is_loose = local.get("entry")->get("warehouseItemId")->as_string() == loose_;
    EXPECT_EQ(compact(*local.get("storage")->get("state")), is_loose ? R"("present")" : R"("cloud_only")");
    EXPECT_EQ(compact(*local.get("copyIds")), is_loose ? "[\"" + loose_copy_.copy_id + "\"]" : "[]");
    EXPECT_EQ(compact(*local.get("sourceCategory")), "null");
    EXPECT_EQ(local.get("addedAt"), nullptr);  // only with "0.3"
  }
}

TEST_F(LibraryQueryTest, PagingFiltersAndCategoryFacet) {
  seed();
  struct Case {
    std::string params;
    std::uint64_t total;
    std::vector<std::string> ids;  // "L" stands for the loose entry, "E" for the empty one
    std::string categories = R"(["3D"])";
  };
  const std::vector<Case> cases = {
      {R"({"schemaVersion":"0.1","limit":1,"offset":1})", 4, {"booth:200"}},
      {R"({"schemaVersion":"0.1","offset":4})", 4, {}},
      {R"({"schemaVersion":"0.1","offset":9007199254740991})", 4, {}},
      {R"({"schemaVersion":"0.1","sourceCategory":null})", 3, {"booth:200", "L", "E"}},
      {R"({"schemaVersion":"0.1","sourceCategory":"3D"})", 1, {"booth:100"}},
      {R"({"schemaVersion":"0.1","state":"cloud_only"})", 2, {"booth:100", "E"}},
      {R"({"schemaVersion":"0.1","source":"local","sourceCategory":"3D"})", 0, {}, "[]"},
      {R"({"schemaVersion":"0.1","text":"LOOSEPACK"})", 1, {"L"}, "[]"},
      {R"({"schemaVersion":"0.3","sort":"title_asc"})", 4, {"booth:100", "E", "booth:200", "L"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const json::Value result = answer(c.params);
    EXPECT_EQ(result.get("total")->as_unsigned(), c.total);
    std::vector<std::string> ids = row_ids(result);
    for (auto& id : ids) {
      if (id == loose_) id = "L";
      if (id == empty_) id = "E";
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(compact(*result.get("sourceCategories")), c.categories);
  }
}

// The filter takes the products that link to the target as the catalog's reverse lookup finds
// them: a stored description-link list where there is one, else the latest reading of the
// description-link observations, and never the target itself.
TEST_F(LibraryQueryTest, DescriptionLinksToFilterFollowsTheReverseLookup) {
  seed();
  // booth:200's stored list names itself and booth:100; booth:100 has no stored list, only an
  // observation of a link to booth:200.
  ASSERT_TRUE(bdl_store::upsert_product_description_links(*store_, "booth:200", {"booth:100", "booth:200"}, "h", kNow)
                  .has_value());
  ASSERT_TRUE(bdl_store::insert_dependency_observation(
                  *store_, description_link_observation("booth:100", "https://booth.pm/items/200", "h", kNow))
                  .has_value());
  EXPECT_EQ(row_ids(answer(R"({"schemaVersion":"0.3","descriptionLinksTo":"booth:200"})")),
            std::vector<std::string>{"booth:100"});
  EXPECT_EQ(row_ids(answer(R"({"schemaVersion":"0.3","descriptionLinksTo":"booth:100"})")),
            std::vector<std::string>{"booth:200"});
  EXPECT_TRUE(row_ids(answer(R"({"schemaVersion":"0.3","descriptionLinksTo":"booth:300"})")).empty());
}

TEST_F(LibraryQueryTest, DatesAndSizesWithTheNewestSchema) {
  seed();
  const json::Value result = answer(R"({"schemaVersion":"0.3","sort":"added_asc"})");
  const json::Array& rows = result.get("items")->as_array();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) {
    ASSERT_NE(row.get("addedAt"), nullptr) << compact(row);
    ASSERT_NE(row.get("publishedAt"), nullptr);
    ASSERT_NE(row.get("sizeBytes"), nullptr);
  }
  // The hat has no membership: its added time is its copy's creation time, its size the copy's.
  const auto hat = std::ranges::find_if(rows, [](const json::Value& row) {
    const json::Value* product = row.get("product");
    return product != nullptr && product->get("productId")->as_string() == "booth:200";
  });
  ASSERT_NE(hat, rows.end());
  EXPECT_EQ(compact(*hat->get("addedAt")), R"("2026-01-05T00:00:00.000Z")");
  EXPECT_EQ(compact(*hat->get("sizeBytes")), std::to_string(std::string("hat bytes").size()));
  EXPECT_EQ(compact(*hat->get("purchasedAt")), "null");
}

TEST_F(LibraryQueryTest, UseViewKeepsOnlyUsableRowsUnlessAskedForAll) {
  seed();
  // Without real terms every row's use is undecided, so "available" keeps none.
  const json::Value available = answer(R"({"schemaVersion":"0.2","use":"vrchat_personal"})");
  EXPECT_EQ(available.get("total")->as_unsigned(), 0u);
  const json::Value all = answer(R"({"schemaVersion":"0.2","use":"vrchat_personal","useMode":"all"})");
  EXPECT_EQ(all.get("total")->as_unsigned(), 4u);
  for (const auto& row : all.get("items")->as_array()) {
    ASSERT_NE(row.get("use"), nullptr);
    EXPECT_EQ(compact(*row.get("use")->get("presetId")), R"("vrchat_personal")");
  }
}

// The provider answers from a read snapshot, whose connection is inside its transaction: the use
// view's evaluation of the stored terms reads in that one.
TEST_F(LibraryQueryTest, UseViewAnswersOnAReadSnapshot) {
  seed();
  auto snapshot = bdl_store::open_read_snapshot(store_);
  ASSERT_TRUE(snapshot.has_value() && snapshot->get() != store_.get());
  const std::unique_ptr<TermsEvaluator> terms = library_terms_evaluator(**snapshot);
  LibraryQuerySources on_snapshot = sources_;
  on_snapshot.library = snapshot->get();
  on_snapshot.terms = terms.get();
  auto result = handle_library_query(
      on_snapshot, parse_json_text(R"({"schemaVersion":"0.2","use":"vrchat_personal","useMode":"all"})"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->get("total")->as_unsigned(), 4u);
}

TEST_F(LibraryQueryTest, VnThreeFilterAddsItsSummary) {
  seed();
  const json::Value result = answer(R"({"schemaVersion":"0.3","vn3":{"items":[]}})");
  ASSERT_NE(result.get("vn3Counts"), nullptr);
  for (const auto& row : result.get("items")->as_array()) EXPECT_NE(row.get("vn3"), nullptr);
}

TEST_F(LibraryQueryTest, StoreFailures) {
  seed();
  batches_fail_ = true;
  auto failed = query(R"({"schemaVersion":"0.1"})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "store_failed");
  batches_fail_ = false;
  bdl_store::test::exec_sql(raw(), "DROP TABLE product_library_memberships");
  failed = query(R"({"schemaVersion":"0.1"})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "store_failed");
}

// Pages as the provider serves them, each on a read snapshot of its own with nothing kept from
// the page before: after every kind of write (an ingest, an import, a removal, a write by another
// connection, a file gone, a download under way) each page equals, byte for byte, the answer built
// from every row on the store itself, and the change shows in it.
TEST_F(LibraryQueryTest, FreshPagesOnReadSnapshotsSeeEveryWriteBeforeThem) {
  seed();
  auto snapshot_answer = [&](const std::string& params) {
    auto snapshot = bdl_store::open_read_snapshot(store_);
    EXPECT_TRUE(snapshot.has_value() && snapshot->get() != store_.get());
    LibraryQuerySources on_snapshot = sources_;
    on_snapshot.library = snapshot->get();
    auto result = handle_library_query(on_snapshot, parse_json_text(params));
    EXPECT_TRUE(result.has_value()) << params;
    return result ? compact(*result) : std::string();
  };
  auto whole_answer = [&](const std::string& params) {
    auto result = handle_library_query_all_rows(sources_, parse_json_text(params));
    EXPECT_TRUE(result.has_value()) << params;
    return result ? compact(*result) : std::string();
  };
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  std::string imported;
  const std::vector<Change> changes = {
      {"nothing", [] {}},
      {"a product ingested", [&] { add_product("300", "Bare", "bought"); }},
      {"a package imported",
       [&] {
         imported = add_item("Imported Pack", "imported_material");
         add_copy(imported, "Imported.unitypackage", "imported bytes");
       }},
      {"a copy removed",
       [&] {
         ASSERT_TRUE(bdl_store::delete_artifact_copy(*store_, hat_copy_.copy_id).has_value());
         fs::remove(root_ / downloaded_ / "hat.unitypackage");
       }},
      {"a local entry removed",
       [&] {
         ASSERT_TRUE(bdl_store::remove_local_entries(*store_, {"0.1", {empty_}}, "cmd-2", kNow).has_value());
       }},
      {"a title written by another connection",
       [&] {
         bdl_store::test::exec_sql(raw(), "UPDATE products SET title = 'Renamed' WHERE product_id = 'booth:100'");
       }},
      {"a file gone", [&] { fs::remove(root_ / loose_ / "Assets/LoosePack.unitypackage"); }},
      {"a download running",
       [&] { batches_ = {parse_json_text(R"({"productId":"booth:100","state":"running","batchId":"b1"})")}; }},
  };
  const std::vector<std::string> pages = {R"({"schemaVersion":"0.3","sort":"title_asc"})",
                                          R"({"schemaVersion":"0.3","state":"attention","limit":1,"offset":1})",
                                          R"({"schemaVersion":"0.1","state":"missing"})"};
  std::string first_page = snapshot_answer(pages[0]);
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    for (const auto& params : pages) EXPECT_EQ(snapshot_answer(params), whole_answer(params)) << params;
    // Each change shows in the first page, so that a stale page could not pass for a fresh one.
    const std::string now = snapshot_answer(pages[0]);
    EXPECT_EQ(now == first_page, std::string_view(change.name) == "nothing");
    first_page = now;
  }
}

// A page reads the library as one moment, from its listing to the writing of its rows: a commit
// made meanwhile by another connection shows in no part of it, and wholly in the next page. The
// store given is the writing one, not a read snapshot, so the page holds its own.
TEST_F(LibraryQueryTest, APageAnswersTheStateBeforeACommitMadeWhileItIsUnderWay) {
  seed();
  ASSERT_TRUE(bdl_store::record_library_ordered_at(*store_, {{"booth:100", "2026-02-01T00:00:00.000Z"}}).has_value());
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"a copy added", [&] { add_copy(loose_, "Assets/Second.unitypackage", "second bytes"); }},
      {"a product changed",
       [&] {
         bdl_store::test::exec_sql(raw(),
                                   "UPDATE products SET title = 'Renamed', shop_name = 'Elsewhere' "
                                   "WHERE product_id = 'booth:200'");
       }},
      {"an order time moved",
       [&] {
         bdl_store::test::exec_sql(raw(),
                                   "UPDATE bdl_meta SET value = '2026-02-02T00:00:00.000Z' "
                                   "WHERE key = 'library_ordered_at:booth:100'");
       }},
      {"a copy removed", [&] { ASSERT_TRUE(bdl_store::delete_artifact_copy(*store_, hat_copy_.copy_id).has_value()); }},
  };
  const std::vector<std::string> pages = {R"({"schemaVersion":"0.3","sort":"title_asc"})",
                                          R"({"schemaVersion":"0.3","sort":"shop_asc","limit":2,"offset":1})",
                                          R"({"schemaVersion":"0.1","source":"local"})"};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    std::vector<std::string> before;
    for (const auto& params : pages) before.push_back(compact(answer(params)));
    mid_page_ = change.make;
    EXPECT_EQ(compact(answer(pages[0])), before[0]);
    EXPECT_FALSE(mid_page_) << "the page did not reach its listing of the batches";
    bool shown = false;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      const std::string next = compact(answer(pages[k]));
      auto whole = handle_library_query_all_rows(sources_, parse_json_text(pages[k]));
      ASSERT_TRUE(whole.has_value()) << pages[k];
      EXPECT_EQ(next, compact(*whole)) << pages[k];
      shown = shown || next != before[k];
    }
    EXPECT_TRUE(shown) << "no page shows the change";
  }
}

// The paged answer (key rows, full rows for the page only) equals the answer built from every
// row in full, for every sort order and filter, over rows whose copies are present, missing,
// changed and proved.
// A local entry matched to a product is "different" when an original of it holds content that
// none of the product's downloaded originals holds, else "unverified"; the product's downloads
// are read from its own copies.
TEST_F(LibraryQueryTest, AMatchedEntryIsDifferentOnlyWhereItsContentIsNotTheProductsDownload) {
  add_product("12345", "Boots", "bought");
  ASSERT_TRUE(bdl_store::upsert_product_downloadables(*store_, "booth:12345", {{7001, "file"}}, kNow, std::nullopt,
                                                      std::nullopt)
                  .has_value());
  const std::string managed = "whi-00000000000000a1";
  const fs::path download = root_ / managed / "boots.unitypackage";
  fs::create_directories(download.parent_path());
  std::ofstream(download, std::ios::binary) << "boots bytes";
  const std::string sha = core::sha256_content_hash("boots bytes");
  ASSERT_TRUE(bdl_store::ensure_local_artifact(*store_, {sha, 11, std::nullopt, std::nullopt, kNow}).has_value());
  ASSERT_TRUE(bdl_store::bind_new_managed_library_file(
                  *store_, {managed, "Boots", "boots.unitypackage", download.string(), sha, "dl-1", kNow, 7001})
                  .has_value());
  const std::string other = add_item("Boots 12345 remake", "imported_material");
  add_copy(other, "boots.unitypackage", "other bytes");
  const std::string same = add_item("Boots 12345", "imported_material");
  add_copy(same, "boots.unitypackage", "boots bytes");
  const std::string unrelated = add_item("Hat 54321", "imported_material");
  add_copy(unrelated, "hat.unitypackage", "other bytes");

  for (const char* sort : {"title_asc", "added_desc"}) {
    const json::Value result =
        answer(std::string(R"({"schemaVersion":"0.3","source":"local","sort":")") + sort + "\"}");
    std::map<std::string, std::string> content;  // entry id -> its match's verification
    for (const auto& row : result.get("items")->as_array()) {
      if (row.get("kind")->as_string() != "local") continue;
      const json::Value* match = row.get("sourceMatch");
      const std::string id = row.get("entry")->get("warehouseItemId")->as_string();
      content[id] = match == nullptr || match->is_null() ? "none" : match->get("content")->as_string();
    }
    EXPECT_EQ(content[other], "different") << sort;
    EXPECT_EQ(content[same], "unverified") << sort;
    EXPECT_EQ(content[unrelated], "none") << sort;
  }
}

TEST_F(LibraryQueryTest, PagedAnswerEqualsTheAnswerFromEveryRow) {
  seed();
  add_product("500", "Item 10 Shoes", "gifts", "Shoes");
  add_product("600", "item 2 shoes", "free_downloads", "Shoes");
  const std::string shoes = add_item("Shoes download", "downloaded_material");
  const auto shoe_copy = add_copy(shoes, "shoes.zip", "shoe bytes", "2025-12-01T00:00:00.000Z");
  ASSERT_TRUE(bdl_store::insert_artifact_mapping(*store_, shoe_copy.artifact_sha256, "booth:500", std::nullopt,
                                                 std::nullopt, kNow)
                  .has_value());
  const auto gone = add_copy(shoes, "gone.unitypackage", "gone bytes");
  fs::remove(root_ / shoes / "gone.unitypackage");
  const std::string named = add_item("booth:600 pack", "imported_material");
  const auto grown = add_copy(named, "pack.unitypackage", "pack bytes");
  std::ofstream(root_ / named / "pack.unitypackage", std::ios::app) << "more";
  ASSERT_TRUE(bdl_store::record_library_ordered_at(*store_, {{"booth:100", "2026-02-01T00:00:00.000Z"}}).has_value());
  {
    Proof proof;
    proof.outcome = "present";
    (*locks_.library_checks.lock_or_fatal())[loose_copy_.copy_id] = proof;
  }
  batches_ = {parse_json_text(R"({"productId":"booth:500","state":"running","batchId":"b3"})"),
              parse_json_text(R"({"productId":"booth:600","state":"failed","batchId":"b4"})")};

  std::vector<std::string> cases;
  for (const char* sort : {"shop_asc", "added_asc", "added_desc", "title_asc", "title_desc", "price_asc",
                           "price_desc", "size_desc", "published_desc"}) {
    cases.push_back(std::string(R"({"schemaVersion":"0.3","sort":")") + sort + "\"}");
    cases.push_back(std::string(R"({"schemaVersion":"0.3","limit":2,"offset":1,"sort":")") + sort + "\"}");
  }
  for (const char* source : {"all", "bought", "gifts", "free_downloads", "imported", "local"}) {
    for (const char* state : {"all", "missing", "attention", "downloaded", "cloud_only", "in_progress"}) {
      cases.push_back(std::string(R"({"schemaVersion":"0.3","source":")") + source + R"(","state":")" + state +
                      "\"}");
    }
  }
  for (const char* more : {R"("text":"shoes")", R"("text":"PACK")", R"("sourceCategory":null)",
                           R"("sourceCategory":"Shoes")", R"("availabilityStatus":"unknown")",
                           R"("descriptionLinksTo":"booth:100")", R"("limit":1,"offset":3)", R"("offset":99)"}) {
    cases.push_back(std::string(R"({"schemaVersion":"0.1",)") + more + "}");
    cases.push_back(std::string(R"({"schemaVersion":"0.3","sort":"title_desc",)") + more + "}");
  }
  for (const auto& params : cases) {
    SCOPED_TRACE(params);
    auto paged = handle_library_query(sources_, parse_json_text(params));
    auto whole = handle_library_query_all_rows(sources_, parse_json_text(params));
    ASSERT_TRUE(paged.has_value() && whole.has_value());
    EXPECT_EQ(compact(*paged), compact(*whole));
  }
  (void)gone;
  (void)grown;
}

}  // namespace
}  // namespace telvo::acquisition::test
