// core/fs.hpp's operations on paths on Windows: the wide calls on UTF-16 paths (long ones through
// the "\\?\" form), renames that replace and write through, reparse points taken for links and
// never followed.
#include "core/windows_api_win32.hpp"
#include <winioctl.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_layer_detail.hpp"
#include "core/file_win32.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "core/windows_device_names.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

Unexpected<IoError> failed() { return unexpected(win32::last_io_error()); }

DWORD attributes_of(const fs::path& path) { return ::GetFileAttributesW(win32::system_path(path).c_str()); }

bool is_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The layout of a symbolic link's or junction's reparse data (FSCTL_GET_REPARSE_POINT).
struct ReparseHeader {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};
constexpr std::size_t kSymlinkFlagsSize = sizeof(ULONG);

Result<std::vector<char>, IoError> reparse_data_of(const fs::path& link) {
  TELVO_TRY(const win32::UniqueHandle handle, win32::open_handle(link, FILE_READ_ATTRIBUTES, OPEN_EXISTING, true));
  std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!::DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &size, nullptr)) {
    return unexpected(win32::last_io_error());
  }
  data.resize(size);
  return data;
}

}  // namespace

std::uint64_t detail::current_process_id() { return ::GetCurrentProcessId(); }

std::string detail::path_text(const fs::path& path) { return path_utf8_lossy(path); }

// What Windows would read as something else than a plain name: a path separator or drive (a
// backslash, "C:"), an alternate data stream ("a.txt:x"), a device, or a name whose trailing dots
// and spaces the system drops (so that "a." would be written as "a").
std::optional<std::string_view> detail::refused_component(std::string_view part) {
  if (part.find('\\') != std::string_view::npos) return "backslash in path";
  if (part.find(':') != std::string_view::npos) return "colon in path";
  if (part.back() == '.' || part.back() == ' ') return "name ending in a dot or space";
  if (is_windows_device_name(part)) return "device name in path";
  return std::nullopt;
}

namespace {

using win32::filled_text;

// The path without the prefix that lifts the length limit: "\\?\C:\a" is "C:\a", and
// "\\?\UNC\server\share" is "\\server\share".
std::wstring without_verbatim_prefix(std::wstring text) {
  if (text.starts_with(L"\\\\?\\UNC\\")) return L"\\" + text.substr(7);
  if (text.starts_with(L"\\\\?\\")) return text.substr(4);
  return text;
}

// `full` with the 8.3 short names of its longest existing beginning made long (GetLongPathNameW
// answers only for what exists); the names below it as they are.
fs::path long_form(const fs::path& full) {
  fs::path head = full;
  std::vector<fs::path> below;
  for (;;) {
    const std::wstring asked = win32::system_path(head);
    const std::optional<std::wstring> found =
        filled_text([&](wchar_t* out, DWORD room) { return ::GetLongPathNameW(asked.c_str(), out, room); });
    if (found) {
      fs::path out(without_verbatim_prefix(*found));
      for (auto it = below.rbegin(); it != below.rend(); ++it) out /= *it;
      return out;
    }
    if (!head.has_relative_path()) return full;
    below.push_back(head.filename());
    head = head.parent_path();
  }
}

}  // namespace

fs::path comparison_form(const fs::path& path) {
  if (path.empty()) return path;
  std::wstring text = path.native();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  text = without_verbatim_prefix(std::move(text));
  const std::optional<std::wstring> full =
      filled_text([&](wchar_t* out, DWORD room) { return ::GetFullPathNameW(text.c_str(), room, out, nullptr); });
  fs::path form(full.value_or(text));
  // The short names Windows makes all hold a '~' ("PROGRA~1"): only such a path asks the disk.
  if (form.native().find(L'~') != std::wstring::npos) form = long_form(form);
  return form;
}

