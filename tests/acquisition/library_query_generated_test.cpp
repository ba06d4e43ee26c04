// The library query over a seeded, generated library of a few hundred rows: the paged answer
// equals the answer built from every row in full, for every sort order and filter of the route,
// first pages, inner pages and pages past the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/library_views/library_query.hpp"
#include "acquisition/library_views/source_reconciliation.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"

namespace telvo::acquisition::test::generated_library {
namespace {

namespace fs = std::filesystem;
using bdl_store::test::observation;

constexpr const char* kRecorded = "2026-03-01T00:00:00.000Z";

std::string timestamp(int minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:%02d:00.000Z", 1 + (minutes / 43200) % 12,
                1 + (minutes / 1440) % 28, (minutes / 60) % 24, minutes % 60);
  return text;
}

class GeneratedLibraryQueryTest : public bdl_store::test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    root_ = dir_ / "warehouse";
    fs::create_directories(root_);
    sources_.library = store_.get();
    sources_.warehouse_root = root_;
    sources_.checks = &locks_.library_checks;
    sources_.list_download_batches = [this]() -> Result<std::vector<json::Value>, std::string> { return batches_; };
  }

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool one_in(std::size_t n) { return pick(n) == 0; }

  std::string write_file(const std::string& item, const std::string& relative, const std::string& bytes) {
    const fs::path path = root_ / item / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string sha = core::sha256_content_hash(bytes);
    EXPECT_TRUE(bdl_store::ensure_local_artifact(
                    *store_, {sha, static_cast<std::int64_t>(bytes.size()), std::nullopt, std::nullopt, kRecorded})
                    .has_value());
    return sha;
  }

  // A file that went missing, grew, or stays as recorded.
  void disturb(const std::string& item, const std::string& relative) {
    const std::size_t what = pick(6);
    if (what == 0) fs::remove(root_ / item / relative);
    if (what == 1) std::ofstream(root_ / item / relative, std::ios::app) << "more";
  }

  std::string add_copy(const std::string& item, const std::string& relative, const std::string& bytes,
                       bdl_store::CopyRole role, const std::string& created_at) {
    const std::string sha = write_file(item, relative, bytes);
    auto copy = bdl_store::insert_artifact_copy(*store_, item, sha, relative, (root_ / item / relative).string(), role,
                                                created_at);
    EXPECT_TRUE(copy.has_value());
    disturb(item, relative);
    return copy ? copy->copy_id : std::string();
  }

  std::string title(std::size_t n) {
    static const std::vector<std::string> forms = {"Item ", "item ", "ＩＴＥＭ ", "Ärmel ", "ärmel ", "Dress v"};
    static const std::vector<std::string> tails = {" Dress", " hair", "", " 02", " 2"};
    return forms[pick(forms.size())] + std::to_string(n) + tails[pick(tails.size())];
  }

  // Products with memberships, copies by download, downloaded-material items, imported entries
  // holding downloaded content (some proved), generated packages, removed cards, order times,
  // description links, entry metadata and download operations.
  void generate(std::size_t products) {
    std::vector<std::string> ids;
    std::vector<std::string> titles;
    std::vector<std::string> download_bytes;
    int minute = 0;
    for (std::size_t i = 0; i < products; ++i) {
      const std::string native = std::to_string(7 + i * 13 + (i % 3 == 0 ? 100000 : 0));
      bdl_store::ProductObservation o = observation(native);
      o.title = title(pick(25));
      if (!one_in(8)) o.shop_name = (one_in(2) ? "Shop " : "shop ") + std::to_string(pick(12));
      if (!one_in(6)) {
        o.price_amount = std::to_string(pick(3000));
        o.price_currency = "JPY";
      }
      if (!one_in(4)) o.source_category = "Cat " + std::to_string(pick(4));
      if (!one_in(5)) o.source_published_at = timestamp(static_cast<int>(pick(500000)));
      if (one_in(3)) o.variant_name = "Variant " + std::to_string(pick(3));
      minute += one_in(4) ? 30 : 1;
      o.observed_at = timestamp(minute);
      static const std::vector<std::string> libraries = {"bought", "gifts", "free_downloads"};
      if (!one_in(4)) o.library_type = libraries[pick(3)];
      record(o);
      if (o.library_type && one_in(6)) {
        o.library_type = libraries[pick(3)];
        o.observed_at = timestamp(minute + 5);
        record(o);
      }
      ids.push_back(o.product_id);
      titles.push_back(*o.title);
      download_bytes.emplace_back();

      if (one_in(3)) {  // a managed download, some of them archives, some with a generated package
        const std::int64_t downloadable = 5000 + static_cast<std::int64_t>(i);
        EXPECT_TRUE(bdl_store::upsert_product_downloadables(*store_, o.product_id, {{downloadable, "file"}},
                                                            kRecorded, std::nullopt, std::nullopt)
                        .has_value());
        char item[32];
        std::snprintf(item, sizeof item, "whi-%016zx", i + 1);
        const std::string relative = one_in(3) ? "pack.zip" : "pack.unitypackage";
        download_bytes.back() = "download " + std::to_string(i);
        const std::string sha = write_file(item, relative, download_bytes.back());
        auto bound = bdl_store::bind_new_managed_library_file(
            *store_, {item, titles.back(), relative, (root_ / item / relative).string(), sha,
                      "dl-" + std::to_string(i), timestamp(minute + static_cast<int>(pick(600))), downloadable});
        EXPECT_TRUE(bound.has_value());
        disturb(item, relative);
        if (one_in(3)) {
          add_copy(item, "generated.unitypackage", "generated " + std::to_string(i), bdl_store::CopyRole::GeneratedVpm,
                   kRecorded);
        }
      } else if (one_in(4)) {  // a downloaded-material item mapped to the product
        const std::string item = add_item("Download " + std::to_string(i), "downloaded_material");
        const std::string bytes = "material " + std::to_string(i);
        add_copy(item, "material.unitypackage", bytes, bdl_store::CopyRole::Original, timestamp(minute + 3));
        EXPECT_TRUE(bdl_store::insert_artifact_mapping(*store_, core::sha256_content_hash(bytes), o.product_id,
                                                       std::nullopt, std::nullopt, kRecorded)
                        .has_value());
      }
      if (one_in(10)) {
        EXPECT_TRUE(bdl_store::record_library_ordered_at(*store_, {{o.product_id, timestamp(minute + 1)}}).has_value());
      }
      if (one_in(12)) {
        EXPECT_TRUE(bdl_store::upsert_product_description_links(*store_, o.product_id, {"booth:100"},
                                                                 bdl_store::test::sha('b'), kRecorded)
                        .has_value());
      }
      static const std::vector<std::string> states = {"running", "failed", "succeeded_with_warnings", "succeeded"};
      if (one_in(8)) {
        json::Object batch;
        batch.set("productId", o.product_id);
        batch.set("state", states[pick(states.size())]);
        batch.set("batchId", "b" + std::to_string(i));
        if (one_in(3)) batch.set("recoveryDisposition", "inspect_required");
        batches_.emplace_back(std::move(batch));
      }
    }

    // Imported entries: content of a download (proved or not), a product's number or title as
    // their name, or neither; some empty, some with metadata.
    std::vector<std::string> imported;
    for (std::size_t e = 0; e < products / 3; ++e) {
      const std::size_t product = pick(products);
      const std::size_t naming = pick(4);
      const std::string name = naming == 0   ? ids[product] + " pack"
                               : naming == 1 ? titles[product]
                                             : "Pack " + std::to_string(pick(40));
      const std::string item = add_item(name, "imported_material");
      imported.push_back(item);
      if (one_in(8)) continue;
      const bool downloaded_content = !download_bytes[product].empty() && !one_in(3);
      const std::string bytes = downloaded_content ? download_bytes[product] : "own " + std::to_string(e);
      const std::string copy_id = add_copy(item, one_in(4) ? "Assets/pack.zip" : "Assets/pack.unitypackage", bytes,
                                           bdl_store::CopyRole::Original, timestamp(minute + static_cast<int>(e)));
      if (downloaded_content && !one_in(3)) prove(copy_id);
      if (one_in(5)) {
        bdl_store::LibraryEntryMetadataUpdate update;
        update.schema_version = "0.1";
        update.entry_id = item;
        update.display_name = "Named " + std::to_string(pick(30));
        if (one_in(2)) update.product_id = ids[product];
        EXPECT_TRUE(bdl_store::update_library_entry_metadata(*store_, update, "cmd-meta-" + item, kRecorded).has_value());
      }
    }
    for (std::size_t r = 0; r < 3; ++r) {
      ASSERT_TRUE(bdl_store::remove_library_cards(*store_, {"0.2", {{"product", ids[pick(products)]}}},
                                                  "cmd-remove-" + std::to_string(r), kRecorded)
                      .has_value());
    }
    ASSERT_TRUE(bdl_store::remove_library_cards(*store_, {"0.2", {{"entry", imported[pick(imported.size())]}}},
                                                "cmd-remove-entry", kRecorded)
                    .has_value());
  }

  std::string add_item(const std::string& name, const std::string& kind) {
    auto item = bdl_store::insert_warehouse_item(*store_, name, kind, kRecorded);
    EXPECT_TRUE(item.has_value());
    return item ? item->warehouse_item_id : std::string();
  }

  // A reconciliation proof of the copy as it is on disk now, mostly "present".
  void prove(const std::string& copy_id) {
    auto rows = bdl_store::list_library_copies(*store_);
    ASSERT_TRUE(rows.has_value());
    for (const auto& row : *rows) {
      if (row.copy.copy_id() != copy_id) continue;
      Proof proof;
      proof.copy_id = copy_id;
      if (auto stamp = build_copy_stamp(row)) proof.stamp = *stamp;
      static const std::vector<std::string> outcomes = {"present", "present", "changed", "unreadable"};
      proof.outcome = outcomes[pick(outcomes.size())];
      (*locks_.library_checks.lock_or_fatal())[copy_id] = proof;
    }
  }

  static json::Value parse_params(const std::string& text) {
    auto value = json::parse_json_value_text(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : json::Value();
  }

  void expect_same_answers(const std::vector<std::string>& cases) {
    for (const auto& params : cases) {
      SCOPED_TRACE(params);
      auto paged = handle_library_query(sources_, parse_params(params));
      auto whole = handle_library_query_all_rows(sources_, parse_params(params));
      ASSERT_TRUE(paged.has_value()) << paged.error();
      ASSERT_TRUE(whole.has_value()) << whole.error();
      EXPECT_EQ(json::to_compact_string(*paged), json::to_compact_string(*whole));
    }
  }

  std::uint64_t total_of(const std::string& params) {
    auto answer = handle_library_query_all_rows(sources_, parse_params(params));
    EXPECT_TRUE(answer.has_value()) << params;
    return answer ? answer->get("total")->as_unsigned() : 0;
  }

  fs::path root_;
  LibraryMaintenanceLocks locks_;
  LibraryQuerySources sources_;
  std::vector<json::Value> batches_;
  std::mt19937_64 rng_{36};
};

