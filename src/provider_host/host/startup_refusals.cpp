#include "provider_host/host/startup_refusals.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/fs.hpp"
#include "core/line_text.hpp"
#include "core/sqlite_file.hpp"
#include "core/utf16.hpp"
#include "platform/file_system_kind.hpp"
#include "platform/free_space.hpp"
#include "platform/os_error.hpp"
#include "platform/process_info.hpp"

namespace telvo::provider_host {

namespace {

namespace texts = startup_texts;
using orchestrator::TaskStoreError;

// As every line shows a path (core::path_shown).
std::string text_of(const std::filesystem::path& path) { return core::path_shown(path); }

std::string folder_of(const std::filesystem::path& file) {
  return text_of(file.has_parent_path() ? file.parent_path() : file);
}

// The refusal of a failure whose cause the system names, none for the others.
std::optional<std::string_view> explanation_by_cause(core::StorageCause cause) {
  switch (cause) {
    case core::StorageCause::DiskFull:
      return texts::kDiskFull;
    case core::StorageCause::ReadOnlyFileSystem:
      return texts::kReadOnlyFileSystem;
    case core::StorageCause::DiskFailure:
      return texts::kDiskFailure;
    case core::StorageCause::NotWritable:
    case core::StorageCause::Other:
      break;
  }
  return std::nullopt;
}

// The refusal of a folder where no file can be made, none when files can be made there.
std::optional<std::string> no_file_refusal(const std::string& text, const std::filesystem::path& folder) {
  const std::optional<NoFileThere> none = why_no_file_can_be_made(folder);
  if (!none) return std::nullopt;
  if (none->cause == NoFileCause::NoInode) return core::fill_line(texts::kNoInode, {text, text_of(folder)});
  if (none->cause == NoFileCause::FewInodes)
    return core::fill_line(texts::kFewInodes, {text, text_of(folder), std::to_string(none->files_made)});
  return core::fill_line(texts::kTakesNoFiles, {text, text_of(folder), none->error.to_string()});
}

// An error of making or opening `file` (the task database or its lock file): a file in the way
// of its folder, a folder where no file can be made, a cause the system names, or the nearest
// folder on its way that cannot be written (or lies on a file system where nobody can make a file).
HostError cannot_create(const core::IoError& error, const std::filesystem::path& file) {
  const std::string text = error.to_string();
  const std::optional<std::filesystem::path> at = nearest_existing_on_the_way(file);
  std::error_code ignored;
  if (at && !std::filesystem::is_directory(*at, ignored)) {
    return HostError::io(core::fill_line(texts::kBelowAFile, {text, text_of(*at), text_of(file)}));
  }
  if (at) {
    if (auto refusal = no_file_refusal(text, *at)) return HostError::io(std::move(*refusal));
  }
  if (auto explanation = explanation_by_cause(core::storage_cause(0, error.os_code))) {
    return HostError::io(core::fill_line(*explanation, {text, text_of(file)}));
  }
  // No permission makes a folder of such a file system writable.
  const bool nobody_writes = at && platform::on_file_system_nobody_writes(*at);
  return HostError::io(core::fill_line(nobody_writes ? texts::kCannotCreateSystemFileSystem : texts::kCannotCreate,
                                       {text, text_of(file), at ? text_of(*at) : folder_of(file)}));
}

// A full disk or a read-only file system first, whatever SQLite's code; then SQLite's own codes;
// then an I/O error (of a file made a moment before as of an old one) as a failing disk.
std::string_view sqlite_explanation(int code, int os_code) {
  const core::StorageCause cause = core::storage_cause(code, os_code);
  if (cause == core::StorageCause::DiskFull) return texts::kDiskFull;
  if (cause == core::StorageCause::ReadOnlyFileSystem) return texts::kReadOnlyFileSystem;
  switch (code) {
    case SQLITE_READONLY:
      return texts::kReadOnly;
    case SQLITE_CANTOPEN:
      return texts::kCannotOpen;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return texts::kDamaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return texts::kBusy;
    default:
      break;
  }
  return cause == core::StorageCause::DiskFailure ? texts::kDiskFailure : texts::kUnusable;
}

std::string_view what_to_do(core::StorageCause cause) {
  switch (cause) {
    case core::StorageCause::DiskFull:
      return texts::kWhatToDoDiskFull;
    case core::StorageCause::ReadOnlyFileSystem:
      return texts::kWhatToDoReadOnlyFileSystem;
    case core::StorageCause::NotWritable:
      return texts::kWhatToDoNotWritable;
    case core::StorageCause::DiskFailure:
      return texts::kWhatToDoDiskFailure;
    case core::StorageCause::Other:
      break;
  }
  return texts::kWhatToDoOther;
}

}  // namespace

bool anything_at(const std::filesystem::path& path) {
  auto status = core::link_status_if_present(path);
  return !status || status->has_value();
}

std::vector<std::filesystem::path> missing_on_the_way(std::filesystem::path folder) {
  std::vector<std::filesystem::path> missing;
  while (!folder.empty() && !anything_at(folder)) {
    missing.insert(missing.begin(), folder);
    if (!folder.has_relative_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return missing;
}

void remove_made(const std::vector<std::filesystem::path>& made, core::EntryType kind) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    auto status = core::link_status_if_present(*it);
    if (!status || !*status) continue;
    const bool folder = (*status)->type == core::EntryType::Directory;
    if (folder != (kind == core::EntryType::Directory)) continue;
    (void)(folder ? core::remove_empty_directory(*it) : core::remove_file_if_exists(*it));
  }
}

std::optional<NoFileThere> why_no_file_can_be_made(const std::filesystem::path& folder) {
  const std::string probe_name = ".kelm-provider-write-check-" + std::to_string(platform::current_process_id());
  std::vector<std::filesystem::path> made;
  std::optional<core::IoError> failed;
  for (std::size_t i = 0; i < kFilesOfAStart && !failed; ++i) {
    const std::filesystem::path probe = folder / (i == 0 ? probe_name : probe_name + "-" + std::to_string(i));
    auto file = core::open_new_file(probe);
    if (!file.has_value()) {
      failed = std::move(file).error();
      break;
    }
    { const core::File closed = std::move(*file); }  // closed before it is removed
    made.push_back(probe);
  }
  for (const std::filesystem::path& probe : made) (void)core::remove_file(probe);
  if (!failed || failed->kind != core::IoErrc::Os) return std::nullopt;
  // A folder that is there, in which the system finds no name to make (/proc).
  if (made.empty() && failed->os_code == ENOENT) return NoFileThere{NoFileCause::TakesNoFiles, *failed};
  if (core::storage_cause(0, failed->os_code) != core::StorageCause::DiskFull) return std::nullopt;
  // A disk full to its last block is told as full; with blocks left only the inodes are.
  auto free = platform::system_free_space()->available_bytes(folder);
  if (!free.has_value() || *free == 0) return std::nullopt;
  if (made.empty()) return NoFileThere{NoFileCause::NoInode, *failed};
  return NoFileThere{NoFileCause::FewInodes, *failed, made.size()};
}

std::optional<std::filesystem::path> nearest_existing_on_the_way(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::path at = file.parent_path();
  while (!fs::exists(fs::status(at, ignored)) && at.has_relative_path()) at = at.parent_path();
  if (!fs::exists(fs::status(at, ignored))) return std::nullopt;
  return at;
}

HostError task_database_lock_refusal(const platform::FileLockError& error, const std::filesystem::path& path,
                                     const std::filesystem::path& task_database) {
  switch (error.kind) {
    case platform::FileLockError::Kind::Busy:
      return HostError::already_running(core::fill_line(texts::kAlreadyRunning, {text_of(task_database)}));
    case platform::FileLockError::Kind::NotRegular:
      return HostError::io(core::fill_line(path == task_database ? texts::kNotARegularFile : texts::kLockNotARegularFile,
                                           {text_of(path)}));
    case platform::FileLockError::Kind::Io:
      break;
  }
  return cannot_create(platform::io_error_of(error.os), path);
}

HostError task_database_folder_refusal(const core::IoError& error, const std::filesystem::path& task_database) {
  return cannot_create(error, task_database);
}

HostError task_database_refusal(const TaskStoreError& error, const std::filesystem::path& task_database) {
  const std::string file = text_of(task_database);
  if (auto refused = core::check_journal_files(task_database)) {
    const std::string_view explanation = refused->fault == core::JournalFileFault::Link       ? texts::kJournalLink
                                         : refused->fault == core::JournalFileFault::NotAFile ? texts::kJournalNotAFile
                                                                                              : texts::kJournalHardLink;
    return HostError::store(core::fill_line(explanation, {error.to_string(), text_of(refused->file)}));
  }
  std::string_view explanation = texts::kUnusable;
  if (const auto* database = error.get_if<TaskStoreError::Database>()) {
    explanation = sqlite_explanation(database->sqlite_code, database->os_code);
    // SQLite tells a file it could not make as one it cannot open, or as a full disk.
    if (explanation == texts::kCannotOpen || explanation == texts::kDiskFull) {
      if (auto at = nearest_existing_on_the_way(task_database)) {
        if (auto refusal = no_file_refusal(error.to_string(), *at)) return HostError::store(std::move(*refusal));
      }
    }
  } else if (const auto* format = error.get_if<TaskStoreError::UnsupportedFormat>()) {
    // The store names another program's file itself ("of {file}: another program's ...").
    explanation = format->format.starts_with("migration-") ? texts::kNewer
                  : format->format.starts_with("of ")      ? texts::kForeign
                                                           : texts::kNotOurs;
  }
  return HostError::store(core::fill_line(explanation, {error.to_string(), file, folder_of(task_database)}));
}

HostError legacy_import_refusal(const TaskStoreError& error, const std::filesystem::path& legacy,
                                const std::filesystem::path& task_database) {
  return HostError::store(
      core::fill_line(texts::kLegacyRefused, {error.to_string(), text_of(legacy), text_of(task_database)}));
}

HostError task_database_serving_failure(const TaskStoreError& error, const std::filesystem::path& task_database,
                                        ServingStep step) {
  core::StorageCause cause = core::StorageCause::Other;
  if (const auto* database = error.get_if<TaskStoreError::Database>()) {
    cause = core::storage_cause(database->sqlite_code, database->os_code);
  }
  const std::string_view text = step == ServingStep::Checkpoint ? texts::kCheckpointFailed : texts::kStopFailed;
  return HostError::store(core::fill_line(text, {error.to_string(), text_of(task_database), what_to_do(cause)}));
}

std::vector<std::string> refusal_texts() {
  const std::string system_error = "{the system's error}";
  const std::string sqlite_error = TaskStoreError(TaskStoreError::Database{"{SQLite's error}"}).to_string();
  const std::string format_error = TaskStoreError(TaskStoreError::UnsupportedFormat{"{format}"}).to_string();
  std::vector<std::string> out;
  const auto add = [&out](const HostError& error) { out.push_back(error.to_string()); };
  add(HostError::io(std::string(texts::kNamesNoFile)));
  add(HostError::io(std::string(texts::kNotARegularFile)));
  add(HostError::io(std::string(texts::kLockNotARegularFile)));
  add(HostError::io(core::fill_line(texts::kBelowAFile, {system_error})));
  add(HostError::io(core::fill_line(texts::kCannotCreate, {system_error})));
  add(HostError::io(core::fill_line(texts::kCannotCreateSystemFileSystem, {system_error})));
  for (std::string_view explanation : {texts::kDiskFull, texts::kReadOnlyFileSystem, texts::kDiskFailure,
                                       texts::kNoInode, texts::kFewInodes, texts::kTakesNoFiles}) {
    add(HostError::io(core::fill_line(explanation, {system_error})));
  }
  add(HostError::already_running(std::string(texts::kAlreadyRunning)));
  for (std::string_view explanation : {texts::kReadOnly, texts::kCannotOpen, texts::kDamaged, texts::kBusy,
                                       texts::kDiskFull, texts::kReadOnlyFileSystem, texts::kDiskFailure,
                                       texts::kNoInode, texts::kFewInodes, texts::kTakesNoFiles, texts::kUnusable}) {
    add(HostError::store(core::fill_line(explanation, {sqlite_error})));
  }
  const std::string file_error = TaskStoreError(TaskStoreError::Database{"{path} is not a regular file"}).to_string();
  add(HostError::store(core::fill_line(texts::kJournalLink, {file_error})));
  add(HostError::store(core::fill_line(texts::kJournalNotAFile, {file_error})));
  add(HostError::store(core::fill_line(
      texts::kJournalHardLink,
      {TaskStoreError(TaskStoreError::Database{"{path} is a hard link (the file has {count} names)"}).to_string()})));
  for (std::string_view explanation : {texts::kNewer, texts::kForeign, texts::kNotOurs}) {
    add(HostError::store(core::fill_line(explanation, {format_error})));
  }
  // Failures of reading a store that opened: a row or a value that does not read back.
  add(HostError::store(core::fill_line(texts::kUnusable, {"{the store's error}"})));
  add(HostError::store(core::fill_line(texts::kLegacyRefused, {sqlite_error})));
  add(HostError::store(core::fill_line(texts::kLegacyRefused, {format_error})));
  return out;
}

}  // namespace telvo::provider_host
