#include "bdl_store/bdl_store.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "bdl_store/bdl_migrations.hpp"
#include "bdl_store/store_internal.hpp"
#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/utf8.hpp"

namespace telvo::bdl_store {

using core::SqlValue;

TELVO_JSON_ENUM(CatalogHealth, "unknown", "ok", "incompatible")
TELVO_JSON_RECORD(CatalogRevision, "CatalogRevision", refuse_unknown,
                  field<&R::catalog_updated_seq>("catalogUpdatedSeq"),
                  field<&R::dataset_revision>("datasetRevision"))
TELVO_JSON_RECORD(CatalogStatusResult, "CatalogStatusResult", refuse_unknown,
                  field<&R::health>("health"), field<&R::revision>("revision"))

BdlStore::BdlStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BdlStore::~BdlStore() = default;
const std::filesystem::path& BdlStore::path() const { return impl_->path; }

// ---- statement layer ------------------------------------------------------------------------

BdlError database_error(const core::SqliteError& error) {
  return BdlError::database(error.message, error.code);
}

BdlResult<LockedConnection> lock_store(BdlStore& store) {
  auto locked = store.impl().connection.lock();
  if (!locked) return unexpected(BdlError::database(locked.error().message()));
  return std::move(locked).value();
}

namespace {

template <typename T>
BdlResult<T> lift(core::SqliteResult<T> result) {
  return std::move(result).transform_error(database_error);
}

}  // namespace

BdlResult<void> bind_statement(core::Statement& statement,
                               std::initializer_list<SqlValue> params) {
  return lift(statement.bind_values(std::span<const SqlValue>(params.begin(), params.size())));
}

BdlResult<core::Statement> prepare_statement(core::Connection& db, std::string_view sql,
                                             std::initializer_list<SqlValue> params) {
  TELVO_TRY(core::Statement statement, lift(db.prepare_cached(sql)));
  TELVO_TRY_VOID(bind_statement(statement, params));
  return statement;
}

BdlResult<bool> step_row(core::Statement& statement) {
  TELVO_TRY(core::Step step, lift(statement.step()));
  return step == core::Step::Row;
}

BdlResult<std::int64_t> execute_statement(core::Connection& db, std::string_view sql,
                                          std::initializer_list<SqlValue> params) {
  TELVO_TRY(core::Statement statement, prepare_statement(db, sql, params));
  TELVO_TRY(bool row, step_row(statement));
  if (row)
    return unexpected(BdlError::database("Execute returned results - did you mean to call Query?"));
  return db.changes();
}

BdlResult<void> execute_batch(core::Connection& db, std::string_view sql) {
  return lift(db.exec(sql));
}

BdlResult<std::string> column_text(const core::Statement& statement, int column) {
  return lift(statement.read_text(column));
}

BdlResult<std::optional<std::string>> column_optional_text(const core::Statement& statement,
                                                           int column) {
  return lift(statement.read_optional_text(column));
}

BdlResult<std::int64_t> column_int64(const core::Statement& statement, int column) {
  return lift(statement.read_int64(column));
}

BdlResult<std::optional<std::int64_t>> column_optional_int64(const core::Statement& statement,
                                                             int column) {
  return lift(statement.read_optional_int64(column));
}

BdlResult<core::Transaction> begin_immediate(core::Connection& db) {
  return lift(core::Transaction::begin(db, core::TransactionKind::Immediate));
}

BdlResult<core::Transaction> begin_deferred(core::Connection& db) {
  return lift(core::Transaction::begin(db, core::TransactionKind::Deferred));
}

BdlResult<void> commit(core::Transaction& transaction) { return lift(transaction.commit()); }

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

// ---- bdl_meta ---------------------------------------------------------------------------------

namespace {

BdlResult<std::optional<std::string>> read_meta_value(core::Connection& db, std::string_view sql) {
  TELVO_TRY(core::Statement statement, prepare_statement(db, sql));
  TELVO_TRY(bool row, step_row(statement));
  if (!row) return std::optional<std::string>();
  TELVO_TRY(std::string value, column_text(statement, 0));
  return std::optional<std::string>(std::move(value));
}

}  // namespace

BdlResult<void> bump_catalog_updated_seq(core::Connection& db) {
  TELVO_TRY_VOID(execute_statement(
      db,
      "INSERT INTO bdl_meta (key, value) VALUES ('catalog_updated_seq', '1') "
      "ON CONFLICT(key) DO UPDATE SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)"));
  return {};
}

BdlResult<std::string> read_catalog_updated_seq(core::Connection& db) {
  TELVO_TRY(std::optional<std::string> value,
            read_meta_value(db, "SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'"));
  if (!value) return unexpected(BdlError::database("Query returned no rows"));
  return std::move(*value);
}

BdlResult<std::optional<std::string>> read_bdl_format_version(core::Connection& db) {
  return read_meta_value(db, "SELECT value FROM bdl_meta WHERE key = 'format_version'");
}

// ---- open and migrate -----------------------------------------------------------------------

namespace {

BdlResult<void> check_format_version(core::Connection& db) {
  TELVO_TRY(std::optional<std::string> format, read_bdl_format_version(db));
  if (!format) return unexpected(BdlError::unsupported_format("missing"));
  if (*format != kBdlFormatVersion) return unexpected(BdlError::unsupported_format(*format));
  return {};
}

bool is_wal(const std::optional<std::string>& mode) { return mode && core::ascii_iequals(*mode, "wal"); }

}  // namespace

// A file that this program does not own (a newer user_version, or a format other than "0.11"
// once the pending migrations have run) is refused without being changed: the format is checked
// inside the migration transaction, which is rolled back on a mismatch, and the switch to WAL,
// which rewrites the file header, comes only after the checks passed.
// Another program's SQLite file (user_version 0 with schema objects of its own) is refused
// before anything is written to it.
BdlResult<void> migrate_bdl_schema(core::Connection& db, const std::filesystem::path& path) {
  TELVO_TRY_VOID(lift(db.set_busy_timeout(std::chrono::seconds(5))));
  TELVO_TRY_VOID(execute_batch(db, "PRAGMA foreign_keys = ON"));
  TELVO_TRY_VOID(execute_batch(db, "PRAGMA synchronous = FULL"));

  TELVO_TRY(std::int64_t version, lift(db.user_version()));
  if (version > kBdlUserVersion) {
    return unexpected(BdlError::unsupported_format("migration-" + std::to_string(version)));
  }
  if (version == 0) {
    TELVO_TRY(std::int64_t objects, lift(db.schema_object_count()));
    if (objects > 0) {
      return unexpected(BdlError::unsupported_format(
          "of " + path.string() + ": another program's SQLite database (user_version 0 with " +
          std::to_string(objects) + " schema objects); left untouched"));
    }
  }
  if (version < kBdlUserVersion) {
    TELVO_TRY(core::Transaction transaction, begin_immediate(db));
    const auto& texts = bdl_migration_texts();
    for (std::size_t index = 0; index < texts.size(); ++index) {
      if (static_cast<std::int64_t>(index) < version) continue;
      TELVO_TRY_VOID(execute_batch(db, texts[index]));
    }
    TELVO_TRY_VOID(lift(db.set_user_version(static_cast<std::int32_t>(kBdlUserVersion))));
    TELVO_TRY_VOID(check_format_version(db));
    TELVO_TRY_VOID(commit(transaction));
  } else {
    TELVO_TRY_VOID(check_format_version(db));
  }

  TELVO_TRY(std::optional<std::string> journal, lift(db.pragma("journal_mode")));
  // Where WAL cannot be used SQLite keeps its previous mode, and the store works in that mode.
  if (!is_wal(journal)) TELVO_TRY_VOID(execute_batch(db, "PRAGMA journal_mode = WAL"));
  return {};
}

BdlResult<std::shared_ptr<BdlStore>> open_bdl_store(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    auto created = core::ensure_directories(parent);
    if (!created) return unexpected(BdlError::database(created.error().to_string()));
  }
  const std::string text = path.string();
  if (text.find('\0') != std::string::npos) {
    return unexpected(BdlError::database("database path contains a NUL character"));
  }
  if (!core::is_valid_utf8(text)) {
    return unexpected(BdlError::database("database path is not valid Unicode"));
  }
  // SQLite opens the file by name and would wait for ever on a FIFO.
  if (auto regular = core::regular_file_exists(path); !regular) {
    return unexpected(BdlError::database(regular.error().to_string()));
  }
  core::OpenFlags flags;
  flags.read_only = false;
  flags.create = true;
  flags.uri = true;
  flags.no_mutex = true;
  TELVO_TRY(core::Connection connection, lift(core::Connection::open(text, flags)));

