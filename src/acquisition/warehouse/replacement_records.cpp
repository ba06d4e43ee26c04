#include "acquisition/warehouse/replacement_records.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"

namespace telvo::acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordsFolder = ".telvo-replacements";
constexpr std::string_view kWalked = "walked";
// Far more than any item folder's name.
constexpr std::uint64_t kMaxRecordBytes = 4096;

// A name the start-up recovery visits: one component, not hidden (the recovery passes over the
// root's hidden entries, this folder among them).
bool item_folder_name(std::string_view name) {
  return !name.empty() && name.size() < kMaxRecordBytes && name.front() != '.' &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The records folder, made when missing; refused when something else is there (a link).
Result<fs::path, core::IoError> records_folder(const fs::path& root) {
  const fs::path folder = replacement_records_folder(root);
  TELVO_TRY(const auto status, core::link_status_if_present(folder));
  if (!status) {
    if (auto made = core::create_new_directory(folder); !made && made.error().os_code != EEXIST) {
      return unexpected(std::move(made).error());
    }
    TELVO_TRY_VOID(core::sync_directory(root));
    TELVO_TRY(const auto made, core::link_status(folder));
    if (made.type == core::EntryType::Directory) return folder;
  } else if (status->type == core::EntryType::Directory) {
    return folder;
  }
  return unexpected(core::IoError::of(core::IoErrc::UnsafePath, core::path_utf8_lossy(folder) + " is not a folder"));
}

// Creation times in nanoseconds, never the same twice in one process.
std::string next_record_name() {
  static std::atomic<std::uint64_t> last{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t now = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  std::uint64_t previous = last.load();
  std::uint64_t chosen = 0;
  do {
    chosen = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, chosen));
  char digits[32];
  std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(chosen));
  return digits;
}

// Flushes the folder that held a removed name; when the folder itself is gone, the folder that held it.
bool flush_removal(const fs::path& folder) {
  auto synced = core::sync_directory(folder);
  if (synced) return true;
  if (!synced.error().is_not_found()) return false;
  return core::sync_directory(folder.parent_path()).has_value();
}

}  // namespace

fs::path replacement_records_folder(const fs::path& warehouse_root) {
  return warehouse_root / core::path_from_utf8(kRecordsFolder);
}

Result<ReplacementRecord, core::IoError> ReplacementRecord::begin(const fs::path& warehouse_root,
                                                                  std::string_view item_folder) {
  if (!item_folder_name(item_folder)) {
    return unexpected(core::IoError::of(core::IoErrc::InvalidInput, std::string(item_folder) + " is no item folder"));
  }
  TELVO_TRY(const fs::path folder, records_folder(warehouse_root));
  // Another process on the same warehouse may have taken a name: the next one is tried.
  for (int attempt = 0;; ++attempt) {
    const fs::path path = folder / core::path_from_utf8(next_record_name());
    auto written = core::write_new_file_flushed(path, item_folder);
    if (written) {
      TELVO_TRY_VOID(core::sync_directory(folder));
      return ReplacementRecord(path);
    }
    if (written.error().os_code != EEXIST || attempt == 16) return unexpected(std::move(written).error());
  }
}

void ReplacementRecord::finish(std::span<const fs::path> names) {
  if (path_.empty()) return;
  std::set<fs::path> folders;
  for (const fs::path& name : names) {
    const auto status = core::link_status_if_present(name);
    if (!status || status->has_value()) return;
    folders.insert(name.parent_path());
  }
  for (const fs::path& folder : folders) {
    if (!flush_removal(folder)) return;
  }
  (void)core::remove_file(path_);
  path_.clear();
}

ReplacementRecords read_replacement_records(const fs::path& root) {
  ReplacementRecords records;
  const fs::path folder = replacement_records_folder(root);
  const auto status = core::link_status_if_present(folder);
  if (!status || !*status || (*status)->type != core::EntryType::Directory) return records;
  auto names = core::list_directory(folder);
  if (!names) return records;
  for (const core::DirectoryEntry& entry : *names) {
    const fs::path path = folder / entry.file_name;
    if (entry.name == kWalked) {
      records.walked = true;
      continue;
    }
    auto content = core::read_file(path, kMaxRecordBytes, core::LinkPolicy::Refuse);
    if (content && item_folder_name(*content)) {
      records.folders[*content].push_back(path);
    } else if (content || !content.error().is_not_found()) {
      records.unreadable.push_back(path);
    }
  }
  return records;
}

void mark_item_folders_walked(const fs::path& root) {
  auto folder = records_folder(root);
  if (!folder) return;
  auto written = core::write_new_file_flushed(*folder / core::path_from_utf8(kWalked), {});
  if (written || written.error().os_code == EEXIST) (void)core::sync_directory(*folder);
}

std::optional<std::string> item_folder_of(const fs::path& canonical_root, const fs::path& canonical_path) {
  const fs::path relative = canonical_path.lexically_relative(canonical_root);
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  auto first = core::path_utf8(*relative.begin());
  if (!first || *first == "." || *first == ".." || first->empty()) return std::nullopt;
  return first;
}

}  // namespace telvo::acquisition
