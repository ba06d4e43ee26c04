#include "platform/process_table.hpp"

#include "core/windows_api_win32.hpp"
#include <tlhelp32.h>

#include <algorithm>

#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

// Each entry's id and the snapshot's name of its image file.
Result<std::vector<ProcessName>, OsError> snapshot_processes() {
  win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return unexpected(OsError::last());
  std::vector<ProcessName> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    // The idle process has no image, nor (under Wine) a process still being started.
    if (entry.th32ProcessID == 0 || entry.szExeFile[0] == L'\0') continue;
    // Only compared with the names of known programs.
    entries.push_back(ProcessName{entry.th32ProcessID, win32::utf16_to_utf8_lossy(entry.szExeFile)});
  }
  if (::GetLastError() != ERROR_NO_MORE_FILES) return unexpected(OsError::last());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.process_id < b.process_id; });
  return entries;
}

std::string image_name_of(std::string_view image_path) {
  const auto cut = image_path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? image_path : image_path.substr(cut + 1));
}

// The identity and image name of a running process; no_such_process_error() when it is gone.
Result<ProcessEntry, OsError> read_process(std::uint32_t pid) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) {
    if (::GetLastError() == ERROR_INVALID_PARAMETER) return unexpected(no_such_process_error());
    return unexpected(OsError::last());
  }
  DWORD exit_code = 0;
  if (::GetExitCodeProcess(process.get(), &exit_code) && exit_code != STILL_ACTIVE) {
    return unexpected(no_such_process_error());
  }
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return unexpected(OsError::last());
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
      path.resize(size);
      break;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return unexpected(OsError::last());
    path.resize(path.size() * 2);
  }
  ProcessEntry entry;
  entry.identity.process_id = pid;
  entry.identity.creation_time = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  std::optional<std::string> image_path = win32::utf16_to_utf8(path);
  if (!image_path) {
    return unexpected(win32::invalid_unicode_error("the program path of process " + std::to_string(pid)));
  }
  entry.identity.image_path = std::move(*image_path);
  entry.image_name = image_name_of(entry.identity.image_path);
  return entry;
}

// A process that ended meanwhile, or that this user may not open, is passed over.
bool passed_over(const OsError& error) {
  return error.code == no_such_process_error().code || error.code == ERROR_ACCESS_DENIED;
}

}  // namespace

OsError no_such_process_error() { return OsError::from_code(ERROR_INVALID_PARAMETER); }

Result<std::vector<ProcessEntry>, OsError> ToolhelpProcessTable::list_processes() const {
  TELVO_TRY(const std::vector<ProcessName> snapshot, snapshot_processes());
  std::vector<ProcessEntry> entries;
  entries.reserve(snapshot.size());
  for (const ProcessName& listed : snapshot) {
    auto read = read_process(listed.process_id);
    if (!read) {
      if (passed_over(read.error())) continue;
      return unexpected(read.error());
    }
    entries.push_back(std::move(*read));
  }
  return entries;
}

Result<std::vector<ProcessName>, OsError> ToolhelpProcessTable::list_process_names() const {
  return snapshot_processes();
}

Result<ProcessIdentity, OsError> ToolhelpProcessTable::read_process_identity(std::uint32_t pid) const {
  TELVO_TRY(ProcessEntry entry, read_process(pid));
  return std::move(entry.identity);
}

Result<ProcessEntry, OsError> ToolhelpProcessTable::read_process_entry(std::uint32_t pid) const {
  return read_process(pid);
}

Result<std::vector<ProcessIdentity>, OsError> ToolhelpProcessTable::find_processes_named(
    std::span<const std::string_view> lowercase_names) const {
  TELVO_TRY(const std::vector<ProcessName> snapshot, snapshot_processes());
  std::vector<ProcessIdentity> found;
  for (const ProcessName& listed : snapshot) {
    if (!is_named_one_of(listed.image_name, lowercase_names)) continue;
    auto read = read_process(listed.process_id);
    if (!read) {
      if (passed_over(read.error())) continue;
      return unexpected(read.error());
    }
    // The id may have been taken by another program since the snapshot.
    if (!is_named_one_of(read->image_name, lowercase_names)) continue;
    found.push_back(std::move(read->identity));
  }
  return found;
}

std::shared_ptr<const ProcessTable> system_process_table() {
  static const auto table = std::make_shared<const ToolhelpProcessTable>();
  return table;
}

}  // namespace telvo::platform
