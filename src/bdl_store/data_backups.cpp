#include "bdl_store/data_backups.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <type_traits>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_value.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/sqlite.hpp"
#include "core/sqlite_file.hpp"
#include "core/utf16.hpp"

namespace telvo::bdl_store::recovery {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSchemaVersion = "0.1";
constexpr std::string_view kPrepared = "prepared";
constexpr std::string_view kRestoring = "restoring";
constexpr std::string_view kRestored = "restored";
constexpr std::string_view kCommitted = "committed";
constexpr std::array<std::string_view, 2> kDatabaseNames = {"bdl", "tasks"};
constexpr std::uint64_t kMaxSnapshotBytes = 65536;
constexpr std::uint64_t kMaxRegistrationBytes = 65536;

Unexpected<DataRecoveryError> fail(std::string_view word) {
  return unexpected(DataRecoveryError{std::string(word)});
}
// A refusal word followed by its reason: what was found and what to do.
Unexpected<DataRecoveryError> refuse(std::string_view word, std::string_view reason) {
  return unexpected(DataRecoveryError{std::string(word) + ": " + std::string(reason)});
}
Unexpected<DataRecoveryError> refuse_identity() {
  return refuse(errors::kInvalidIdentity, "the token and the binding are each 64 lower-case hexadecimal digits");
}
Unexpected<DataRecoveryError> fail_io(const core::IoError& error) {
  return unexpected(DataRecoveryError{error.to_string()});
}
Unexpected<DataRecoveryError> fail_sqlite(const core::SqliteError& error) {
  return unexpected(DataRecoveryError{error.message});
}

template <typename T>
RecoveryResult<T> lift_io(Result<T, core::IoError> r) {
  if (!r) return fail_io(r.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

void announce(const RecoveryStepHook& hook, std::string_view step, std::string_view subject) {
  if (hook) hook(std::string(step) + " " + std::string(subject));
}

bool is_backup_identity(std::string_view text) {
  return text.size() == 64 && core::is_lower_hex(text);
}

RecoveryResult<void> remove_if_exists(const fs::path& path) { return lift_io(core::remove_file_if_exists(path)); }

RecoveryResult<void> check_registration(const json::Value& registration) {
  const json::Value* schema = registration.get("schemaVersion");
  const json::Value* enabled = registration.get("enabled");
  const json::Value* layout = registration.get("dataLayout");
  bool valid = schema != nullptr && schema->is_string() && schema->as_string() == kSchemaVersion &&
               enabled != nullptr && enabled->is_bool() && layout != nullptr &&
               layout->is_string() &&
               (layout->as_string() == "isolated" || layout->as_string() == "legacy");
  if (!valid) return fail(errors::kInvalidRegistration);
  return {};
}

bool is_state(std::string_view s) {
  return s == kPrepared || s == kRestoring || s == kRestored || s == kCommitted;
}

bool matches_snapshot(const Record& r, std::string_view token, std::string_view binding) {
  return r.schema_version == kSchemaVersion && r.token == token && r.binding == binding &&
         is_state(r.state) && r.files.size() == 2 && r.files[0].name == kDatabaseNames[0] &&
         r.files[1].name == kDatabaseNames[1] &&
         (r.layout == "isolated" || r.layout == "legacy");
}

fs::path backup_area(const fs::path& profile) { return profile / "modules/kelm/update-backups"; }

fs::path copy_in_token_folder(const fs::path& token_folder, std::string_view name) {
  return token_folder / core::path_from_utf8(std::string(name) + ".db");
}

// The provider holds both for its whole life: the lock file beside the task database (named
// after its canonical path, which is this one, since no link may lead here) and the database
// file itself.
struct ProviderLockOut {
  std::unique_ptr<BackupLocks::Held> lock_file;
  std::unique_ptr<BackupLocks::Held> database;
};

RecoveryResult<ProviderLockOut> lock_out_provider(const Record& record, const fs::path& profile,
                                                  BackupLocks& locks) {
  TELVO_TRY(fs::path tasks, backup_database_path(profile, record.layout, "tasks"));
  // A folder or special file where the database belongs: refused before a lock file is made.
  TELVO_TRY(bool present, lift_io(core::regular_file_exists(tasks, core::LinkPolicy::Refuse)));
  fs::path lock_file = tasks;
  lock_file += ".provider.lock";
  TELVO_TRY_VOID(check_data_path(lock_file));
  ProviderLockOut held;
  TELVO_TRY(held.lock_file, locks.lock_exclusive(lock_file));
  if (present) {
    TELVO_TRY(held.database, locks.lock_existing_file(tasks));
  }
  return held;
}

// A snapshot of a profile with nothing to copy would answer "prepared" for a backup of nothing,
// and a user would take the update as covered: a folder that is not there, or that holds none of
// the databases of its layout, is refused before anything is made in it.
RecoveryResult<void> check_snapshot_profile(const fs::path& profile) {
  auto status = core::link_status_if_present(profile);
  if (!status) return fail_io(status.error());
  if (!*status || (*status)->type != core::EntryType::Directory) {
    return refuse(errors::kProfileMissing, core::path_utf8_lossy(profile) +
                                               " is not a folder; name the data profile folder that holds "
                                               "the library and task databases");
  }
  TELVO_TRY(std::string layout, detect_data_layout(profile));
  std::string looked_for;
  for (std::string_view name : kDatabaseNames) {
    TELVO_TRY(fs::path live, backup_database_path(profile, layout, name));
    if (core::path_exists(live)) return {};
    looked_for += looked_for.empty() ? "" : " nor ";
    looked_for += core::path_utf8_lossy(live);
  }
  return refuse(errors::kProfileEmpty, core::path_utf8_lossy(profile) + " holds neither " + looked_for +
                                           " (layout \"" + layout + "\"); name the data profile folder that "
                                           "holds them");
}

RecoveryResult<std::string> snapshot(const DataRecoveryRequest& request,
                                     const fs::path& token_folder, const RecoveryStepHook& hook) {
  // The layout and the live paths are checked before the token folder is made, so that a
  // refused profile does not use up the token.
  TELVO_TRY(std::string layout, detect_data_layout(request.profile));
  std::array<fs::path, kDatabaseNames.size()> live_paths;
  for (std::size_t i = 0; i < kDatabaseNames.size(); ++i) {
    TELVO_TRY(live_paths[i], backup_database_path(request.profile, layout, kDatabaseNames[i]));
  }
  // A token snapshots once: the folder there is its backup, or what a snapshot that stopped
  // part-way left (no snapshot record), which no command can use.
  if (core::path_exists(token_folder)) {
    const std::string folder = core::path_utf8_lossy(token_folder);
    if (!core::path_exists(token_folder / "snapshot.json")) {
      return refuse(errors::kBackupExists, "a snapshot of this token stopped part-way in " + folder +
                                               " and left no backup; snapshot with a new token");
    }
    return refuse(errors::kBackupExists, "a backup of this token is already in " + folder +
                                             "; snapshot with a new token, or restore or commit that backup "
                                             "with its receipt");
  }
  TELVO_TRY_VOID(lift_io(core::create_new_directory(token_folder)));
  TELVO_TRY_VOID(lift_io(core::sync_directory(token_folder.parent_path())));
  announce(hook, "folder", "created");
  Record record{std::string(kSchemaVersion), request.token, request.binding, layout,
                std::string(kPrepared), {}};
  for (std::size_t i = 0; i < kDatabaseNames.size(); ++i) {
    const std::string_view name = kDatabaseNames[i];
    const fs::path& live = live_paths[i];
    if (!core::path_exists(live)) {
      record.files.push_back(Database{std::string(name), false, 0, ""});
      continue;
    }
    const fs::path copy = copy_in_token_folder(token_folder, name);
    announce(hook, "copy", name);
    TELVO_TRY_VOID(backup_sqlite_database(live, copy));
    TELVO_TRY(BackupFileHash hash, hash_backup_file(copy));
    record.files.push_back(Database{std::string(name), true, hash.bytes, std::move(hash.sha256)});
    announce(hook, "copied", name);
  }
  TELVO_TRY_VOID(write_backup_snapshot(token_folder, record, hook));
  return std::string(kPrepared);
}

RecoveryResult<std::string> commit(Record record, const fs::path& token_folder,
                                   const RecoveryStepHook& hook) {
  if (record.state != kPrepared && record.state != kCommitted) return fail(errors::kInvalidState);
  record.state = kCommitted;
  TELVO_TRY_VOID(write_backup_snapshot(token_folder, record, hook));
  return std::string(kCommitted);
}

RecoveryResult<std::string> migrate(const Record& record, const fs::path& profile,
                                    BackupLocks& locks) {
  if (record.state != kPrepared) return fail(errors::kInvalidState);
  if (!record.files[0].present) return std::string(kPrepared);
  TELVO_TRY(auto provider_lock, lock_out_provider(record, profile, locks));
  TELVO_TRY(fs::path live, backup_database_path(profile, record.layout, "bdl"));
  auto store = open_bdl_store(live);
  if (!store) return unexpected(DataRecoveryError{store.error().to_string()});
  return std::string(kPrepared);
}

RecoveryResult<void> restore_database(const Database& entry, const Record& record,
                                      const fs::path& profile, const fs::path& token_folder,
                                      ProviderLockOut& provider_lock, const RecoveryStepHook& hook) {
  TELVO_TRY(fs::path live, backup_database_path(profile, record.layout, entry.name));
  fs::path staging = live;
  staging.replace_extension("update-restore");
  TELVO_TRY_VOID(check_data_path(staging));
  if (entry.present) {
    if (!live.has_parent_path()) {
      return refuse(errors::kInvalidProfile, core::path_utf8_lossy(live) + " has no folder to restore it into");
    }
    TELVO_TRY_VOID(lift_io(core::ensure_directories_flushed(live.parent_path())));
    TELVO_TRY_VOID(remove_if_exists(staging));
    announce(hook, "copy", entry.name);
    TELVO_TRY_VOID(backup_sqlite_database(copy_in_token_folder(token_folder, entry.name), staging));
    announce(hook, "copied", entry.name);
  }
  // The old WAL and shared-memory files must go before the new database takes the name: WAL
  // frames of the old file replayed onto the new one would corrupt it.
  for (std::string_view suffix : {"-wal", "-shm"}) {
    fs::path side = live;
    side += core::path_from_utf8(suffix);
    TELVO_TRY_VOID(check_data_path(side));
    TELVO_TRY_VOID(remove_if_exists(side));
  }
  announce(hook, "side files removed", entry.name);
  // Windows neither replaces nor removes a file that is open, so the lock on the task database
  // goes first; the lock file beside it keeps a provider out until the restore ends.
  if (entry.name == "tasks") provider_lock.database.reset();
  if (entry.present) {
    TELVO_TRY_VOID(lift_io(core::replace_file(staging, live)));
  } else {
    TELVO_TRY_VOID(remove_if_exists(live));
  }
  announce(hook, "replaced", entry.name);
  return {};
}

RecoveryResult<std::string> restore(Record record, const fs::path& profile,
                                    const fs::path& token_folder, BackupLocks& locks,
                                    const RecoveryStepHook& hook) {
  if (record.state == kRestored) return std::string(kRestored);
  if (record.state == kCommitted) return fail(errors::kInvalidState);
  TELVO_TRY(auto provider_lock, lock_out_provider(record, profile, locks));
  for (const Database& entry : record.files) {
    if (!entry.present) continue;
    TELVO_TRY(BackupFileHash hash, hash_backup_file(copy_in_token_folder(token_folder, entry.name)));
    if (hash.bytes != entry.bytes || hash.sha256 != entry.sha256) return fail(errors::kCorrupt);
  }
  record.state = kRestoring;
  TELVO_TRY_VOID(write_backup_snapshot(token_folder, record, hook));
  for (const Database& entry : record.files) {
    TELVO_TRY_VOID(restore_database(entry, record, profile, token_folder, provider_lock, hook));
  }
  record.state = kRestored;
  TELVO_TRY_VOID(write_backup_snapshot(token_folder, record, hook));
  return std::string(kRestored);
}

}  // namespace

RecoveryResult<void> check_data_path(const fs::path& path) {
  if (!path.is_absolute()) {
    return refuse(errors::kInvalidProfile,
                  core::path_utf8_lossy(path) + " is not an absolute path; give the whole path");
  }
  for (const fs::path& component : path) {
    if (component == "..") {
      return refuse(errors::kInvalidProfile,
                    core::path_utf8_lossy(path) + " holds a \"..\" component; give the path without it");
    }
  }
  for (fs::path at = path;; at = at.parent_path()) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return fail(errors::kPathIsLink);
    if (at == at.parent_path()) break;
  }
  return {};
}

RecoveryResult<std::string> detect_data_layout(const fs::path& profile) {
  const fs::path registration_file = profile / "modules/kelm.json";
  TELVO_TRY_VOID(check_data_path(registration_file));
  std::error_code ec;
  if (fs::exists(registration_file, ec)) {
    auto bytes = core::read_file(registration_file, kMaxRegistrationBytes, core::LinkPolicy::Refuse);
    if (!bytes && bytes.error().kind == core::IoErrc::TooLarge) return fail(errors::kInvalidRegistration);
    if (!bytes) return fail_io(bytes.error());
    auto registration = parse_registration_json(*bytes);
    if (!registration) return unexpected(DataRecoveryError{registration.error().to_string()});
    TELVO_TRY_VOID(check_registration(*registration));
    return registration->get("dataLayout")->as_string();
  }
  return std::string(fs::exists(profile / "bdl/bdl.db", ec) ? "legacy" : "isolated");
}

RecoveryResult<fs::path> backup_database_path(const fs::path& profile, std::string_view layout,
                                              std::string_view name) {
  const char* relative = nullptr;
  if (name == "tasks" && (layout == "isolated" || layout == "legacy")) {
    relative = "modules/kelm/tasks.db";
  } else if (name == "bdl" && layout == "isolated") {
    relative = "modules/kelm/data/bdl/bdl.db";
  } else if (name == "bdl" && layout == "legacy") {
    relative = "bdl/bdl.db";
  } else {
    return fail(errors::kInvalidDatabase);
  }
  fs::path path = profile / relative;
  TELVO_TRY_VOID(check_data_path(path));
  return path;
}

RecoveryResult<BackupFileHash> hash_backup_file(const fs::path& path) {
  TELVO_TRY_VOID(check_data_path(path));
  TELVO_TRY(core::FileDigest digest, lift_io(core::sha256_file(path)));
  return BackupFileHash{digest.bytes, digest.hex()};
}

RecoveryResult<void> backup_sqlite_database(const fs::path& source, const fs::path& destination) {
  TELVO_TRY_VOID(check_data_path(source));
  TELVO_TRY_VOID(check_data_path(destination));
  // SQLite opens the source by name and would wait for ever on a FIFO.
  TELVO_TRY_VOID(lift_io(core::regular_file_exists(source, core::LinkPolicy::Refuse)));
  TELVO_TRY_VOID(lift_io(core::create_new_file(destination)));

  auto from = core::open_sqlite_file(source, core::OpenFlags::read_only_file());
  if (!from) return fail_sqlite(from.error());
  if (auto set = from->set_busy_timeout(std::chrono::seconds(3)); !set) return fail_sqlite(set.error());
  core::OpenFlags destination_flags;
  destination_flags.uri = true;
  auto to = core::open_sqlite_file(destination, destination_flags);
  if (!to) return fail_sqlite(to.error());

  if (auto copied = core::backup_database(*from, *to); !copied) {
    if (copied.error().timed_out) return fail(errors::kTimeout);
    return fail_sqlite(copied.error().sqlite);
  }
  auto problems = to->quick_check();
  if (!problems) return fail_sqlite(problems.error());
  if (!problems->empty()) return fail(errors::kDatabaseCorrupt);
  if (auto closed = to->close(); !closed) return fail_sqlite(closed.error());
  return lift_io(core::sync_file(destination));
}

RecoveryResult<Record> read_backup_snapshot(const fs::path& token_folder, std::string_view token,
                                            std::string_view binding) {
  const fs::path file = token_folder / "snapshot.json";
  TELVO_TRY_VOID(check_data_path(file));
  TELVO_TRY(std::uint64_t size, lift_io(core::file_size(file)));
  const auto too_large = [&] {
    return refuse(errors::kInvalidBackup, core::path_utf8_lossy(file) + " is larger than " +
                                              std::to_string(kMaxSnapshotBytes) + " bytes: it is no backup's record");
  };
  if (size > kMaxSnapshotBytes) return too_large();
  auto bytes = core::read_file(file, kMaxSnapshotBytes, core::LinkPolicy::Refuse);
  if (!bytes && bytes.error().kind == core::IoErrc::TooLarge) return too_large();
  if (!bytes) return fail_io(bytes.error());
  auto record = parse_backup_snapshot_record(*bytes);
  if (!record) return unexpected(DataRecoveryError{record.error().to_string()});
  if (!matches_snapshot(*record, token, binding)) {
    return refuse(errors::kInvalidBackup,
                  core::path_utf8_lossy(file) +
                      " is not the record of this token and binding in this version's form; give the binding the "
                      "snapshot was made with");
  }
  return std::move(record).value();
}

RecoveryResult<void> write_backup_snapshot(const fs::path& token_folder, const Record& record,
                                           const RecoveryStepHook& hook) {
  const fs::path pending = token_folder / "snapshot.pending";
  TELVO_TRY_VOID(check_data_path(pending));
  TELVO_TRY_VOID(lift_io(core::write_file_flushed(pending, write_backup_snapshot_record(record))));
  announce(hook, "record pending", record.state);
  return lift_io(core::replace_file(pending, token_folder / "snapshot.json"));
}

std::string compute_backup_receipt(const Record& record) {
  std::string text = "[";
  for (const std::string* part : {&record.schema_version, &record.token, &record.binding, &record.layout}) {
    json::write_json_string(*part, text);
    text += ',';
  }
  write_backup_database_array(record.files, text);
  text += ']';
  return core::sha256_hex(text);
}

RecoveryResult<std::string> read_backup_receipt(const fs::path& profile, std::string_view token,
                                                std::string_view binding) {
  if (!is_backup_identity(token) || !is_backup_identity(binding)) return refuse_identity();
  const fs::path token_folder = backup_area(profile) / core::path_from_utf8(token);
  TELVO_TRY_VOID(check_data_path(token_folder));
  TELVO_TRY(Record record, read_backup_snapshot(token_folder, token, binding));
  return compute_backup_receipt(record);
}

RecoveryResult<std::string> run_data_recovery_command(const DataRecoveryRequest& request,
                                                      BackupLocks& locks,
                                                      const RecoveryStepHook& hook) {
  if (!is_backup_identity(request.token) || !is_backup_identity(request.binding)) return refuse_identity();
  TELVO_TRY_VOID(check_data_path(request.profile));
  const fs::path area = backup_area(request.profile);
  TELVO_TRY_VOID(check_data_path(area));
  if (request.command == RecoveryCommand::snapshot) TELVO_TRY_VOID(check_snapshot_profile(request.profile));
  TELVO_TRY_VOID(lift_io(core::ensure_directories_flushed(area)));
  const fs::path lock_file = area / "maintenance.lock";
  TELVO_TRY_VOID(check_data_path(lock_file));
  TELVO_TRY(auto maintenance_lock, locks.lock_exclusive(lock_file));
  const fs::path token_folder = area / core::path_from_utf8(request.token);
  TELVO_TRY_VOID(check_data_path(token_folder));

  if (request.command == RecoveryCommand::snapshot) return snapshot(request, token_folder, hook);

  TELVO_TRY(Record record, read_backup_snapshot(token_folder, request.token, request.binding));
  if (!request.receipt || *request.receipt != compute_backup_receipt(record)) {
    return fail(errors::kReceiptMismatch);
  }
  switch (request.command) {
    case RecoveryCommand::commit:
      return commit(std::move(record), token_folder, hook);
    case RecoveryCommand::migrate:
      return migrate(record, request.profile, locks);
    case RecoveryCommand::restore:
      return restore(std::move(record), request.profile, token_folder, locks, hook);
    case RecoveryCommand::snapshot:
      break;
  }
  return fail(errors::kInvalidState);
}

}  // namespace telvo::bdl_store::recovery
