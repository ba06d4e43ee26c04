#include "bdl_store/bdl_store.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "bdl_store/bdl_migrations.hpp"
#include "bdl_store/store_internal.hpp"
#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/sqlite_file.hpp"
#include "core/utf16.hpp"

namespace telvo::bdl_store {

TELVO_JSON_ENUM(CatalogHealth, "unknown", "ok", "incompatible")
TELVO_JSON_RECORD(CatalogRevision, "CatalogRevision", refuse_unknown,
                  field<&R::catalog_updated_seq>("catalogUpdatedSeq"),
                  field<&R::dataset_revision>("datasetRevision"))
TELVO_JSON_RECORD(CatalogStatusResult, "CatalogStatusResult", refuse_unknown,
                  field<&R::health>("health"), field<&R::revision>("revision"))

BdlStore::Impl::~Impl() {
  if (!source) return;
  if (auto locked = connection.lock()) source->impl().readers->give_back(std::move(**locked));
}

BdlStore::BdlStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BdlStore::~BdlStore() = default;
const std::filesystem::path& BdlStore::path() const { return impl_->path; }

BdlResult<LockedConnection> lock_store(BdlStore& store) {
  auto locked = store.impl().connection.lock();
  if (!locked) return unexpected(BdlError::database(locked.error().message()));
  return std::move(locked).value();
}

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
  TELVO_TRY(core::Statement statement, db.query(sql));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<std::string>();
  TELVO_TRY(std::string value, statement.read_text(0));
  return std::optional<std::string>(std::move(value));
}

}  // namespace

BdlResult<void> bump_catalog_updated_seq(core::Connection& db) {
  TELVO_TRY_VOID(
      db.run("INSERT INTO bdl_meta (key, value) VALUES ('catalog_updated_seq', '1') "
             "ON CONFLICT(key) DO UPDATE SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)"));
  return {};
}

BdlResult<std::string> read_catalog_updated_seq(core::Connection& db) {
  TELVO_TRY(std::optional<std::string> value,
            read_meta_value(db, "SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'"));
  if (!value) return unexpected(BdlError::database("Query returned no rows"));
  return std::move(*value);
}

BdlResult<std::int64_t> read_catalog_updated_seq_base(core::Connection& db) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT CAST(value AS INTEGER) FROM bdl_meta WHERE key = 'catalog_updated_seq'"));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::int64_t{0};
  return statement.read_int64(0);
}