bool detail::same_name(const fs::path& a, const fs::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  if (x == y) return true;
  return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

namespace {

// The root of the volume that `path` lies on ("\\?\C:\", or a folder a volume is mounted on).
std::optional<std::wstring> volume_root_of(const std::wstring& path) {
  std::wstring root(path.size() + 2, L'\0');
  if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return std::nullopt;
  root.resize(std::wcslen(root.c_str()));
  return root;
}

// The path of the open file on its volume, from the volume's root ("\\folder\\file").
std::optional<std::wstring> name_on_volume(HANDLE handle) {
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
  for (;;) {
    if (::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) break;
    const auto* partial = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    const std::size_t needed = sizeof(FILE_NAME_INFO) + partial->FileNameLength;
    if (!win32::wants_more_room(::GetLastError()) || needed <= buffer.size()) return std::nullopt;
    buffer.resize(needed);
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

DWORD volume_serial_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) ? info.dwVolumeSerialNumber : 0;
}

}  // namespace

std::optional<std::wstring> win32::final_path_of(HANDLE handle, const fs::path& opened_as) {
  std::optional<std::wstring> final_path = filled_text([&](wchar_t* out, DWORD room) {
    return ::GetFinalPathNameByHandleW(handle, out, room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  const DWORD error = ::GetLastError();
  if (final_path || !wants_more_room(error) || opened_as.empty()) return final_path;
  // Wine answers ERROR_MORE_DATA for a path past about 260 units, whatever the room. There the path
  // is the file's name on its volume after the root of the volume the opened path lies on, when the
  // file is on that volume (the serial numbers agree); a path that led onto another volume through
  // a link is not told.
  const std::optional<std::wstring> root = volume_root_of(system_path(opened_as));
  const std::optional<std::wstring> name = name_on_volume(handle);
  DWORD root_serial = 0;
  if (!root || !name || name->empty() ||
      !::GetVolumeInformationW(root->c_str(), nullptr, 0, &root_serial, nullptr, nullptr, nullptr, 0) ||
      root_serial != volume_serial_of(handle)) {
    ::SetLastError(error);
    return std::nullopt;
  }
  std::wstring path = *root;
  if (path.ends_with(L'\\')) path.pop_back();
  path += *name;
  if (!path.starts_with(L"\\\\?\\")) {
    path = path.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + path.substr(2) : L"\\\\?\\" + path;
  }
  return path;
}

Result<fs::path, IoError> canonical_path(const fs::path& path) {
  TELVO_TRY(const win32::UniqueHandle handle, win32::open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, false));
  const std::optional<std::wstring> final_path = win32::final_path_of(handle.get(), path);
  if (!final_path) return unexpected(win32::last_io_error());
  fs::path form(without_verbatim_prefix(*final_path));
  // The name on the volume keeps the 8.3 names the path was opened by.
  if (form.native().find(L'~') != std::wstring::npos) form = long_form(form);
  return form;
}

Result<void, IoError> sync_file(const fs::path& path) {
  return detail::observed(detail::path_event(FileChange::FlushFile, path), [&]() -> Result<void, IoError> {
    TELVO_TRY(const win32::UniqueHandle handle, win32::open_handle(path, GENERIC_WRITE, OPEN_EXISTING, false));
    if (!::FlushFileBuffers(handle.get())) return unexpected(win32::last_io_error());
    return {};
  });
}

namespace {

// A file system that does not flush a folder through a handle, or does not open one for the write
// access a flush needs, answers one of these.
bool folder_flush_not_taken(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_NOT_SUPPORTED;
}

// FlushFileBuffers on a handle opened on the folder with write access: NTFS writes the folder's
// entries and its log for it. Where the file system does not take it, the entries are left to
// what the system makes durable itself (moves go write-through).
Result<void, IoError> flush_folder_handle(const fs::path& folder) {
  auto handle = win32::open_handle(folder, GENERIC_WRITE, OPEN_EXISTING, false);
  if (!handle) {
    if (folder_flush_not_taken(static_cast<DWORD>(handle.error().system_code))) return {};
    return unexpected(std::move(handle).error());
  }
  if (::FlushFileBuffers(handle->get())) return {};
  const DWORD error = ::GetLastError();
  if (folder_flush_not_taken(error)) return {};
  return unexpected(win32::io_error_of_windows_error(error));
}

}  // namespace

Result<void, IoError> sync_directory(const fs::path& folder) {
  return detail::observed(detail::path_event(FileChange::FlushFolder, folder),
                          [&]() -> Result<void, IoError> { return flush_folder_handle(folder); });
}

// Flushing a whole volume needs administrator rights on Windows: the regular files below `folder`
// (those the callers have just written) and the folders that hold them are flushed one by one
// instead.
Result<void, IoError> sync_file_system(const fs::path& folder) {
  return detail::observed(detail::path_event(FileChange::FlushFileSystem, folder), [&]() -> Result<void, IoError> {
    TELVO_TRY(const std::vector<WalkEntry> entries, walk_directory(folder));
    for (const WalkEntry& entry : entries) {
      const fs::path path = folder / entry.relative_path;
      if (entry.type == EntryType::Directory) {
        TELVO_TRY_VOID(flush_folder_handle(path));
        continue;
      }
      if (entry.type != EntryType::File) continue;
      if ((attributes_of(path) & FILE_ATTRIBUTE_READONLY) != 0) continue;  // written before it was made read-only
      TELVO_TRY_VOID(sync_file(path));
    }
    return flush_folder_handle(folder);
  });
}

Result<void, IoError> sync_file_systems(std::span<const fs::path> folders) {
  for (const fs::path& folder : folders) TELVO_TRY_VOID(sync_file_system(folder));
  return {};
}

Result<void, IoError> rename_path(const fs::path& from, const fs::path& to) {
  return detail::observed(detail::path_event(FileChange::Rename, from, &to), [&]() -> Result<void, IoError> {
    const std::wstring source = win32::system_path(from);
    const std::wstring target = win32::system_path(to);
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(source.c_str(), target.c_str(), kFlags)) return {};
    DWORD error = ::GetLastError();
    // Windows refuses to replace a file while another handle has it open, even one that shares
    // deletion: a reader of the target (another process, or a read worker of this one) holds it for
    // a moment only, so the replacement is tried again for up to a second.
    constexpr int kBusyAttempts = 100;
    for (int attempt = 1; attempt < kBusyAttempts && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                          !is_folder(::GetFileAttributesW(source.c_str()));
         ++attempt) {
      ::Sleep(10);
      if (::MoveFileExW(source.c_str(), target.c_str(), kFlags)) return {};
      error = ::GetLastError();
    }
    // A folder replaces an empty folder, as a rename does on Linux; Windows replaces files only, so
    // the empty folder goes first (RemoveDirectoryW refuses one that is not empty).
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_ALREADY_EXISTS) && is_folder(::GetFileAttributesW(source.c_str())) &&
        is_folder(::GetFileAttributesW(target.c_str()))) {
      if (!::RemoveDirectoryW(target.c_str())) return failed();
      if (::MoveFileExW(source.c_str(), target.c_str(), kFlags)) return {};
      return failed();
    }
    return unexpected(win32::io_error_of_windows_error(error));
  });
}

