// What core's Windows file layer (file_win32.cpp, fs_win32.cpp, io_error_win32.cpp) shares, with
// platform's Windows sources too: paths in the form the wide system calls take, Windows errors as
// IoError values, the handle behind a File's descriptor, and how a file is told to be a link.
// Included by *_win32.cpp files only.
#pragma once

#include <io.h>
#include "core/windows_api_win32.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "core/file.hpp"
#include "core/file_handle_win32.hpp"
#include "core/fs.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core::win32 {

// The UTF-16 text the wide calls take: backslashes only, and a path that would pass the system's
// old length limit made absolute with the "\\?\" prefix (which lifts the limit).
std::wstring system_path(const std::filesystem::path& path);

// The errno value IoError::os_code holds for a Windows error code (ERROR_PATH_NOT_FOUND is ENOENT,
// ERROR_ACCESS_DENIED EACCES...); EIO for a code without a closer one. The only place that maps.
int errno_of_windows_error(unsigned long code);
// The system's text for `code`, looked up in `module`'s messages first when one is given (a
// library's own codes, such as WinHTTP's), without the closing full stop and line break; "Windows
// error {code}" when the system has none.
std::string windows_error_text(unsigned long code, void* module = nullptr);

// The error of a Windows code: classified by the errno value a caller tests (ENOENT, EEXIST,
// ELOOP...), shown with the system's text and the code itself ("Access is denied (os error 5)").
IoError io_error_of_windows_error(unsigned long code);
IoError last_io_error();

// Whether a call that fills a buffer failed for want of room (ERROR_MORE_DATA,
// ERROR_INSUFFICIENT_BUFFER): it is called again with more.
inline bool wants_more_room(DWORD error) { return error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER; }

// The text a wide call writes into a buffer of `room` units, for the calls that answer its length
// without the NUL, or the room they need with it when the buffer is too small (GetFullPathNameW,
// GetLongPathNameW, GetFinalPathNameByHandleW, GetTempPathW...). A call that fails for want of
// room without saying how much gets twice the room, up to the longest path Windows takes. None,
// with the thread's last error set, when the call fails.
template <typename Call>
std::optional<std::wstring> filled_text(Call call) {
  constexpr std::size_t kLongestPath = 32'768;
  std::wstring text(MAX_PATH, L'\0');
  // A text that grows between two calls (a path renamed meanwhile) is asked for again, a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) {
      if (!wants_more_room(::GetLastError()) || text.size() > kLongestPath) return std::nullopt;
      text.resize(text.size() * 2);
      continue;
    }
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(length);
  }
  ::SetLastError(ERROR_MORE_DATA);
  return std::nullopt;
}

// The final path of the open file or folder `handle`, normalised, with its drive ("\\?\C:\..."
// or "\\?\UNC\server\share\..."); `opened_as`, when given, is the path it was opened by, which
// helps where Wine cannot tell a long path. None, with the thread's last error set, when the
// system cannot tell it.
std::optional<std::wstring> final_path_of(HANDLE handle, const std::filesystem::path& opened_as = {});

// The handle behind the descriptor, still owned by the File.
inline HANDLE handle_of(const File& file) { return handle_of_descriptor(file.descriptor()); }

// Whether an entry with these attributes and reparse tag counts as a link: a reparse point that
// names another place (symbolic link, junction, mount point). A tag of 0 is none Windows gives; a
// reparse point reported without its tag is taken for a link too, never followed.
inline bool is_link(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag);
}

// What a walk of a folder tree does with an entry, judged first by the attributes its own handle
// (opened as itself, FILE_FLAG_OPEN_REPARSE_POINT) reports, then by those its folder lists for
// it. On Windows the handle is the link itself. Wine lists a Unix symbolic link as a reparse point
// but opens it as what it names: an entry listed as a reparse point whose handle is none is such a
// link, and nothing is done through its handle.
enum class TreeStep {
  Descend,  // a folder: its entries are walked
  Itself,   // a file, or a link (its handle is the link): taken as it is, never entered
  Refuse,   // a link whose handle reaches what it names
};
inline TreeStep tree_step(DWORD listed_attributes, DWORD handle_attributes, DWORD handle_reparse_tag) {
  if ((handle_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (is_link(handle_attributes, handle_reparse_tag)) return TreeStep::Itself;
  } else if ((listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return TreeStep::Refuse;
  }
  return (handle_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TreeStep::Descend : TreeStep::Itself;
}

// The listing's entry for what FindFirstFileExW or FindNextFileW found.
DirectoryEntry directory_entry_of(const WIN32_FIND_DATAW& found);

// Opens `path` with CreateFileW: every share mode (readers beside writers, renames and deletions of
// open files), folders too (backup semantics), never inherited by children, a link itself rather
// than its target when `open_link`.
Result<UniqueHandle, IoError> open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                         bool open_link);

}  // namespace telvo::core::win32
