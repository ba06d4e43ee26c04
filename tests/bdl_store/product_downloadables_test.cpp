// Product downloadables: capture semantics (owner and first sighting kept, run id replaced,
// library type only when given), listings and look-ups, and the copies that came from a
// downloadable's URL.
#include "bdl_store/product_downloadables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/download_events.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using ProductDownloadablesTest = WarehouseTest;

TEST_F(ProductDownloadablesTest, CapturesKeepTheOwnerAndTheFirstSighting) {
  const std::string a = add_product("1");
  const std::string b = add_product("2");
  auto row = [&](std::int64_t id) {
    return text(
        "SELECT product_id || '|' || anchor_text || '|' || first_seen_at || '|' || "
        "last_seen_at || '|' || COALESCE(last_seen_run_id, 'NULL') || '|' || "
        "COALESCE(library_type, 'NULL') FROM product_downloadables "
        "WHERE downloadable_id = " +
        std::to_string(id));
  };
  struct Step {
    std::string product;
    std::string anchor;
    std::string seen_at;
    std::optional<std::string> run_id;
    std::optional<std::string> library_type;
    std::string stored;
  };
  const std::vector<Step> steps = {
      {a, "v1.zip", "t1", std::string("run-1"), std::string("gifts"),
       "booth:1|v1.zip|t1|t1|run-1|gifts"},
      {b, "v2.zip", "t2", std::nullopt, std::nullopt, "booth:1|v2.zip|t1|t2|NULL|gifts"},
      {b, "", "t0", std::string("run-3"), std::string("bought"), "booth:1||t1|t0|run-3|bought"},
  };
  for (const Step& s : steps) {
    ok(upsert_product_downloadables(store(), s.product, {{5, s.anchor}}, s.seen_at, s.run_id,
                                    s.library_type));
    EXPECT_EQ(row(5), s.stored) << s.seen_at;
  }
  ok(upsert_product_downloadables(store(), a, {}, "t9", std::nullopt, std::nullopt));

  // A new downloadable under an unknown product fails the whole list.
  EXPECT_EQ(err(upsert_product_downloadables(store(), "booth:404", {{6, "x"}, {5, "y"}}, "t3",
                                             std::nullopt, std::nullopt))
                .kind,
            BdlErrorKind::Database);
  EXPECT_EQ(row(5), "booth:1||t1|t0|run-3|bought");
  EXPECT_EQ(row(6), "<no row>");

  ok(upsert_product_downloadables(store(), b, {{9, "nine"}, {7, "seven"}}, "t1", std::nullopt,
                                  std::nullopt));
  ok(upsert_product_downloadables(store(), b, {{8, "eight"}}, "t0", std::nullopt, std::nullopt));
  EXPECT_EQ(ok(list_product_downloadables(store(), b)),
            (std::vector<ProductDownloadable>{{8, "eight"}, {7, "seven"}, {9, "nine"}}));
  EXPECT_TRUE(ok(list_product_downloadables(store(), "booth:404")).empty());
  EXPECT_EQ(ok(find_product_by_downloadable(store(), 5)), a);
  EXPECT_EQ(ok(find_product_by_downloadable(store(), 404)), std::nullopt);
}

TEST_F(ProductDownloadablesTest, CopiesComeFromDownloadsNamingTheUrl) {
  const std::string url = downloadable_url(kBoothMarketplaceOrigin, 5);
  EXPECT_EQ(url, "https://booth.pm/downloadables/5");
  // d-source names it as its source, d-chain only in a redirect chain, d-ten names another
  // downloadable whose URL merely starts with it.
  DownloadEventV01 source = event("d-source", DownloadEventKind::Started, "t");
  source.source_url = url;
  DownloadEventV01 chain = event("d-chain", DownloadEventKind::Started, "t");
  chain.url_chain = std::vector<std::string>{"https://booth.pm/x", url};
  DownloadEventV01 ten = event("d-ten", DownloadEventKind::Started, "t");
  ten.source_url = url + "0";
  ten.url_chain = std::vector<std::string>{url + "0"};
  for (const auto& e : {source, chain, ten}) ok(insert_download_event(raw(), e));

  const std::string item = add_item();
  const std::string other = add_item();
  add_artifact('a', 1, std::string("d-source"));
  add_artifact('b', 1, std::string("d-chain"));
  add_artifact('c', 1, std::string("d-ten"));
  add_artifact('d', 1);
  const ArtifactCopy second = add_copy(other, 'a', "a.zip");
  const ArtifactCopy chained = add_copy(item, 'b', "z.zip");
  const ArtifactCopy first = add_copy(item, 'a', "a.zip");
  add_copy(item, 'a', "generated", CopyRole::GeneratedVpm);
  add_copy(item, 'c', "ten.zip");
  add_copy(item, 'd', "plain.zip");

  EXPECT_EQ(ok(find_copies_downloaded_from_downloadable(store(), 5)),
            (std::vector<ArtifactCopy>{first, chained, second}));
  EXPECT_TRUE(ok(find_copies_downloaded_from_downloadable(store(), 6)).empty());
  EXPECT_EQ(ok(find_copies_downloaded_from_downloadable(store(), 5, "https://example.test")),
            std::vector<ArtifactCopy>{});
}

}  // namespace
}  // namespace telvo::bdl_store::test