Result<void, IoError> ensure_directories(const fs::path& folder) {
  return detail::observed(detail::path_event(FileChange::CreateFolders, folder), [&]() -> Result<void, IoError> {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty();) {
      auto status = file_status(at);
      if (status) {
        if (status->type != EntryType::Directory) return unexpected(IoError::from_errno(ENOTDIR));
        break;
      }
      if (!status.error().is_not_found()) return unexpected(std::move(status).error());
      missing.push_back(at);
      fs::path parent = at.parent_path();
      if (parent == at) break;
      at = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::CreateDirectoryW(win32::system_path(*it).c_str(), nullptr)) continue;
      const DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS && is_folder(attributes_of(*it))) continue;  // made meanwhile
      return unexpected(win32::io_error_of_windows_error(error));
    }
    return {};
  });
}

// Windows keeps no permission bits of a folder: `permissions` is not used.
Result<void, IoError> create_new_directory(const fs::path& folder, std::uint32_t) {
  return detail::observed(detail::path_event(FileChange::CreateFolder, folder), [&]() -> Result<void, IoError> {
    if (!::CreateDirectoryW(win32::system_path(folder).c_str(), nullptr)) return failed();
    return {};
  });
}

// A link is removed itself, never what it leads to: a link to a folder is a folder entry for
// Windows and goes with RemoveDirectoryW. A read-only file is removed as on Linux, where only the
// folder's permissions count.
Result<void, IoError> remove_file(const fs::path& path) {
  return detail::observed(detail::path_event(FileChange::RemoveFile, path), [&]() -> Result<void, IoError> {
    const std::wstring name = win32::system_path(path);
    if (::DeleteFileW(name.c_str())) return {};
    DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return unexpected(win32::io_error_of_windows_error(error));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if (::RemoveDirectoryW(name.c_str())) return {};
      error = ::GetLastError();
    } else if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      if (::DeleteFileW(name.c_str())) return {};
      error = ::GetLastError();
      ::SetFileAttributesW(name.c_str(), attributes);
    }
    return unexpected(win32::io_error_of_windows_error(error));
  });
}

Result<void, IoError> remove_file_if_exists(const fs::path& path) {
  auto removed = remove_file(path);
  if (!removed && removed.error().is_not_found()) return {};
  return removed;
}

Result<void, IoError> remove_empty_directory(const fs::path& folder) {
  return detail::observed(detail::path_event(FileChange::RemoveFolder, folder), [&]() -> Result<void, IoError> {
    if (!::RemoveDirectoryW(win32::system_path(folder).c_str())) return failed();
    return {};
  });
}