BdlResult<void> write_catalog_updated_seq(core::Connection& db, std::int64_t seq) {
  TELVO_TRY_VOID(db.run("INSERT INTO bdl_meta (key, value) VALUES ('catalog_updated_seq', ?1) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                        std::to_string(seq)));
  return {};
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
  TELVO_TRY_VOID(db.set_busy_timeout(std::chrono::seconds(5)));
  TELVO_TRY_VOID(db.exec("PRAGMA foreign_keys = ON"));
  TELVO_TRY_VOID(db.exec("PRAGMA synchronous = FULL"));

  TELVO_TRY(std::int64_t version, db.user_version());
  if (version > kBdlUserVersion) {
    return unexpected(BdlError::unsupported_format("migration-" + std::to_string(version)));
  }
  if (version == 0) {
    TELVO_TRY(std::int64_t objects, db.schema_object_count());
    if (objects > 0) {
      return unexpected(BdlError::unsupported_format(
          "of " + core::path_utf8_lossy(path) + ": another program's SQLite database (user_version 0 with " +
          std::to_string(objects) + " schema objects); left untouched"));
    }
  }
  if (version < kBdlUserVersion) {
    TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
    const auto& texts = bdl_migration_texts();
    for (std::size_t index = 0; index < texts.size(); ++index) {
      if (static_cast<std::int64_t>(index) < version) continue;
      TELVO_TRY_VOID(db.exec(texts[index]));
    }
    TELVO_TRY_VOID(db.set_user_version(static_cast<std::int32_t>(kBdlUserVersion)));
    TELVO_TRY_VOID(check_format_version(db));
    TELVO_TRY_VOID(transaction.commit());
  } else {
    TELVO_TRY_VOID(check_format_version(db));
  }

  TELVO_TRY(std::optional<std::string> journal, db.pragma("journal_mode"));
  // Where WAL cannot be used SQLite keeps its previous mode, and the store works in that mode.
  if (!is_wal(journal)) TELVO_TRY_VOID(db.exec("PRAGMA journal_mode = WAL"));
  return {};
}

namespace {

BdlError file_layer_failure(const core::IoError& error) { return BdlError::database(error.to_string(), 0, error.os_code); }

// The files of a database that an open is about to make: those not there yet. Once the open has
// failed, removing them leaves nothing of it behind (a file a full disk cut short would be taken
// for a new, empty database at the next start).
class MadeFiles {
 public:
  explicit MadeFiles(const std::filesystem::path& path) {
    for (const std::filesystem::path& file : core::sqlite_database_files(path)) {
      if (auto status = core::link_status_if_present(file); status && !*status) made_.push_back(file);
    }
  }
  void remove() const {
    for (const std::filesystem::path& file : made_) (void)core::remove_file_if_exists(file);
  }

 private:
  std::vector<std::filesystem::path> made_;
};

BdlResult<std::shared_ptr<BdlStore>> open_store(const std::filesystem::path& path, core::LinkPolicy links) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    auto created = core::ensure_directories_flushed(parent);
    if (!created) return unexpected(file_layer_failure(created.error()));
  }
  // SQLite takes the name as UTF-8 on both systems (a Windows path's narrow string() is in the
  // ANSI code page, and throws for an unpaired surrogate).
  const std::optional<std::string> text = core::path_utf8(path);
  if (core::path_utf8_lossy(path).find('\0') != std::string::npos) {
    return unexpected(BdlError::database("database path contains a NUL character"));
  }
  if (!text) {
    return unexpected(BdlError::database("database path is not valid Unicode"));
  }
  // SQLite opens the file by name and would wait for ever on a FIFO; and it takes a one-byte file
  // for an empty database, which the migration would replace.
  auto regular = core::regular_file_exists(path, links);
  if (!regular) return unexpected(file_layer_failure(regular.error()));
  if (*regular) {
    auto sqlite = core::is_empty_or_sqlite_file(path, links);
    if (!sqlite) return unexpected(file_layer_failure(sqlite.error()));
    if (!*sqlite) return unexpected(BdlError::database("file is not a database", core::sqlite_code::NotADb));
  }
  const MadeFiles made(path);
  core::OpenFlags flags;
  flags.read_only = false;
  flags.create = true;
  flags.uri = true;
  flags.no_mutex = true;
  // A file this process may only read is refused here, not at its first write.
  auto connection = core::open_sqlite_file(path, flags);
  if (!connection) {
    made.remove();
    return unexpected(BdlError(connection.error()));
  }

  auto store = std::make_shared<BdlStore>(std::make_unique<BdlStore::Impl>(path, std::move(connection).value()));
  auto migrated = [&]() -> BdlResult<void> {
    TELVO_TRY(LockedConnection db, lock_store(*store));
    TELVO_TRY_VOID(migrate_bdl_schema(*db, path));
    TELVO_TRY(bool write_ahead_log, core::uses_write_ahead_log(*db));
    store->impl().readers = std::make_unique<core::SqliteReaders>(path, flags, write_ahead_log);
    return {};
  }();
  if (!migrated) {
    store.reset();  // closes the connection before its files go
    made.remove();
    return unexpected(std::move(migrated).error());
  }
  return store;
}

}  // namespace

BdlResult<std::shared_ptr<BdlStore>> open_bdl_store(const std::filesystem::path& path) {
  return open_store(path, core::LinkPolicy::Follow);
}

BdlResult<std::shared_ptr<BdlStore>> open_read_snapshot(const std::shared_ptr<BdlStore>& store) {
  core::SqliteReaders* readers = store->impl().readers.get();
  if (readers == nullptr) return store;
  // A poisoned store ends every operation, its snapshots' included.
  if (store->impl().connection.is_poisoned()) {
    return unexpected(BdlError::database(core::PoisonError{store->impl().connection.name()}.message()));
  }
  TELVO_TRY(std::optional<core::ReadSnapshot> snapshot, readers->begin_snapshot());
  if (!snapshot) return store;
  auto impl = std::make_unique<BdlStore::Impl>(store->path(), std::move(*snapshot).release());
  impl->source = store;
  return std::make_shared<BdlStore>(std::move(impl));
}

BdlResult<std::shared_ptr<BdlStore>> open_read_snapshot(BdlStore& store) {
  // Held, not owned: the caller keeps `store` beyond the snapshot.
  return open_read_snapshot(std::shared_ptr<BdlStore>(std::shared_ptr<BdlStore>(), &store));
}

BdlResult<std::shared_ptr<BdlStore>> open_bdl_store_at_startup(const std::filesystem::path& path) {
  // The database, its folder and the files SQLite keeps beside it are the data folder's own: a
  // link in any of these places would put the library elsewhere, a dangling one creating it there,
  // and a hard link in place of a -wal or -shm file would have SQLite write into another file.
  // What cannot be looked at is left to the opening, which names it.
  for (const std::filesystem::path& own : {path.parent_path(), path}) {
    auto status = core::link_status_if_present(own);
    if (status && *status && (*status)->type == core::EntryType::Symlink) {
      return unexpected(BdlError::database(core::not_regular_file(own).to_string()));
    }
  }
  if (auto refused = core::check_journal_files(path)) return unexpected(BdlError::database(refused->error.to_string()));
  return open_store(path, core::LinkPolicy::Refuse);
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
