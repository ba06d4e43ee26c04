// The completed-downloads listing and the copy search are single set-based queries; on a
// generated library they give exactly the rows, in the same order, of a straightforward version
// that reads one history, one artifact and one item list at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bdl_store/completed_downloads.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_events.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using Kind = DownloadEventKind;

std::vector<std::string> adopted_items_of(core::Connection& db, const std::string& download_id) {
  auto statement = db.prepare(
      "SELECT DISTINCT wi.warehouse_item_id FROM local_artifacts la "
      "JOIN artifact_copies ac ON ac.artifact_sha256 = la.artifact_sha256 "
      "JOIN warehouse_items wi ON wi.warehouse_item_id = ac.warehouse_item_id "
      "WHERE la.download_id = ?1 ORDER BY wi.warehouse_item_id");
  EXPECT_TRUE(statement.has_value());
  EXPECT_TRUE(statement->bind_text(1, download_id).has_value());
  std::vector<std::string> items;
  while (*statement->step() == core::Step::Row) items.push_back(*statement->read_text(0));
  return items;
}

// Per download: fold, look at the file, read the history again, query its items.
BdlResult<std::vector<CompletedDownloadRow>> per_download_listing(BdlStore& store,
                                                                  core::Connection& db) {
  TELVO_TRY(std::vector<std::string> ids, list_download_ids(store));
  std::vector<CompletedDownloadRow> rows;
  for (const std::string& id : ids) {
    auto folded = fold_download_events(store, id);
    if (!folded) {
      if (folded.error().kind == DownloadEventError::Kind::LibraryDatabase) {
        return unexpected(folded.error().database);
      }
      return unexpected(
          BdlError::corrupt_value("download_events", format_download_event_error(folded.error())));
    }
    if (!*folded) continue;
    std::error_code error;
    const auto& path = (*folded)->stored_path;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) continue;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size != (*folded)->received_bytes) continue;
    TELVO_TRY(std::vector<StoredDownloadEvent> history, read_download_event_history(store, id));
    auto last = std::find_if(history.rbegin(), history.rend(), [](const StoredDownloadEvent& e) {
      return e.kind == Kind::Completed;
    });
    if (last == history.rend()) continue;
    rows.push_back({id, last->source_url, (*folded)->suggested_file_name, (*folded)->received_bytes,
                    last->occurred_at, adopted_items_of(db, id)});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.completed_at < b.completed_at; });
  return rows;
}

// Walks the warehouse item by item and copy by copy, one artifact and one history each.
BdlResult<std::vector<ArtifactCopy>> per_copy_search(BdlStore& store, std::int64_t downloadable) {
  const std::string url = downloadable_url(kBoothMarketplaceOrigin, downloadable);
  TELVO_TRY(auto cards, list_warehouse_entries(store, ArtifactMode::GenerateVpm));
  std::vector<ArtifactCopy> kept;
  for (const WarehouseEntryCard& card : cards) {
    TELVO_TRY(auto copies, list_warehouse_item_copies(store, card.warehouse_item_id));
    for (const ArtifactCopy& copy : copies) {
      if (copy.role == CopyRole::GeneratedVpm) continue;
      TELVO_TRY(auto artifact, read_local_artifact(store, copy.artifact_sha256));
      if (!artifact || !artifact->download_id) continue;
      TELVO_TRY(auto history, read_download_event_history(store, *artifact->download_id));
      const bool named = std::any_of(history.begin(), history.end(), [&](const auto& e) {
        return e.source_url == url ||
               (e.url_chain &&
                std::find(e.url_chain->begin(), e.url_chain->end(), url) != e.url_chain->end());
      });
      if (named) kept.push_back(copy);
    }
  }
  return kept;
}

class DownloadListingEquivalenceTest : public WarehouseTest {
 protected:
  std::mt19937 rng_{20260314};
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string url_for(const std::string& id) {
    if (pick(3) == 0) return downloadable_url(kBoothMarketplaceOrigin, pick(8));
    return "https://cdn.example/" + id;
  }

