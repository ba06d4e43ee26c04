// Storage summaries of library rows and the product dates with their import bursts.
#include "acquisition/library_views/library_entry_views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"

namespace telvo::acquisition::test {
namespace {

using bdl_store::CopyRole;
using bdl_store::LibraryCopyRow;

// The storage summary of the rows, read through their views as the library page reads copies.
json::Value summary_of(const std::vector<LibraryCopyRow>& rows, const std::vector<CopyPresence>& states) {
  const bdl_store::LibraryCopyViews views = bdl_store::copy_views(rows);
  std::vector<const bdl_store::LibraryCopyView*> pointers;
  for (const bdl_store::LibraryCopyView& view : views.views) pointers.push_back(&view);
  return storage_summary(pointers, states);
}

LibraryCopyRow copy(std::string id, std::string relative = "a.unitypackage",
                    CopyRole role = CopyRole::Original, bool superseded = false,
                    std::optional<std::string> expansion = std::nullopt) {
  LibraryCopyRow row;
  row.copy = bdl_store::PackedCopy(
      bdl_store::ArtifactCopy{.copy_id = std::move(id), .relative_path = std::move(relative), .role = role});
  row.superseded = superseded;
  row.expansion_state = std::move(expansion);
  return row;
}

TEST(StorageSummary, States) {
  using P = CopyPresence;
  struct Case {
    std::vector<P> states;
    std::string state;
  };
  const std::vector<Case> cases = {
      {{}, "cloud_only"},
      {{P::unreadable, P::present, P::present}, "unreadable"},
      {{P::changed, P::missing}, "changed"},
      {{P::present, P::present}, "present"},
      {{P::present, P::missing}, "partial"},
      {{P::missing, P::missing}, "missing"},
  };
  for (const auto& c : cases) {
    std::vector<LibraryCopyRow> copies;
    for (std::size_t i = 0; i < c.states.size(); ++i) copies.push_back(copy("c" + std::to_string(i)));
    const json::Value summary = summary_of(copies, c.states);
    EXPECT_EQ(summary.as_object().find("state")->as_string(), c.state);
    EXPECT_EQ(summary.as_object().find("storedCopies")->as_unsigned(), c.states.size());
  }
  const std::vector<LibraryCopyRow> copies = {
      copy("g1", "p.zip", CopyRole::GeneratedVpm), copy("g2", "q.zip", CopyRole::GeneratedVpm, true),
      copy("a", "dir/a.ZIP"), copy("b", "b.zip", CopyRole::Original, false, "expanded"),
      copy("z", "zip"), copy("dz", ".zip")};
  const std::vector<CopyPresence> present(copies.size(), CopyPresence::present);
  EXPECT_EQ(json::to_compact_string(summary_of(copies, present)),
            R"({"state":"present","storedCopies":6,"presentCopies":6,"missingCopies":0,)"
            R"("changedCopies":0,"unreadableCopies":0,"supersededGeneratedCopies":1,)"
            R"("currentGeneratedCopies":1,"productionQualification":"not_evaluated",)"
            R"("unexpandedArchives":3})");
}

TEST(ProductDates, BurstsAndOrderTimes) {
  auto rows_value = json::parse_json_value_text(R"([
    {"product":{"productId":"booth:1"},"addedAt":"2026-01-01T10:00:00.000Z"},
    {"product":{"productId":"booth:2"},"addedAt":"2026-01-01T10:01:59.000Z"},
    {"product":{"productId":"booth:3"},"addedAt":"2026-01-01T10:04:00.000Z"},
    {"product":{"productId":"booth:4"},"addedAt":"2026-01-01T09:00:00.000Z"},
    {"product":{"productId":"booth:5"},"addedAt":null},
    {"local":true},
    {"product":{"productId":"booth:6"},"addedAt":"2026-01-01T11:00:00.000Z"}])");
  ASSERT_TRUE(rows_value.has_value());
  json::Array rows = rows_value->as_array();
  // By row; the local row has none.
  const std::vector<std::string> seen_texts = {"2026-01-01T10:00:00.000Z", "2026-01-01T10:01:59.000Z",
                                               "2026-01-01T10:04:00.000Z", "2026-01-01T10:00:30.000Z",
                                               "2026-01-01T10:00:00.000Z", "not a time"};
  const std::vector<const std::string*> first_seen = {&seen_texts[0], &seen_texts[1], &seen_texts[2],
                                                      &seen_texts[3], &seen_texts[4], nullptr,
                                                      &seen_texts[5]};
  const std::unordered_map<std::string, std::string> ordered = {{"booth:5", "2025-12-24T08:00:00.000Z"}};
  const auto keys = apply_product_dates(rows, first_seen, ordered);

  auto added = [&](std::size_t i) { return json::to_compact_string(*rows[i].as_object().find("addedAt")); };
  auto purchased = [&](std::size_t i) { return json::to_compact_string(*rows[i].as_object().find("purchasedAt")); };
  EXPECT_EQ(added(0), "null");  // first burst, own time equals first seen
  EXPECT_EQ(added(1), "null");  // 119 s later: still the first burst
  EXPECT_EQ(added(2), R"("2026-01-01T10:04:00.000Z")");  // later burst keeps its text
  EXPECT_EQ(added(3), R"("2026-01-01T09:00:00.000Z")");  // own time before first seen
  EXPECT_EQ(added(4), R"("2025-12-24T08:00:00.000Z")");
  EXPECT_EQ(purchased(4), R"("2025-12-24T08:00:00.000Z")");
  EXPECT_EQ(purchased(0), "null");
  EXPECT_FALSE(rows[5].as_object().contains("purchasedAt"));
  EXPECT_FALSE(keys.contains("booth:1"));
  EXPECT_FALSE(keys.contains("booth:2"));
  EXPECT_EQ(keys.at("booth:3"), *core::parse_utc_timestamp_ms("2026-01-01T10:04:00.000Z"));
  EXPECT_EQ(keys.at("booth:4"), *core::parse_utc_timestamp_ms("2026-01-01T09:00:00.000Z"));
  EXPECT_EQ(keys.at("booth:5"), *core::parse_utc_timestamp_ms("2025-12-24T08:00:00.000Z"));
  // A first-seen text that does not parse joins no burst: the row keeps its own time.
  EXPECT_EQ(added(6), R"("2026-01-01T11:00:00.000Z")");
  EXPECT_EQ(keys.at("booth:6"), *core::parse_utc_timestamp_ms("2026-01-01T11:00:00.000Z"));
}

}  // namespace
}  // namespace telvo::acquisition::test
