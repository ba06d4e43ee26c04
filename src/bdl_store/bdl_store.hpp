// The library database handle: one SQLite connection to bdl.db behind one mutex, opened,
// configured and migrated to format "0.11" by open_bdl_store, and the catalog revision read.
//
// Every operation of the library database takes a BdlStore, locks its mutex for its whole run
// and never calls another operation; so any thread may call any operation, and operations run
// one after another. The handle is shared: the connection closes when the last holder drops it.
// A thread that fails while holding the connection poisons it; every later operation then ends
// with the Database error "SQLite connection poisoned" without touching the connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bdl_store/bdl_error.hpp"
#include "core/json_record.hpp"

namespace telvo::bdl_store {

class BdlStore {
 public:
  struct Impl;

  explicit BdlStore(std::unique_ptr<Impl> impl);
  ~BdlStore();
  BdlStore(const BdlStore&) = delete;
  BdlStore& operator=(const BdlStore&) = delete;

  const std::filesystem::path& path() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The current format of the library database.
inline constexpr std::int64_t kBdlUserVersion = 12;
inline constexpr std::string_view kBdlFormatVersion = "0.11";

// Creates the parent directories, opens (creating when missing) and configures the connection,
// runs every pending migration in one transaction and checks the format. A file whose
// user_version is above 12 is refused unchanged (UnsupportedFormat "migration-N"); a format
// other than "0.11" after the run is UnsupportedFormat with the stored value ("missing" when
// there is none). A file that is neither empty nor begins with SQLite's header, however short, is
// refused unchanged (Database "file is not a database", SQLITE_NOTADB); a file this process may
// only read is refused (Database, SQLITE_READONLY, with the system's cause). An open that fails
// removes the database files it made, so that nothing of it is taken for a new database later.
BdlResult<std::shared_ptr<BdlStore>> open_bdl_store(const std::filesystem::path& path);
// The same operation, as the process start-up calls it on the data folder's bdl/bdl.db: a link
// (on Windows a symbolic link or junction) in place of the file, of its -wal or -shm file or of
// its folder is refused, not followed, and so is anything but a file of its own in place of the
// -wal or -shm file (core::check_journal_files), as Database "{path} is not a regular file" (a hard
// link: "{path} is a hard link ..."); the file itself is checked without following a link.
BdlResult<std::shared_ptr<BdlStore>> open_bdl_store_at_startup(const std::filesystem::path& path);

// A store that reads `store`'s database as it is now, on a read connection of its own: every
// operation on it sees this one moment, takes no lock of `store`, so that a long listing neither
// waits for the writers nor holds them, and fails on a write. Without WAL mode (or on a read
// snapshot) it is `store` itself. The connection goes back to `store` when the last holder drops it.
BdlResult<std::shared_ptr<BdlStore>> open_read_snapshot(const std::shared_ptr<BdlStore>& store);
// The same for a store that the caller holds for longer than the snapshot (one request's reads,
// say): the snapshot does not own `store`, nor does the result when it is `store` itself.
BdlResult<std::shared_ptr<BdlStore>> open_read_snapshot(BdlStore& store);

enum class CatalogHealth : std::uint8_t { Unknown, Ok, Incompatible };
TELVO_JSON_DECLARE_ENUM(CatalogHealth);

struct CatalogRevision {
  std::optional<std::int64_t> catalog_updated_seq;
  std::string dataset_revision;
  friend bool operator==(const CatalogRevision&, const CatalogRevision&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogRevision);

struct CatalogStatusResult {
  CatalogHealth health = CatalogHealth::Unknown;
  CatalogRevision revision;
  friend bool operator==(const CatalogStatusResult&, const CatalogStatusResult&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogStatusResult);

// "ok" with the parsed catalog_updated_seq when it is stored, else "unknown"; the dataset
// revision is the stored format_version, unchanged.
BdlResult<CatalogStatusResult> read_catalog_revision(BdlStore& store);

}  // namespace telvo::bdl_store