  auto store =
      std::make_shared<BdlStore>(std::make_unique<BdlStore::Impl>(path, std::move(connection)));
  {
    TELVO_TRY(LockedConnection db, lock_store(*store));
    TELVO_TRY_VOID(migrate_bdl_schema(*db, path));
  }
  return store;
}

BdlResult<std::shared_ptr<BdlStore>> open_bdl_store_at_startup(const std::filesystem::path& path) {
  return open_bdl_store(path);
}

BdlResult<CatalogStatusResult> read_catalog_revision(BdlStore& store) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(std::optional<std::string> seq_text,
            read_meta_value(*db, "SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'"));
  std::optional<std::int64_t> seq;
  if (seq_text) {
    seq = parse_signed_decimal(*seq_text);
    if (!seq) return unexpected(BdlError::corrupt_value("catalog_updated_seq", *seq_text));
  }
  TELVO_TRY(std::optional<std::string> format, read_bdl_format_version(*db));
  if (!format) return unexpected(BdlError::unsupported_format("missing"));
  CatalogStatusResult result;
  result.health = seq ? CatalogHealth::Ok : CatalogHealth::Unknown;
  result.revision.catalog_updated_seq = seq;
  result.revision.dataset_revision = std::move(*format);
  return result;
}

}  // namespace telvo::bdl_store
