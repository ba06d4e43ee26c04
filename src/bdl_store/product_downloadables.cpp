#include "bdl_store/product_downloadables.hpp"

#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/multi_row_writes.hpp"
#include "bdl_store/store_internal.hpp"
#include "bdl_store/warehouse_row_readers.hpp"

namespace telvo::bdl_store {

namespace {

// A new downloadable keeps its product and first sighting; a known one takes the rest. Shared by
// the rows of a run: ?1 the sighting's time, ?2 its run id, ?3 its library type.
constexpr MultiRowInsert kUpsertDownloadable{
    .head =
        "INSERT INTO product_downloadables (downloadable_id, product_id, anchor_text, first_seen_at, "
        "last_seen_at, last_seen_run_id, library_type) VALUES ",
    .row = "(?4, ?5, ?6, ?1, ?1, ?2, ?3)",
    .tail =
        " ON CONFLICT(downloadable_id) DO UPDATE SET anchor_text = excluded.anchor_text, "
        "last_seen_at = excluded.last_seen_at, last_seen_run_id = excluded.last_seen_run_id, "
        "library_type = COALESCE(excluded.library_type, product_downloadables.library_type)",
    .shared = 3,
    .row_values = 3};

// The original copies of downloads that name ?1 as their source URL or in their URL chain, in one
// statement instead of an artifact and a history read per copy of the warehouse: the downloads
// are found in one pass over download_events (there is no index from a URL to its events), their
// artifacts in one pass over local_artifacts (none on download_id either), and only then their
// copies through the index on artifact_sha256 (CROSS JOIN keeps that order), sorted the way the
// warehouse listing walks them (item id, then relative path). ?2 is ?1 as a JSON string: a chain
// text without any escape can only hold the URL verbatim, so only texts that hold it or hold an
// escape are unpacked.
constexpr std::string_view kCopiesFromUrl =
    "WITH matched(download_id) AS MATERIALIZED ("
    "SELECT e.download_id FROM download_events e WHERE e.source_url = ?1 "
    "OR (e.url_chain IS NOT NULL "
    "AND (instr(e.url_chain, ?2) > 0 OR instr(e.url_chain, '\\') > 0) "
    "AND EXISTS (SELECT 1 FROM json_each(e.url_chain) j WHERE j.type = 'text' AND j.value = ?1))), "
    "artifacts(artifact_sha256) AS MATERIALIZED ("
    "SELECT a.artifact_sha256 FROM local_artifacts a "
    "WHERE a.download_id IN (SELECT download_id FROM matched)) "
    "SELECT c.copy_id, c.warehouse_item_id, c.artifact_sha256, c.relative_path, c.stored_path, "
    "c.role, c.created_at FROM artifacts x "
    "CROSS JOIN artifact_copies c ON c.artifact_sha256 = x.artifact_sha256 "
    "JOIN warehouse_items w ON w.warehouse_item_id = c.warehouse_item_id "
    "WHERE c.role <> 'generated_vpm' "
    "ORDER BY c.warehouse_item_id, c.relative_path";

}  // namespace

BdlResult<void> upsert_downloadable_rows(core::Connection& db, std::string_view product_id,
                                         const std::vector<DownloadableCapture>& downloadables,
                                         std::string_view seen_at, const std::optional<std::string>& run_id,
                                         const std::optional<std::string>& library_type) {
  static const std::string one_row = multi_row_sql(kUpsertDownloadable, 1);
  TELVO_TRY(core::Statement statement, db.prepare_cached(one_row));
  for (const DownloadableCapture& capture : downloadables) {
    statement.reset();
    TELVO_TRY_VOID(
        statement.bind_all(seen_at, run_id, library_type, capture.downloadable_id, product_id, capture.anchor_text));
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Row) return unexpected(BdlError::database("Execute returned results"));
  }
  return {};
}

BdlResult<void> upsert_downloadable_rows(core::Connection& db, std::span<const DownloadableRow> rows,
                                         std::string_view seen_at, const std::optional<std::string>& run_id,
                                         const std::optional<std::string>& library_type) {
  static const MultiRowStatements statements(kUpsertDownloadable);
  const auto optional_text = [](const std::optional<std::string>& text) -> core::SqlValue {
    if (!text) return core::SqlNull{};
    return std::string_view(*text);
  };
  std::vector<core::SqlValue> values{seen_at, optional_text(run_id), optional_text(library_type)};
  values.reserve(3 + rows.size() * 3);
  for (const DownloadableRow& row : rows) {
    values.insert(values.end(),
                  {row.capture->downloadable_id, row.product_id, std::string_view(row.capture->anchor_text)});
  }
  return run_multi_row_insert(db, statements, values);
}

std::string downloadable_url(std::string_view marketplace_origin, std::int64_t downloadable_id) {
  return std::string(marketplace_origin) + "/downloadables/" + std::to_string(downloadable_id);
}

BdlResult<void> upsert_product_downloadables(BdlStore& store, std::string_view product_id,
                                             const std::vector<DownloadableCapture>& downloadables,
                                             std::string_view seen_at,
                                             const std::optional<std::string>& run_id,
                                             const std::optional<std::string>& library_type) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db, core::TransactionKind::Deferred));
  TELVO_TRY_VOID(upsert_downloadable_rows(*db, product_id, downloadables, seen_at, run_id, library_type));
  return transaction.commit();
}

BdlResult<std::vector<ProductDownloadable>> list_product_downloadables(
    BdlStore& store, std::string_view product_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement,
            db->query("SELECT downloadable_id, anchor_text FROM product_downloadables "
                      "WHERE product_id = ?1 ORDER BY first_seen_at, downloadable_id",
                      product_id));
  std::vector<ProductDownloadable> downloadables;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    ProductDownloadable downloadable;
    TELVO_TRY(downloadable.downloadable_id, statement.read_int64(0));
    TELVO_TRY(downloadable.anchor_text, statement.read_text(1));
    downloadables.push_back(std::move(downloadable));
  }
  return downloadables;
}

BdlResult<std::optional<std::string>> find_product_by_downloadable(BdlStore& store,
                                                                   std::int64_t downloadable_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement, db->query("SELECT product_id FROM product_downloadables "
                                                 "WHERE downloadable_id = ?1 "
                                                 "ORDER BY first_seen_at, downloadable_id LIMIT 1",
                                                 downloadable_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<std::string>();
  TELVO_TRY(std::string product_id, statement.read_text(0));
  return std::optional<std::string>(std::move(product_id));
}

BdlResult<std::vector<ArtifactCopy>> find_copies_downloaded_from_downloadable(
    BdlStore& store, std::int64_t downloadable_id, std::string_view marketplace_origin) {
  const std::string url = downloadable_url(marketplace_origin, downloadable_id);
  const std::string quoted = "\"" + url + "\"";
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement, db->query(kCopiesFromUrl, url, quoted));
  TELVO_TRY(std::vector<RawArtifactCopyRow> rows,
            core::collect_rows(statement, [&] { return read_raw_copy_columns(statement, 0); }));
  return map_artifact_copy_rows(std::move(rows));
}

}  // namespace telvo::bdl_store