  void store_history(const std::string& id) {
    const std::vector<std::vector<Kind>> scenarios = {
        {Kind::Started, Kind::Progress, Kind::Completed},
        {Kind::Started, Kind::Interrupted, Kind::Completed},
        {Kind::Started, Kind::Interrupted, Kind::Started, Kind::Progress, Kind::Completed},
        {Kind::Started, Kind::Failed},
        {Kind::Started, Kind::Completed, Kind::Cancelled},
        {Kind::Started, Kind::Progress},
        {Kind::Failed},
    };
    const auto& kinds = scenarios[pick(static_cast<int>(scenarios.size()))];
    const std::uint64_t bytes = 1 + pick(4);
    const std::string path = (dir_ / ("file-" + id)).string();
    const int on_disk = pick(4);  // 0 missing, 1 short, else exact
    if (on_disk > 0) std::ofstream(path) << std::string(on_disk == 1 ? bytes - 1 : bytes, 'x');
    std::uint32_t attempt = 1;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == Kind::Started && i > 0) ++attempt;
      // Few distinct times, so that completions tie.
      DownloadEventV01 e =
          event(id, kinds[i], "2026-01-0" + std::to_string(1 + pick(3)) + "T0" + std::to_string(i),
                attempt);
      e.source_url = url_for(id);
      if (pick(2) == 0) e.url_chain = std::vector<std::string>{url_for(id), url_for(id)};
      if (kinds[i] == Kind::Completed) {
        e.stored_path = path;
        e.received_bytes = bytes;
        e.suggested_file_name = id + ".zip";
      }
      ok(insert_download_event(raw(), e));
    }
  }

  void generate() {
    std::vector<std::string> ids;
    for (int i = 0; i < 60; ++i) {
      ids.push_back((pick(2) == 0 ? "dl-" : "DL-") + std::to_string(pick(1000)));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const std::string& id : ids) store_history(id);
    // The same chains in another JSON spelling: "\/" for "/".
    exec_sql(raw(),
             "UPDATE download_events SET url_chain = replace(url_chain, '/', '\\/') "
             "WHERE url_chain IS NOT NULL AND event_id % 3 = 0");

    const std::string digits = "0123456789abcdef";
    for (char digit : digits) {
      const int from = pick(5);
      add_artifact(digit, 1,
                   from == 0
                       ? std::nullopt
                       : std::optional<std::string>(from == 1 ? "dl-none" : ids[pick(ids.size())]));
    }
    std::vector<std::string> items;
    for (int i = 0; i < 12; ++i) items.push_back(add_item());
    for (int i = 0; i < 80; ++i) {
      const std::string& item = items[pick(items.size())];
      const std::string path = std::string(1, "abcXYZ"[pick(6)]) + std::to_string(i);
      add_copy(item, digits[pick(16)], path,
               pick(5) == 0 ? CopyRole::GeneratedVpm : CopyRole::Original);
    }
  }
};

TEST_F(DownloadListingEquivalenceTest, SetBasedQueriesMatchTheStraightforwardVersions) {
  generate();
  const auto listed = ok(list_completed_downloads(store()));
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(listed, ok(per_download_listing(store(), raw())));

  std::size_t found = 0;
  for (std::int64_t downloadable = 0; downloadable < 9; ++downloadable) {
    const auto copies = ok(find_copies_downloaded_from_downloadable(store(), downloadable));
    EXPECT_EQ(copies, ok(per_copy_search(store(), downloadable))) << downloadable;
    found += copies.size();
  }
  EXPECT_GT(found, 0u);

  // A history that breaks the rules fails both in the same way.
  ok(insert_download_event(raw(), event("DL-0", Kind::Progress, "t")));
  EXPECT_EQ(err(list_completed_downloads(store())), err(per_download_listing(store(), raw())));
}

}  // namespace
}  // namespace telvo::bdl_store::test