const std::vector<std::string> kSorts = {"shop_asc",  "added_asc",  "added_desc", "title_asc",     "title_desc",
                                         "price_asc", "price_desc", "size_desc",  "published_desc"};

// The cases come in three suites over the same generated library, so that they run side by side.
TEST_F(GeneratedLibraryQueryTest, PagedAnswersEqualTheWholeLibraryAnswersInEverySortAndPage) {
  generate(240);
  // The generated library gives every filter work.
  EXPECT_GT(total_of(R"({"schemaVersion":"0.3"})"), 200u);
  for (const char* filter : {R"("state":"missing")", R"("state":"attention")", R"("state":"downloaded")",
                             R"("state":"cloud_only")", R"("state":"in_progress")", R"("source":"imported")",
                             R"("source":"local")", R"("source":"gifts")", R"("descriptionLinksTo":"booth:100")"}) {
    EXPECT_GT(total_of(std::string(R"({"schemaVersion":"0.3",)") + filter + "}"), 0u) << filter;
  }
  const std::vector<std::string> pages = {R"("limit":50)", R"("limit":7,"offset":13)", R"("limit":200,"offset":150)",
                                          R"("offset":9999)"};
  std::vector<std::string> cases;
  for (const auto& sort : kSorts) {
    for (const auto& page : pages) {
      cases.push_back(R"({"schemaVersion":"0.3","sort":")" + sort + "\"," + page + "}");
    }
  }
  expect_same_answers(cases);
}

