// core/tree_removal.hpp on Windows. The tree is removed through open handles, never through paths
// below its top: each folder is opened as itself (a reparse point is never followed), listed
// through its handle, and each of its entries is opened relative to that handle (NtCreateFile with
// the folder's handle as the root of the name). So no name below the top is looked up again: a
// folder renamed, or replaced by a junction, while the removal runs cannot lead it outside the
// tree. Each entry is judged by win32::tree_step before anything is done with it: a folder is
// emptied, then removed; a file or a link is removed as itself through its own handle (the link,
// not what it names); a link whose handle would reach what it names (Wine's Unix links) fails
// the removal. Removal is a delete disposition on the entry's handle; a read-only file loses the
// attribute first.
#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "core/file_win32.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kRemovalAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
// FileDispositionInfoEx and its flags (Windows 10 1809 on), named here since the headers give
// them only to builds for that version.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

struct Entry {
  std::wstring name;
  DWORD listed_attributes = 0;
};

IoError error_of_status(NTSTATUS status) { return win32::io_error_of_windows_error(::RtlNtStatusToDosError(status)); }

// Opens `name` in the folder `folder` is open on, as itself; an empty name opens the folder again.
Result<win32::UniqueHandle, IoError> open_in(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                            ULONG options) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, 0, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                     options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                     nullptr, 0);
  if (status < 0) return unexpected(error_of_status(status));
  return win32::UniqueHandle(opened);
}

Result<FILE_ATTRIBUTE_TAG_INFO, IoError> attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return unexpected(win32::last_io_error());
  }
  return info;
}

// The entries of the folder `listing` is open on (for listing), "." and ".." left out.
Result<std::vector<Entry>, IoError> entries_of(HANDLE listing) {
  std::vector<Entry> entries;
  // Aligned for the records the system writes into it.
  std::vector<ULONGLONG> buffer(64 * 1024 / sizeof(ULONGLONG));
  const auto* const bytes = reinterpret_cast<const char*>(buffer.data());
  for (;;) {
    if (!::GetFileInformationByHandleEx(listing, FileFullDirectoryInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)))) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return entries;
      return unexpected(win32::last_io_error());
    }
    for (std::size_t at = 0;;) {
      const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes + at);
      const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.push_back(Entry{std::wstring(name), record->FileAttributes});
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
}

// Marks the entry `handle` is open on for deletion: gone when its last handle closes, at once
// where the system deletes the POSIX way (Windows 10 1809 on, which also ignores the read-only
// attribute). Elsewhere (older systems, Wine) a read-only file loses the attribute first, and gets
// it back when it stays.
Result<void, IoError> delete_opened(HANDLE handle, DWORD attributes) {
  FILE_DISPOSITION_INFO_EX posix{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix)) return {};
  FILE_DISPOSITION_INFO plain{TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) return {};
  DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return unexpected(win32::io_error_of_windows_error(error));
  }
  FILE_BASIC_INFO basic{};  // times of zero are left as they are
  basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return unexpected(win32::last_io_error());
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) return {};
  error = ::GetLastError();
  basic.FileAttributes = attributes;
  ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  return unexpected(win32::io_error_of_windows_error(error));
}

IoError refused_link(std::wstring_view name) {
  return IoError::of(IoErrc::UnsafePath,
                     utf8_from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size())) +
                         " is a link that this system opens as what it names: it is left in place");
}

// Removes what `handle` is open on (with kRemovalAccess), listed as `listed_attributes`.
Result<void, IoError> remove_opened(HANDLE handle, DWORD listed_attributes, std::wstring_view shown) {
  TELVO_TRY(const FILE_ATTRIBUTE_TAG_INFO info, attributes_of(handle));
  switch (win32::tree_step(listed_attributes, info.FileAttributes, info.ReparseTag)) {
    case win32::TreeStep::Refuse:
      return unexpected(refused_link(shown));
    case win32::TreeStep::Itself:
      return delete_opened(handle, info.FileAttributes);
    case win32::TreeStep::Descend:
      break;
  }
  {
    // The folder itself, opened again for listing; its entries are opened relative to this handle.
    TELVO_TRY(const win32::UniqueHandle listing,
              open_in(handle, L"", FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_DIRECTORY_FILE));
    TELVO_TRY(const std::vector<Entry> entries, entries_of(listing.get()));
    for (const Entry& entry : entries) {
      TELVO_TRY(const win32::UniqueHandle opened, open_in(listing.get(), entry.name, kRemovalAccess, 0));
      TELVO_TRY_VOID(remove_opened(opened.get(), entry.listed_attributes, entry.name));
    }
  }
  return delete_opened(handle, info.FileAttributes);
}

}  // namespace

Result<void, IoError> remove_tree_no_follow(const fs::path& path) {
  const std::wstring name = win32::system_path(path);
  const DWORD listed = ::GetFileAttributesW(name.c_str());
  if (listed == INVALID_FILE_ATTRIBUTES) {
    IoError error = win32::last_io_error();
    if (error.is_not_found()) return {};
    return unexpected(std::move(error));
  }
  auto opened = win32::open_handle(path, kRemovalAccess, OPEN_EXISTING, true);
  if (!opened) {
    if (opened.error().is_not_found()) return {};
    return unexpected(std::move(opened).error());
  }
  return remove_opened(opened->get(), listed, path.native());
}

}  // namespace telvo::core
