// Inside the library database: the handle's state and the pieces that several operations share
// on the locked connection. Only files of src/bdl_store include this.
//
// An operation locks the store once (lock_store) and passes the locked connection down; helpers
// here take the connection, never the store, and never lock. Statements follow core/sqlite.hpp's
// dialect (query, run, typed readers, Transaction); a SQLite failure becomes BdlError::Database
// with SQLite's message through BdlError's one conversion from core::SqliteError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/download_fold_cache.hpp"
#include "core/sqlite.hpp"
#include "core/sqlite_readers.hpp"
#include "core/sync.hpp"

namespace telvo::bdl_store {

struct ProductObservation;
struct DownloadableCapture;

struct BdlStore::Impl {
  std::filesystem::path path;
  core::Guarded<core::Connection> connection;
  DownloadFoldCache download_folds;  // only with the connection locked
  // The store's read connections (open_read_snapshot); none on a read snapshot.
  std::unique_ptr<core::SqliteReaders> readers;
  // A read snapshot's store, to which its connection goes back when the snapshot ends.
  std::shared_ptr<BdlStore> source;

  Impl(std::filesystem::path p, core::Connection c)
      : path(std::move(p)), connection("SQLite connection", std::move(c)) {}
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

using LockedConnection = core::Guarded<core::Connection>::Locked;

// Locks the store's connection for the whole operation; a poisoned mutex is the Database
// error "SQLite connection poisoned".
BdlResult<LockedConnection> lock_store(BdlStore& store);

// A signed 64-bit decimal integer with an optional leading "+" or "-" and nothing else.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// bdl_meta "catalog_updated_seq": inserted as "1" or incremented, inside the caller's
// transaction; and read back as text (a missing row is a Database error).
BdlResult<void> bump_catalog_updated_seq(core::Connection& db);
BdlResult<std::string> read_catalog_updated_seq(core::Connection& db);
// For a run of observations that each advance it by one: the value the first bump starts from,
// read as the bump reads it (0 when there is no row), and the run's last value written once.
BdlResult<std::int64_t> read_catalog_updated_seq_base(core::Connection& db);
BdlResult<void> write_catalog_updated_seq(core::Connection& db, std::int64_t seq);

// The rows of one product observation (checked by the caller) and of a product's downloadables,
// inside the caller's transaction; product_observations.cpp and product_downloadables.cpp.
BdlResult<std::int64_t> record_observation_rows(core::Connection& db, const ProductObservation& observation);
// The same rows without the catalog revision's bump.
BdlResult<void> write_observation_rows(core::Connection& db, const ProductObservation& observation);
// A product's library membership as write_observation_rows writes it.
struct MembershipRow {
  std::string_view product_id;
  std::string_view library_type;
  std::string_view seen_at;
};
// What a run of observation writes on one connection (a library page's) keeps between them: the
// product row's statements, prepared once for the run, and when `gather_memberships`, the
// membership rows, left for the caller to write together (write_membership_rows). The statements
// go back to the connection's cache with the run, which must end before its transaction does.
struct ObservationRun {
  bool gather_memberships = false;
  std::optional<core::Statement> upsert;
  std::optional<core::Statement> read_text;
  std::vector<MembershipRow> memberships;
};
// write_observation_rows within `run`, when not null.
BdlResult<void> write_observation_rows(core::Connection& db, const ProductObservation& observation,
                                       ObservationRun* run);
// The rows in order, as write_observation_rows would write each, in few statements.
BdlResult<void> write_membership_rows(core::Connection& db, std::span<const MembershipRow> rows);
BdlResult<void> upsert_downloadable_rows(core::Connection& db, std::string_view product_id,
                                         const std::vector<DownloadableCapture>& downloadables,
                                         std::string_view seen_at, const std::optional<std::string>& run_id,
                                         const std::optional<std::string>& library_type);
// A downloadable of a product, for the rows of several products written in one run.
struct DownloadableRow {
  std::string_view product_id;
  const DownloadableCapture* capture;
};
// The rows in order, as upsert_downloadable_rows would write each product's, in few statements.
BdlResult<void> upsert_downloadable_rows(core::Connection& db, std::span<const DownloadableRow> rows,
                                         std::string_view seen_at, const std::optional<std::string>& run_id,
                                         const std::optional<std::string>& library_type);

// The migration run and format check, on the locked connection of a store being opened.
BdlResult<void> migrate_bdl_schema(core::Connection& db, const std::filesystem::path& path);

// SELECT value FROM bdl_meta WHERE key = 'format_version': nothing when there is no row.
BdlResult<std::optional<std::string>> read_bdl_format_version(core::Connection& db);

// The repeat check of a library command inside its transaction: `lookup_sql` selects
// fingerprint and result_json of ?1 from the command's table. Gives the stored result text when
// the command id was accepted with this fingerprint, nothing for a new command id, and
// InvalidEvent `conflict_reason` when the id was accepted with another fingerprint.
// Defined in library_cards.cpp.
BdlResult<std::optional<std::string>> find_repeated_command(core::Connection& db,
                                                            std::string_view lookup_sql,
                                                            std::string_view command_id,
                                                            std::string_view fingerprint,
                                                            std::string_view conflict_reason);

}  // namespace telvo::bdl_store
