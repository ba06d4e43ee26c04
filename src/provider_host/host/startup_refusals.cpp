#include "provider_host/host/startup_refusals.hpp"

#include <sqlite3.h>

#include <optional>
#include <system_error>

#include "core/line_text.hpp"
#include "core/utf16.hpp"

namespace telvo::provider_host {

namespace {

namespace texts = startup_texts;
using orchestrator::TaskStoreError;

std::string text_of(const std::filesystem::path& path) { return core::path_utf8_lossy(path); }

std::string folder_of(const std::filesystem::path& file) {
  return text_of(file.has_parent_path() ? file.parent_path() : file);
}

// An error of making or opening `file` (the task database or its lock file): a file in the way
// of its folder, or the nearest folder on its way that cannot be written.
HostError cannot_create(const std::string& error, const std::filesystem::path& file) {
  const std::optional<std::filesystem::path> at = nearest_existing_on_the_way(file);
  std::error_code ignored;
  if (at && !std::filesystem::is_directory(*at, ignored)) {
    return HostError::io(core::fill_line(texts::kBelowAFile, {error, text_of(*at), text_of(file)}));
  }
  return HostError::io(core::fill_line(texts::kCannotCreate, {error, text_of(file), at ? text_of(*at) : folder_of(file)}));
}

std::string_view sqlite_explanation(int code) {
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
    case SQLITE_FULL:
      return texts::kDiskFull;
    default:
      return texts::kUnusable;
  }
}

}  // namespace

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
  return cannot_create(error.os.to_string(), path);
}

HostError task_database_folder_refusal(const std::string& error, const std::filesystem::path& task_database) {
  return cannot_create(error, task_database);
}

HostError task_database_refusal(const TaskStoreError& error, const std::filesystem::path& task_database) {
  const std::string file = text_of(task_database);
  std::string_view explanation = texts::kUnusable;
  if (const auto* database = error.get_if<TaskStoreError::Database>()) {
    explanation = sqlite_explanation(database->sqlite_code);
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
  add(HostError::already_running(std::string(texts::kAlreadyRunning)));
  for (std::string_view explanation : {texts::kReadOnly, texts::kCannotOpen, texts::kDamaged, texts::kBusy,
                                       texts::kDiskFull, texts::kUnusable}) {
    add(HostError::store(core::fill_line(explanation, {sqlite_error})));
  }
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
