// Library sync checks: run ids, next-page addresses, the latest checkpoint among a run's
// events, the run status document, and the checkpoint records.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/records/booth_page_records.hpp"
#include "acquisition/booth_pages/catalog_sync.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::parse;

TEST(SyncRunIdTest, Grammar) {
  struct Case {
    std::string_view schema;
    std::string run_id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"0.3", "catalog-sync-", false},
      {"0.3", "catalog-sync-a", true},
      {"0.3", "catalog-sync-2026-01-01T00:00:00.000Z", true},
      {"0.3", "catalog-sync-a b", false},
      {"0.3", "catalog-sync-a/b", false},
      {"0.3", "catalog-sync-\xC3\xA9", false},
      {"0.3", "catalog-sync-" + std::string(115, 'x'), true},
      {"0.3", "catalog-sync-" + std::string(116, 'x'), false},
      {"0.2", "catalog-sync-a", false},
      {"0.3", "catalog-syncx-a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_sync_run_id(c.schema, c.run_id).has_value(), c.valid) << c.run_id;
  }
}

TEST(NextPageUrlTest, OnlyTheNextPageOfTheSameLibrary) {
  const std::string bought = "https://accounts.booth.pm/library";
  const std::string gifts = "https://accounts.booth.pm/library/gifts";
  struct Case {
    LibraryType type;
    std::string previous;
    std::string_view next;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {LibraryType::Bought, bought + "?page=1", "?page=2", bought + "?page=2"},
      {LibraryType::Bought, bought + "?page=1", "/library?page=2", bought + "?page=2"},
      {LibraryType::Bought, bought + "?page=1", "https://accounts.booth.pm/library?page=9",
       bought + "?page=9"},
      {LibraryType::Bought, bought + "?page=1", "?page=+3", bought + "?page=+3"},
      {LibraryType::Bought, bought + "?page=1", "?page=4294967295", bought + "?page=4294967295"},
      {LibraryType::Bought, bought + "?page=1", "?page=2&sort=new", std::nullopt},
      {LibraryType::Bought, bought + "?page=1", "?page=0", std::nullopt},
      {LibraryType::Bought, bought + "?page=1", "?page=-1", std::nullopt},
      {LibraryType::Bought, bought + "?page=1", "?page=", std::nullopt},
      {LibraryType::Bought, bought + "?page=1", "?page=4294967296", std::nullopt},
      {LibraryType::Bought, bought + "?page=1", "//accounts.booth.pm/library?page=2", std::nullopt},
      {LibraryType::Bought, bought + "?page=1", "", std::nullopt},
      {LibraryType::Bought, bought + "?page=1", "library?page=2", std::nullopt},
      {LibraryType::Gifts, gifts + "?page=1", "?page=2", gifts + "?page=2"},
      {LibraryType::Gifts, gifts + "?page=1", "/library?page=2", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = check_next_page_url(c.type, c.previous, c.next);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.next;
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value()) << c.next;
      EXPECT_EQ(sync_check_error_code(result.error()), "next_page_url_not_allowed");
    }
  }
}

constexpr std::string_view kCheckpoint =
    R"({"schemaVersion":"0.3","operation":"catalog.sync","runId":"catalog-sync-r",)"
    R"("libraryTypes":["bought","gifts"],"receipts":[)"
    R"({"libraryType":"bought","sourceUrl":"u1","pageHash":"h","result":{"schemaVersion":"0.3",)"
    R"("sourceUrl":"u1","parsedCount":3,"upsertedCount":2,"rejectedItems":[{"index":1,"code":"c",)"
    R"("reason":"r"}],"nextPageUrl":"?page=2","cancellationRequested":false}},)"
    R"({"libraryType":"bought","sourceUrl":"u2","pageHash":"h","result":{"schemaVersion":"0.3",)"
    R"("sourceUrl":"u2","parsedCount":1,"upsertedCount":1,"rejectedItems":[],)"
    R"("cancellationRequested":false}},)"
    R"({"libraryType":"gifts","sourceUrl":"u3","pageHash":"h","result":["0.3","u3",2,2,[],"?page=2",false]}]})";