using GeneratedLibrarySourceStateTest = GeneratedLibraryQueryTest;

TEST_F(GeneratedLibrarySourceStateTest, PagedAnswersEqualTheWholeLibraryAnswersForEverySourceAndState) {
  generate(240);
  std::vector<std::string> cases;
  for (const char* source : {"all", "bought", "gifts", "free_downloads", "imported", "local"}) {
    for (const char* state : {"all", "missing", "attention", "downloaded", "cloud_only", "in_progress"}) {
      const std::string& sort = kSorts[pick(kSorts.size())];
      cases.push_back(std::string(R"({"schemaVersion":"0.3","limit":20,"offset":3,"source":")") + source +
                      R"(","state":")" + state + R"(","sort":")" + sort + "\"}");
    }
  }
  expect_same_answers(cases);
}

using GeneratedLibraryFilterMixTest = GeneratedLibraryQueryTest;

TEST_F(GeneratedLibraryFilterMixTest, PagedAnswersEqualTheWholeLibraryAnswersForFiltersAndRandomMixes) {
  generate(240);
  std::vector<std::string> cases;
  for (const char* more : {R"("text":"dress")", R"("text":"ＩＴＥＭ 1")", R"("text":"pack")", R"("text":"booth:1")",
                           R"("sourceCategory":null)", R"("sourceCategory":"Cat 2")",
                           R"("availabilityStatus":"unknown")", R"("availabilityStatus":"available")",
                           R"("descriptionLinksTo":"booth:100")"}) {
    cases.push_back(std::string(R"({"schemaVersion":"0.1","limit":30,)") + more + "}");
    for (const auto& sort : {kSorts[pick(kSorts.size())], kSorts[pick(kSorts.size())]}) {
      cases.push_back(std::string(R"({"schemaVersion":"0.3","limit":30,"offset":2,"sort":")") + sort + "\"," + more +
                      "}");
    }
  }
  for (int i = 0; i < 20; ++i) {  // random combinations, the older schemas among them
    std::string params = std::string(R"({"schemaVersion":")") + (one_in(4) ? "0.1" : "0.3") + "\"";
    if (params.find("0.3") != std::string::npos && !one_in(5)) params += R"(,"sort":")" + kSorts[pick(kSorts.size())] + "\"";
    if (one_in(2)) params += R"(,"source":"bought")";
    if (one_in(3)) params += R"(,"state":"attention")";
    if (one_in(3)) params += R"(,"text":"item")";
    if (one_in(4)) params += R"(,"sourceCategory":"Cat 1")";
    params += R"(,"limit":)" + std::to_string(1 + pick(60)) + R"(,"offset":)" + std::to_string(pick(150)) + "}";
    cases.push_back(params);
  }
  expect_same_answers(cases);
}

}  // namespace
}  // namespace telvo::acquisition::test::generated_library
