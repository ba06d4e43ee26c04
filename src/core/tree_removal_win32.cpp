// core/tree_removal.hpp on Windows. The tree is removed through open handles, never through paths
// below its top: each folder is opened as itself (a reparse point is never followed), listed
// through its handle, and each of its entries is opened relative to that handle (NtCreateFile with
// the folder's handle as the root of the name). So no name below the top is looked up again: a
// folder renamed, or replaced by a junction, while the removal runs cannot lead it outside the
// tree. Each entry is judged by win32::tree_step before anything is done with it: a folder is
// emptied, then removed; a file or a link is removed as itself through its own handle (the link,
// not what it names); a link whose handle would reach what it names (Wine's Unix links) is
// refused. Each entry's final path on its handle must be its folder's and the name the folder
// lists it by (the top's, the name it was given): under Wine a Unix link to a file is listed and
// opened as the file it names, which lies elsewhere. The tree is walked
// once for what it refuses before anything is removed, and each entry is judged again as it is
// removed. Removal is a delete disposition on the entry's handle; a read-only file loses the
// attribute first.
#include "core/windows_api_win32.hpp"
#include <winternl.h>

#include <string>
#include <vector>

#include "core/file_layer_detail.hpp"
#include "core/file_win32.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kRemovalAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr ACCESS_MASK kLookAccess = FILE_READ_ATTRIBUTES;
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

std::string shown_text(std::wstring_view name) {
  return utf8_from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()));
}

IoError refused_link(std::wstring_view name) {
  return IoError::of(IoErrc::UnsafePath,
                     shown_text(name) + " is a link that this system opens as what it names: it is left in place");
}

// Where an entry must be: the final path of its folder and the name the folder lists it by
// (compared without letter case, as the file system compares names), and the path the tree was
// opened by (for win32::final_path_of where the system cannot tell a long path). `name` empty:
// anywhere directly in that folder (a name given by the caller that may be a short 8.3 form).
struct Place {
  std::wstring folder;  // a final path ending with a separator
  std::wstring_view name;
  const fs::path* opened_as = nullptr;
};