Result<void, IoError> link_new_name(const fs::path& existing, const fs::path& name) {
  return detail::observed(detail::path_event(FileChange::Link, existing, &name), [&]() -> Result<void, IoError> {
    if (!::CreateHardLinkW(win32::system_path(name).c_str(), win32::system_path(existing).c_str(), nullptr)) {
      return failed();
    }
    return {};
  });
}

// Only the owner's write bit means something here: without it the entry becomes read-only.
Result<void, IoError> set_permissions(const fs::path& path, std::uint32_t permissions) {
  const std::wstring name = win32::system_path(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  DWORD changed = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if ((permissions & 0200) == 0) changed |= FILE_ATTRIBUTE_READONLY;
  if (changed == attributes) return {};
  if (!::SetFileAttributesW(name.c_str(), changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed)) return failed();
  return {};
}

// A symbolic link is made again from the name it holds (relative or not, to a file or a folder); a
// junction is a new folder given the same reparse data.
Result<void, IoError> copy_link(const fs::path& link, const fs::path& destination) {
  const DWORD attributes = attributes_of(link);
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return unexpected(IoError::from_errno(EINVAL));
  if (attributes_of(destination) != INVALID_FILE_ATTRIBUTES) return unexpected(IoError::from_errno(EEXIST));
  TELVO_TRY(std::vector<char> data, reparse_data_of(link));
  ReparseHeader header{};
  if (data.size() < sizeof header) return unexpected(IoError::from_errno(EINVAL));
  std::memcpy(&header, data.data(), sizeof header);
  const std::wstring target = win32::system_path(destination);
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    const std::size_t names_at = sizeof header + kSymlinkFlagsSize;
    ULONG flags = 0;
    std::memcpy(&flags, data.data() + sizeof header, kSymlinkFlagsSize);
    const bool use_print = header.print_length > 0;
    const std::size_t offset = names_at + (use_print ? header.print_offset : header.substitute_offset);
    const std::size_t length = use_print ? header.print_length : header.substitute_length;
    if (offset + length > data.size()) return unexpected(IoError::from_errno(EINVAL));
    std::wstring name(length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), data.data() + offset, length);
    DWORD create = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (is_folder(attributes)) create |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    (void)flags;  // relative or absolute: the name is written back as it was
    if (!::CreateSymbolicLinkW(target.c_str(), name.c_str(), create)) return failed();
    return {};
  }
  if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) return unexpected(IoError::from_errno(EINVAL));
  if (!::CreateDirectoryW(target.c_str(), nullptr)) return failed();
  auto junction = [&]() -> Result<void, IoError> {
    TELVO_TRY(const win32::UniqueHandle handle, win32::open_handle(destination, GENERIC_WRITE, OPEN_EXISTING, true));
    DWORD unused = 0;
    if (!::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                           0, &unused, nullptr)) {
      return unexpected(win32::last_io_error());
    }
    return {};
  }();
  if (!junction) ::RemoveDirectoryW(target.c_str());
  return junction;
}

// A name with an unpaired surrogate has no UTF-8 form: it is shown with U+FFFD, and reached by its
// own name.
DirectoryEntry win32::directory_entry_of(const WIN32_FIND_DATAW& found) {
  const std::wstring_view name(found.cFileName);
  EntryType type = EntryType::File;
  if (is_link(found.dwFileAttributes, found.dwReserved0)) {
    type = EntryType::Symlink;
  } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    type = EntryType::Directory;
  }
  return DirectoryEntry{
      utf8_from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size())), type,
      fs::path(std::wstring(name))};
}

Result<std::vector<DirectoryEntry>, IoError> list_directory(const fs::path& folder) {
  std::wstring pattern = win32::system_path(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const win32::FindHandle search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                                    nullptr, FIND_FIRST_EX_LARGE_FETCH));
  std::vector<DirectoryEntry> out;
  if (!search.valid()) {
    const DWORD error = ::GetLastError();
    // A drive's root without entries; a missing folder is ENOENT whatever the search answered.
    if (error == ERROR_FILE_NOT_FOUND && is_folder(attributes_of(folder))) return out;
    return unexpected(win32::io_error_of_windows_error(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error));
  }
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    out.push_back(win32::directory_entry_of(found));
  } while (::FindNextFileW(search.get(), &found));
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) return unexpected(win32::io_error_of_windows_error(error));
  return out;
}

}  // namespace telvo::core