TEST(SyncCheckpointTest, NewestCatalogSyncPayloadWins) {
  const json::Value older = parse(R"({"schemaVersion":"0.3","operation":"catalog.sync",)"
                                  R"("runId":"catalog-sync-r","libraryTypes":[],"receipts":[]})");
  const json::Value newer = parse(kCheckpoint);
  auto latest = latest_sync_checkpoint({older, newer, parse(R"({"operation":"catalog.syncx"})"),
                                        parse("[1]")});
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->receipts.size(), 3u);
  EXPECT_EQ(collect_completed_library_types(latest->receipts),
            std::vector<LibraryType>{LibraryType::Bought});

  EXPECT_EQ(latest_sync_checkpoint({parse(R"({"operation":"catalog.syncx"})"), parse("3")}).error(),
            SyncCheckError::RunNotFound);
  EXPECT_EQ(latest_sync_checkpoint({older, parse(R"({"operation":"catalog.sync","runId":1})")}).error(),
            SyncCheckError::StoreFailed);
}

TEST(SyncCheckpointTest, RoundTripKeepsAMissingNextPage) {
  auto checkpoint = json::from_value<LibrarySyncCheckpoint>(parse(kCheckpoint));
  ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error().to_string();
  auto written = json::to_value(*checkpoint);
  ASSERT_TRUE(written.has_value());
  const std::string text = json::to_compact_string(*written);
  EXPECT_NE(text.find(R"("nextPageUrl":null)"), std::string::npos);
  auto again = json::from_text<LibrarySyncCheckpoint>(text);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *checkpoint);
}

TEST(BoothPageRecordsTest, ReadingErrors) {
  struct Case {
    std::string_view type;
    std::string_view json;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"Search", "{}", "missing field `schemaVersion`"},
      {"Search", R"({"query":"q"})", "missing field `schemaVersion`"},
      {"Search", R"({"schemaVersion":"0.1","query":"q","sourceUrl":"u","html":"","page":1})",
       "unknown field `page`, expected one of `schemaVersion`, `query`, `sourceUrl`, `html`"},
      {"Search", R"(["a","b","c"])", "invalid length 3, expected struct Search with 4 elements"},
      {"Search", R"(["a","b","c","d","e"])", "invalid length 5, expected fewer elements in array"},
      {"OrdersPageRequest", "true", "invalid type: boolean `true`, expected struct OrdersPageRequest"},
      {"OrdersPageRequest", "7", "invalid type: integer `7`, expected struct OrdersPageRequest"},
      {"PageResult", R"({"schemaVersion":"0.3","sourceUrl":"u","parsedCount":1,"upsertedCount":1,"rejectedItems":[],"nextPageUrl":3,"cancellationRequested":false})",
       "invalid type: integer `3`, expected a string"},
      {"PageResult", R"({"schemaVersion":"0.3","sourceUrl":"u","parsedCount":1,"upsertedCount":1,"rejectedItems":[]})",
       "missing field `cancellationRequested`"},
      {"PageResult", R"(["0.3","u",1,1,[]])", "invalid length 5, expected struct PageResult with 7 elements"},
      {"LibraryType", R"("Bought")", "unknown variant `Bought`, expected one of `bought`, `gifts`, `free_downloads`"},
      {"LibraryType", "2", "invalid type: integer `2`, expected string or map"},
      {"LibraryType", "{}", "invalid value: map, expected map with a single key"},
  };
  for (const Case& c : cases) {
    const json::Value value = parse(c.json);
    std::string message;
    if (c.type == "Search") message = json::from_value<Search>(value).error().message;
    if (c.type == "OrdersPageRequest") message = json::from_value<OrdersPageRequest>(value).error().message;
    if (c.type == "PageResult") message = json::from_value<PageResult>(value).error().message;
    if (c.type == "LibraryType") message = json::from_value<LibraryType>(value).error().message;
    EXPECT_EQ(message, c.message) << c.json;
  }
  EXPECT_EQ(*json::from_value<LibraryType>(parse(R"({"gifts":null})")), LibraryType::Gifts);
  auto without_next = json::from_value<PageResult>(parse(
      R"({"schemaVersion":"0.3","sourceUrl":"u","parsedCount":0,"upsertedCount":0,"rejectedItems":[],"cancellationRequested":true})"));
  ASSERT_TRUE(without_next.has_value());
  EXPECT_EQ(without_next->next_page_url, std::nullopt);
}

}  // namespace
}  // namespace telvo::acquisition