bool same_text(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The final path of what `handle` is open on, as the folder of the entries below it.
std::optional<std::wstring> folder_path_of(HANDLE handle, const fs::path& opened_as) {
  std::optional<std::wstring> final_path = win32::final_path_of(handle, opened_as);
  if (final_path && !final_path->ends_with(L'\\')) final_path->push_back(L'\\');
  return final_path;
}

// Whether the entry `handle` is open on is where it was listed, by its final path: under Wine a
// Unix link opens as what it names, which lies elsewhere.
Result<void, IoError> check_place(HANDLE handle, const Place& place, std::wstring_view shown) {
  const std::optional<std::wstring> final_path = win32::final_path_of(handle, *place.opened_as);
  if (!final_path) {
    return unexpected(IoError::of(IoErrc::UnsafePath, "where " + shown_text(shown) +
                                                          " lies cannot be told: it is left in place (" +
                                                          win32::last_io_error().to_string() + ")"));
  }
  const std::wstring_view path = *final_path;
  const std::size_t folder = place.folder.size();
  const bool in_folder = path.size() > folder && same_text(path.substr(0, folder), place.folder);
  const std::wstring_view rest = in_folder ? path.substr(folder) : std::wstring_view();
  const bool there = in_folder && (place.name.empty() ? rest.find(L'\\') == std::wstring_view::npos
                                                      : same_text(rest, place.name));
  if (there) return {};
  return unexpected(IoError::of(IoErrc::UnsafePath, shown_text(shown) + " is opened as " + shown_text(path) +
                                                        ", not where it is listed: it is left in place"));
}

// A walk that only looks for what the removal refuses, or the removal itself.
enum class Pass { look, remove };

// Takes what `handle` is open on (with kLookAccess to look, kRemovalAccess to remove), listed as
// `listed_attributes`, at `place` when its folder's final path is known.
Result<void, IoError> walk_opened(HANDLE handle, DWORD listed_attributes, std::wstring_view shown,
                                  const std::optional<Place>& place, const fs::path& opened_as, Pass pass) {
  TELVO_TRY(const FILE_ATTRIBUTE_TAG_INFO info, attributes_of(handle));
  const win32::TreeStep step = win32::tree_step(listed_attributes, info.FileAttributes, info.ReparseTag);
  if (step == win32::TreeStep::Refuse) return unexpected(refused_link(shown));
  if (place) TELVO_TRY_VOID(check_place(handle, *place, shown));
  if (step == win32::TreeStep::Descend) {
    const std::optional<std::wstring> folder = folder_path_of(handle, opened_as);
    if (!folder) {
      return unexpected(IoError::of(IoErrc::UnsafePath, "where " + shown_text(shown) +
                                                            " lies cannot be told: it is left in place (" +
                                                            win32::last_io_error().to_string() + ")"));
    }
    // The folder itself, opened again for listing; its entries are opened relative to this handle.
    TELVO_TRY(const win32::UniqueHandle listing,
              open_in(handle, L"", FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_DIRECTORY_FILE));
    TELVO_TRY(const std::vector<Entry> entries, entries_of(listing.get()));
    for (const Entry& entry : entries) {
      TELVO_TRY(const win32::UniqueHandle opened,
                open_in(listing.get(), entry.name, pass == Pass::remove ? kRemovalAccess : kLookAccess, 0));
      TELVO_TRY_VOID(walk_opened(opened.get(), entry.listed_attributes, entry.name,
                                 Place{*folder, entry.name, &opened_as}, opened_as, pass));
    }
  }
  if (pass == Pass::look) return {};
  return delete_opened(handle, info.FileAttributes);
}

// Opens the top of the tree at `path` as itself with `access`; none when nothing is there.
Result<std::optional<win32::UniqueHandle>, IoError> open_top(const fs::path& path, ACCESS_MASK access,
                                                             DWORD& listed) {
  listed = ::GetFileAttributesW(win32::system_path(path).c_str());
  if (listed == INVALID_FILE_ATTRIBUTES) {
    IoError error = win32::last_io_error();
    if (error.is_not_found()) return std::optional<win32::UniqueHandle>();
    return unexpected(std::move(error));
  }
  auto opened = win32::open_handle(path, access, OPEN_EXISTING, true);
  if (!opened) {
    if (opened.error().is_not_found()) return std::optional<win32::UniqueHandle>();
    return unexpected(std::move(opened).error());
  }
  return std::optional<win32::UniqueHandle>(std::move(opened).value());
}

Result<void, IoError> walk_tree(const fs::path& path, Pass pass) {
  DWORD listed = 0;
  TELVO_TRY(std::optional<win32::UniqueHandle> top,
            open_top(path, pass == Pass::remove ? kRemovalAccess : kLookAccess, listed));
  if (!top) return {};
  // The top too must be where its folder holds it. A name with a '~' may be the short form of the
  // one the folder lists; one whose folder cannot be told (a drive's root) is taken as it is.
  std::optional<Place> place;
  const std::wstring name = path.filename().native();
  if (path.has_relative_path() && !name.empty()) {
    if (auto folder = win32::open_handle(path.parent_path(), FILE_READ_ATTRIBUTES, OPEN_EXISTING, false)) {
      if (std::optional<std::wstring> folder_path = folder_path_of(folder->get(), path.parent_path())) {
        place = Place{std::move(*folder_path), name.find(L'~') == std::wstring::npos ? std::wstring_view(name)
                                                                                      : std::wstring_view(),
                      &path};
      }
    }
  }
  return walk_opened(top->get(), listed, path.native(), place, path, pass);
}

}  // namespace

Result<void, IoError> check_tree_removal(const fs::path& path) { return walk_tree(path, Pass::look); }

Result<void, IoError> remove_tree_no_follow(const fs::path& path) {
  return detail::observed(detail::path_event(FileChange::RemoveTree, path), [&]() -> Result<void, IoError> {
    TELVO_TRY_VOID(walk_tree(path, Pass::look));
    return walk_tree(path, Pass::remove);
  });
}

}  // namespace telvo::core
