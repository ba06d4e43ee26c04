// Inside the library database: the handle's state and the statement layer that every operation
// of the component uses on the locked connection. Only files of src/bdl_store include this.
//
// An operation locks the store once (lock_store) and passes the locked connection down; helpers
// here take the connection, never the store, and never lock. Statements are prepared per use
// with ?1, ?2, ... parameters and finalised when they go out of scope; the number of values
// bound must equal the statement's parameter count. SQLite failures become BdlError::Database
// with SQLite's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/download_fold_cache.hpp"
#include "core/sqlite.hpp"
#include "core/sync.hpp"

namespace telvo::bdl_store {

struct ProductObservation;
struct DownloadableCapture;

struct BdlStore::Impl {
  std::filesystem::path path;
  core::Guarded<core::Connection> connection;
  DownloadFoldCache download_folds;  // only with the connection locked

  Impl(std::filesystem::path p, core::Connection c)
      : path(std::move(p)), connection("SQLite connection", std::move(c)) {}
};

using LockedConnection = core::Guarded<core::Connection>::Locked;

// Locks the store's connection for the whole operation; a poisoned mutex is the Database
// error "SQLite connection poisoned".
BdlResult<LockedConnection> lock_store(BdlStore& store);

// The one conversion of a SQLite failure into the store's error: Database with SQLite's text
// and primary code.
BdlError database_error(const core::SqliteError& error);

// A value bound to a positional parameter: NULL, a 64-bit integer or text (core's binding).

inline core::SqlValue sql_text(const std::optional<std::string>& text) {
  if (!text) return core::SqlNull{};
  return std::string_view(*text);
}

// Prepares exactly one statement, or lends the connection's cached one for this SQL text (the
// store's SQL texts are all fixed in the program), and binds exactly its parameters.
BdlResult<core::Statement> prepare_statement(core::Connection& db, std::string_view sql,
                                             std::initializer_list<core::SqlValue> params = {});
// Binds exactly the statement's parameters again, for an operation that reuses one prepared
// statement over a list (reset it first).
BdlResult<void> bind_statement(core::Statement& statement,
                               std::initializer_list<core::SqlValue> params);
// Runs a statement that must return no row; gives the number of changed rows.
BdlResult<std::int64_t> execute_statement(core::Connection& db, std::string_view sql,
                                          std::initializer_list<core::SqlValue> params = {});
// Runs a batch of statements (migration texts, BEGIN, COMMIT, pragma assignments).
BdlResult<void> execute_batch(core::Connection& db, std::string_view sql);

// Steps once: true for a row, false when done.
BdlResult<bool> step_row(core::Statement& statement);

// Steps through every remaining row of `statement`, reading each with `read_row()` (which
// returns a BdlResult of one row), and gives the rows in order; the first failure ends the walk.
template <typename ReadRow>
auto collect_rows(core::Statement& statement, ReadRow read_row)
    -> BdlResult<std::vector<typename std::invoke_result_t<ReadRow>::value_type>> {
  std::vector<typename std::invoke_result_t<ReadRow>::value_type> rows;
  for (;;) {
    TELVO_TRY(bool row, step_row(statement));
    if (!row) return rows;
    TELVO_TRY(auto value, read_row());
    rows.push_back(std::move(value));
  }
}

// Column readers: a value of another type, or NULL where a value is required, is a Database
// error.
BdlResult<std::string> column_text(const core::Statement& statement, int column);
BdlResult<std::optional<std::string>> column_optional_text(const core::Statement& statement,
                                                           int column);
BdlResult<std::int64_t> column_int64(const core::Statement& statement, int column);
BdlResult<std::optional<std::int64_t>> column_optional_int64(const core::Statement& statement,
                                                             int column);

// BEGIN IMMEDIATE / BEGIN DEFERRED. The guard rolls back (when the connection is still inside
// the transaction) unless commit() succeeded; a failed COMMIT is rolled back as well.
BdlResult<core::Transaction> begin_immediate(core::Connection& db);
BdlResult<core::Transaction> begin_deferred(core::Connection& db);
BdlResult<void> commit(core::Transaction& transaction);

// A signed 64-bit decimal integer with an optional leading "+" or "-" and nothing else.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// bdl_meta "catalog_updated_seq": inserted as "1" or incremented, inside the caller's
// transaction; and read back as text (a missing row is a Database error).
BdlResult<void> bump_catalog_updated_seq(core::Connection& db);
BdlResult<std::string> read_catalog_updated_seq(core::Connection& db);

// The rows of one product observation (checked by the caller) and of a product's downloadables,
// inside the caller's transaction; product_observations.cpp and product_downloadables.cpp.
BdlResult<std::int64_t> record_observation_rows(core::Connection& db, const ProductObservation& observation);
BdlResult<void> upsert_downloadable_rows(core::Connection& db, std::string_view product_id,
                                         const std::vector<DownloadableCapture>& downloadables,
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
