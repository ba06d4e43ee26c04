#include "bdl_store/completed_downloads.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_events.hpp"
#include "bdl_store/store_internal.hpp"
#include "core/file.hpp"
#include "core/utf16.hpp"

namespace telvo::bdl_store {

namespace {

// A completed transfer as folded under the lock, before its file is looked at.
struct Candidate {
  CompletedDownloadRow row;
  std::string stored_path;
};

BdlError listing_error(DownloadEventError error) {
  if (error.kind == DownloadEventError::Kind::LibraryDatabase) return std::move(error.database);
  return BdlError::corrupt_value("download_events", format_download_event_error(error));
}

// The folded completion of one download's history, as a candidate row.
BdlResult<std::optional<Candidate>> candidate_of(
    const std::string& download_id, const std::vector<StoredDownloadEvent>& history,
    std::unordered_map<std::string, std::vector<std::string>>& adopted) {
  auto folded = completed_download_of(download_id, history);
  if (!folded) return unexpected(listing_error(std::move(folded).error()));
  if (!*folded) return std::optional<Candidate>();
  const StoredDownloadEvent* completed = nullptr;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->kind == DownloadEventKind::Completed) {
      completed = &*it;
      break;
    }
  }
  Candidate candidate;
  candidate.row.download_id = download_id;
  candidate.row.source_url = completed->source_url;
  candidate.row.suggested_file_name = (*folded)->suggested_file_name;
  candidate.row.received_bytes = (*folded)->received_bytes;
  candidate.row.completed_at = completed->occurred_at;
  if (auto found = adopted.find(download_id); found != adopted.end()) {
    candidate.row.adopted_warehouse_item_ids = std::move(found->second);
  }
  candidate.stored_path = std::move((*folded)->stored_path);
  return std::optional<Candidate>(std::move(candidate));
}

// The warehouse items holding a copy of an artifact recorded from each download, in one
// statement instead of one scan of local_artifacts per download (it has no index on
// download_id): ascending item ids, each once per download.
BdlResult<std::unordered_map<std::string, std::vector<std::string>>> collect_adopted_items(
    core::Connection& db) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT DISTINCT la.download_id, wi.warehouse_item_id "
                     "FROM local_artifacts la "
                     "JOIN artifact_copies ac ON ac.artifact_sha256 = la.artifact_sha256 "
                     "JOIN warehouse_items wi "
                     "ON wi.warehouse_item_id = ac.warehouse_item_id "
                     "WHERE la.download_id IS NOT NULL "
                     "ORDER BY la.download_id, wi.warehouse_item_id"));
  std::unordered_map<std::string, std::vector<std::string>> adopted;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    TELVO_TRY(std::string download_id, statement.read_text(0));
    TELVO_TRY(std::string item_id, statement.read_text(1));
    adopted[download_id].push_back(std::move(item_id));
  }
  return adopted;
}

// Every history in one pass over download_events ordered by (download id, attempt, event id),
// which the index on (download_id, attempt) gives without a sort; each download is folded as
// soon as its last event has been read, so downloads fail in ascending id order as one history
// read per download would.
BdlResult<std::vector<Candidate>> collect_candidates(core::Connection& db) {
  TELVO_TRY(auto adopted, collect_adopted_items(db));
  TELVO_TRY(core::Statement statement, db.query("SELECT " + std::string(kDownloadEventColumns) +
                                                " FROM download_events "
                                                "ORDER BY download_id, attempt, event_id"));
  std::vector<Candidate> candidates;
  std::vector<StoredDownloadEvent> history;
  auto flush = [&]() -> BdlResult<void> {
    if (history.empty()) return {};
    const std::string download_id = history.front().download_id;
    TELVO_TRY(std::optional<Candidate> candidate, candidate_of(download_id, history, adopted));
    if (candidate) candidates.push_back(std::move(*candidate));
    history.clear();
    return {};
  };
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    TELVO_TRY(StoredDownloadEvent event, decode_download_event_row(statement));
    if (!history.empty() && history.front().download_id != event.download_id) {
      TELVO_TRY_VOID(flush());
    }
    history.push_back(std::move(event));
  }
  TELVO_TRY_VOID(flush());
  return candidates;
}

// The entry at `path` is a regular file of exactly `bytes` bytes. The path comes from the front
// end: a link is not followed (its entry counts as one that cannot be examined), and a path with
// a NUL character names no file (the system call would see a shorter path).
bool stored_file_has_size(const std::string& path, std::uint64_t bytes) {
  if (path.find('\0') != std::string::npos) return false;
  // One status call gives both the kind and the size.
  const auto status = core::link_status(core::path_from_utf8(path));
  return status.has_value() && status->type == core::EntryType::File && status->size == bytes;
}

}  // namespace

BdlResult<std::vector<CompletedDownloadRow>> list_completed_downloads(BdlStore& store) {
  std::vector<Candidate> candidates;
  {
    TELVO_TRY(LockedConnection db, lock_store(store));
    TELVO_TRY(candidates, collect_candidates(*db));
  }
  std::vector<CompletedDownloadRow> rows;
  rows.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    if (!stored_file_has_size(candidate.stored_path, candidate.row.received_bytes)) continue;
    rows.push_back(std::move(candidate.row));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CompletedDownloadRow& a, const CompletedDownloadRow& b) {
                     return a.completed_at < b.completed_at;
                   });
  return rows;
}

}  // namespace telvo::bdl_store
