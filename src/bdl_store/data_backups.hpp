// Module data backups: the four data-recovery commands on a data profile folder, which keeps the
// library database and the task database of the module.
//
//   snapshot  copies both databases (SQLite online backup, checked with "PRAGMA quick_check")
//             into modules/kelm/update-backups/<token>/ and writes snapshot.json ("prepared");
//   restore   verifies the copies and puts them back in place ("restoring", then "restored");
//   migrate   opens the live library database, which migrates it to this program's schema;
//   commit    marks the backup "committed".
//
// Every command runs under the exclusive maintenance lock of the backup area and refuses paths
// that are relative, hold a ".." component or pass through a symbolic link. Restore and migrate
// also take the provider's store lock of the task database (the file itself, and its path with
// ".provider.lock" appended), so that they never replace or migrate files under a running
// provider, however it was started (a link to the file, a hard link): on Linux a rename over
// an open database and the unlinking of its WAL succeed, and the provider's later writes would
// be lost. A held lock fails the command at once with "data_backup_busy".
//
// A failure stops the command where it happens; nothing is rolled back. Live files are only
// ever replaced by renaming a checked copy over them, and snapshot.json only by renaming
// snapshot.pending over it, so each is always either the old or the new file; an interrupted
// restore is finished by running restore again.
//
// Single-threaded; the locks serialise commands of all processes on one profile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bdl_store/data_backup_manifest.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store::recovery {

// The whole text of a failure: one of the words below, or the text of the operating-system,
// JSON, SQLite or library database error met.
struct DataRecoveryError {
  std::string message;
  const std::string& to_string() const { return message; }
  friend bool operator==(const DataRecoveryError&, const DataRecoveryError&) = default;
};

namespace errors {
inline constexpr std::string_view kInvalidIdentity = "invalid_data_backup_identity";
inline constexpr std::string_view kInvalidProfile = "invalid_data_profile";
inline constexpr std::string_view kPathIsLink = "data_path_is_link";
inline constexpr std::string_view kBusy = "data_backup_busy";
inline constexpr std::string_view kInvalidRegistration = "invalid_kelm_registration";
inline constexpr std::string_view kInvalidDatabase = "invalid_backup_database";
inline constexpr std::string_view kInvalidBackup = "invalid_data_backup";
inline constexpr std::string_view kReceiptMismatch = "data_backup_receipt_mismatch";
inline constexpr std::string_view kInvalidState = "invalid_data_backup_state";
inline constexpr std::string_view kCorrupt = "data_backup_corrupt";
inline constexpr std::string_view kTimeout = "data_backup_timeout";
inline constexpr std::string_view kDatabaseCorrupt = "backup_database_corrupt";
// Snapshot refusals that name what to do; the word begins the text, the reason follows it.
inline constexpr std::string_view kProfileMissing = "data_profile_missing";
inline constexpr std::string_view kProfileEmpty = "data_profile_empty";
inline constexpr std::string_view kBackupExists = "data_backup_exists";
}  // namespace errors

template <typename T>
using RecoveryResult = Result<T, DataRecoveryError>;

// Exclusive file locks taken without waiting. The process entry hands in the OS layer's lock
// files; a lock is held for as long as its Held object lives.
class BackupLocks {
 public:
  class Held {
   public:
    virtual ~Held() = default;
  };
  virtual ~BackupLocks() = default;
  // Opens or creates `lock_file` and locks it; "data_backup_busy" when another holder has it.
  virtual RecoveryResult<std::unique_ptr<Held>> lock_exclusive(
      const std::filesystem::path& lock_file) = 0;
  // Locks the existing regular file `file` itself, which a provider serving it holds through
  // whatever link it was started with; nothing (null) when there is no file there.
  virtual RecoveryResult<std::unique_ptr<Held>> lock_existing_file(
      const std::filesystem::path& file) = 0;
};

// Called with the name of each step as it is reached ("copy bdl", "replaced tasks", "record
// pending restoring", ...), so that tests can stop the process at known points.
using RecoveryStepHook = std::function<void(std::string_view step)>;

enum class RecoveryCommand { snapshot, restore, migrate, commit };

struct DataRecoveryRequest {
  std::filesystem::path profile;
  std::string token;    // 64 lower-case hex digits; names the token folder
  std::string binding;  // 64 lower-case hex digits; fixed by the snapshot
  RecoveryCommand command = RecoveryCommand::snapshot;
  std::optional<std::string> receipt;  // required by restore, migrate and commit
};

// Runs one command and returns the snapshot's state after it.
RecoveryResult<std::string> run_data_recovery_command(const DataRecoveryRequest& request,
                                                      BackupLocks& locks,
                                                      const RecoveryStepHook& hook = {});

// The receipt of the token's stored snapshot; takes no lock.
RecoveryResult<std::string> read_backup_receipt(const std::filesystem::path& profile,
                                                std::string_view token, std::string_view binding);

// Absolute, no ".." component ("invalid_data_profile"); neither the path nor an existing
// ancestor a symbolic link ("data_path_is_link").
RecoveryResult<void> check_data_path(const std::filesystem::path& path);

// "isolated" or "legacy": the registration's dataLayout when modules/kelm.json exists, else
// "legacy" when bdl/bdl.db exists, else "isolated".
RecoveryResult<std::string> detect_data_layout(const std::filesystem::path& profile);

// The checked live path of database "bdl" or "tasks" in a layout ("invalid_backup_database" for
// other words).
RecoveryResult<std::filesystem::path> backup_database_path(const std::filesystem::path& profile,
                                                           std::string_view layout,
                                                           std::string_view name);

struct BackupFileHash {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hex digits
};
RecoveryResult<BackupFileHash> hash_backup_file(const std::filesystem::path& path);

// Online backup of `source` into the new file `destination` (which must not exist), checked
// with "PRAGMA quick_check" and flushed to the disk.
RecoveryResult<void> backup_sqlite_database(const std::filesystem::path& source,
                                            const std::filesystem::path& destination);

// snapshot.json of the token folder, checked against the token and binding, the known states,
// layouts and the two entries "bdl" then "tasks" ("invalid_data_backup").
RecoveryResult<Record> read_backup_snapshot(const std::filesystem::path& token_folder,
                                            std::string_view token, std::string_view binding);
// Writes snapshot.pending, flushes it and renames it over snapshot.json.
RecoveryResult<void> write_backup_snapshot(const std::filesystem::path& token_folder,
                                           const Record& record, const RecoveryStepHook& hook = {});

// SHA-256 (64 lower-case hex digits) of the compact array [schemaVersion, token, binding,
// layout, files]; the state is left out, so a token's receipt never changes.
std::string compute_backup_receipt(const Record& record);

}  // namespace telvo::bdl_store::recovery
