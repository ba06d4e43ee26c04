// core/file.hpp on Windows: files opened with CreateFileW and handed out as C runtime descriptors
// (_open_osfhandle), so that libzip and the platform layer take them as on Linux; every call on
// the file goes to the handle behind the descriptor.
#include <fcntl.h>
#include <io.h>
#include "core/windows_api_win32.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "core/file.hpp"
#include "core/folder_lookup.hpp"
#include "core/file_layer_detail.hpp"
#include "core/file_win32.hpp"
#include "core/utf16.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMaxChunk = 1u << 30;
// 100-nanosecond ticks from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

Unexpected<IoError> not_regular(const fs::path& path) { return unexpected(not_regular_file(path)); }

// A read or write refused because the handle was not opened for it: EBADF, as on Linux.
IoError io_error_of_transfer(DWORD error) {
  if (error == ERROR_ACCESS_DENIED) return IoError::from_errno(EBADF);
  return win32::io_error_of_windows_error(error);
}

FileStamp stamp_of(const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      kUnixEpochTicks;
  std::int64_t seconds = ticks / 10'000'000;
  std::int64_t rest = ticks % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    --seconds;
  }
  return FileStamp{seconds, rest * 100};
}

FILETIME filetime_of(FileStamp stamp) {
  const auto ticks = static_cast<std::uint64_t>(stamp.seconds * 10'000'000 + stamp.nanoseconds / 100 + kUnixEpochTicks);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

DWORD reparse_tag_of(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return 0;
  return info.ReparseTag;
}

// Windows keeps one permission of its own, the read-only attribute: shown as the missing write
// bits; folders show the search bits.
std::uint32_t permissions_of(DWORD attributes) {
  std::uint32_t bits = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) bits |= 0111;
  return bits;
}

// `other_reparse_point`: set when the entry is a reparse point that is no link.
Result<FileStatus, IoError> status_of(HANDLE handle, bool* other_reparse_point = nullptr) {
  FileStatus out;
  if (::GetFileType(handle) != FILE_TYPE_DISK) return out;  // a device, pipe or console: Other
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return unexpected(win32::last_io_error());
  const bool reparse_point = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (win32::is_link(info.dwFileAttributes, reparse_tag_of(handle, info.dwFileAttributes))) {
    out.type = EntryType::Symlink;
  } else if (reparse_point && other_reparse_point != nullptr) {
    *other_reparse_point = true;
    out.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Directory : EntryType::File;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.type = EntryType::Directory;
  } else {
    out.type = EntryType::File;
  }
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.permissions = permissions_of(info.dwFileAttributes);
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.links = info.nNumberOfLinks;
  out.accessed = stamp_of(info.ftLastAccessTime);
  out.modified = stamp_of(info.ftLastWriteTime);
  out.created = stamp_of(info.ftCreationTime);
  return out;
}

Result<FileStatus, IoError> status_at(const fs::path& path, bool open_link) {
  TELVO_TRY(const win32::UniqueHandle handle, win32::open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, open_link));
  TELVO_TRY(FileStatus status, status_of(handle.get()));
  // Wine opens a Unix symbolic link to a folder as the folder it names, though it lists it as a
  // reparse point (win32::tree_step): such a folder is a link, never entered.
  if (open_link && status.type == EntryType::Directory) {
    const DWORD listed = ::GetFileAttributesW(win32::system_path(path).c_str());
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (listed != INVALID_FILE_ATTRIBUTES &&
        ::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info) &&
        win32::tree_step(listed, info.FileAttributes, info.ReparseTag) == win32::TreeStep::Refuse) {
      status.type = EntryType::Symlink;
    }
  }
  return status;
}

// The handle as a descriptor of the C runtime, which owns it from then on.
Result<File, IoError> adopt(win32::UniqueHandle handle, DWORD access) {
  const int flags = _O_BINARY | ((access & GENERIC_WRITE) == 0 ? _O_RDONLY : 0);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (fd < 0) return unexpected(IoError::from_errno(EMFILE));
  (void)handle.release();  // the descriptor owns it now
  return File(fd);
}

// Opens without following a last link when links are refused (a link is then ELOOP, as on
// Linux), and keeps the file only when it is a regular file on a disk. A reparse point that is no
// link (a cloud placeholder, a deduplicated file) is opened again the ordinary way.
Result<File, IoError> open_checked(const fs::path& path, DWORD access, DWORD disposition, LinkPolicy links) {
  access |= FILE_READ_ATTRIBUTES;
  const bool refuse_links = links == LinkPolicy::Refuse;
  TELVO_TRY(win32::UniqueHandle handle, win32::open_handle(path, access, disposition, refuse_links));
  TELVO_TRY(File file, adopt(std::move(handle), access));
  bool other_reparse_point = false;
  TELVO_TRY(FileStatus status, status_of(win32::handle_of(file), &other_reparse_point));
  if (status.type == EntryType::Symlink) return unexpected(IoError::from_errno(ELOOP));
  if (refuse_links && other_reparse_point) {
    TELVO_TRY(win32::UniqueHandle again, win32::open_handle(path, access, disposition, false));
    TELVO_TRY(file, adopt(std::move(again), access));
    TELVO_TRY(status, status_of(win32::handle_of(file)));
  }
  if (status.type != EntryType::File) return not_regular(path);
  return file;
}

}  // namespace

std::wstring win32::system_path(const fs::path& path) {
  std::wstring text = path.native();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  // Below the old limit (less room for a file name in a folder path) the name goes as it is.
  constexpr std::size_t kPlainLimit = MAX_PATH - 12;
  if (text.size() < kPlainLimit || text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  // The prefix turns off the system's own clean-up of the name: the full path is made first.
  const DWORD needed = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return text;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return text;
  full.resize(length);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

Result<win32::UniqueHandle, IoError> win32::open_handle(const fs::path& path, DWORD access, DWORD disposition,
                                                        bool open_link) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | (open_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // No security attributes: the handle is never inherited by a child.
  UniqueHandle handle(
      ::CreateFileW(system_path(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
  if (!handle.valid()) return unexpected(last_io_error());
  return handle;
}

Result<void, IoError> File::close() {
  if (fd_ >= 0) {
    if (FileObserver* observer = file_observer()) {
      const FileEvent closing = detail::descriptor_event(FileChange::Close, fd_);
      (void)observer->before(closing);
      observer->after(closing, true);
    }
  }
  const int fd = release();
  if (fd >= 0 && ::_close(fd) != 0) return unexpected(IoError::from_errno(errno));
  return {};
}

Result<std::size_t, IoError> File::read_some(std::span<char> buffer) {
  DWORD read = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxChunk));
  if (!::ReadFile(win32::handle_of(*this), buffer.data(), want, &read, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return std::size_t{0};
    return unexpected(io_error_of_transfer(error));
  }
  return static_cast<std::size_t>(read);
}

Result<std::size_t, IoError> File::read_at(std::span<char> buffer, std::uint64_t offset) {
  const HANDLE handle = win32::handle_of(*this);
  // A read at an offset moves the file pointer of a synchronous handle: it is put back after.
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) return unexpected(win32::last_io_error());
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxChunk));
  const bool done = ::ReadFile(handle, buffer.data(), want, &read, &at) != 0;
  const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
  const bool restored = ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != 0;
  const DWORD restore_error = restored ? ERROR_SUCCESS : ::GetLastError();
  if (!done && error != ERROR_HANDLE_EOF) return unexpected(io_error_of_transfer(error));
  // A pointer left at the offset would misplace the next sequential read or write.
  if (!restored) return unexpected(win32::io_error_of_windows_error(restore_error));
  return static_cast<std::size_t>(read);
}

Result<void, IoError> File::write_all(std::string_view bytes) {
  return detail::observed(detail::descriptor_event(FileChange::Write, fd_, bytes.size()), [&]() -> Result<void, IoError> {
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
      if (!::WriteFile(win32::handle_of(*this), bytes.data(), want, &written, nullptr)) {
        return unexpected(io_error_of_transfer(::GetLastError()));
      }
      if (written == 0) return unexpected(IoError::from_errno(EIO));  // no progress: never spin
      bytes.remove_prefix(written);
    }
    return {};
  });
}

Result<void, IoError> File::sync() {
  return detail::observed(detail::descriptor_event(FileChange::FlushOpenFile, fd_), [&]() -> Result<void, IoError> {
    if (!::FlushFileBuffers(win32::handle_of(*this))) return unexpected(win32::last_io_error());
    return {};
  });
}

Result<FileStatus, IoError> File::status() const { return status_of(win32::handle_of(*this)); }

Result<void, IoError> File::truncate(std::uint64_t size) {
  return detail::observed(detail::descriptor_event(FileChange::Truncate, fd_, size), [&]() -> Result<void, IoError> {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(win32::handle_of(*this), FileEndOfFileInfo, &end, sizeof end)) {
      return unexpected(win32::last_io_error());
    }
    return {};
  });
}

Result<void, IoError> File::seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(win32::handle_of(*this), to, nullptr, FILE_BEGIN)) return unexpected(win32::last_io_error());
  return {};
}

// Only the owner's write bit means something here: without it the file becomes read-only.
Result<void, IoError> File::set_permissions(std::uint32_t permissions) {
  const HANDLE handle = win32::handle_of(*this);
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return unexpected(win32::last_io_error());
  }
  DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if ((permissions & 0200) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  FILE_BASIC_INFO changed{};  // times of zero are left as they are
  changed.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &changed, sizeof changed)) {
    return unexpected(win32::last_io_error());
  }
  return {};
}

Result<void, IoError> File::set_times(FileStamp accessed, FileStamp modified) {
  const FILETIME access_time = filetime_of(accessed);
  const FILETIME write_time = filetime_of(modified);
  if (!::SetFileTime(win32::handle_of(*this), nullptr, &access_time, &write_time)) {
    return unexpected(win32::last_io_error());
  }
  return {};
}

// Windows reads ahead on its own, and FlushFileBuffers is its only flush: both hints do nothing.
void File::advise_sequential() {}

void File::start_writeback() {}

Result<FileStatus, IoError> file_status(const fs::path& path) { return status_at(path, false); }

Result<FileStatus, IoError> link_status(const fs::path& path) { return status_at(path, true); }

Result<std::optional<FileStatus>, IoError> link_status_if_present(const fs::path& path) {
  auto status = status_at(path, true);
  if (status) return std::optional<FileStatus>(*status);
  if (status.error().os_code == ENOENT) return std::optional<FileStatus>();
  return unexpected(std::move(status.error()));
}

Result<std::optional<FileStatus>, IoError> link_status_if_present_utf8(std::string_view utf8_path) {
  return link_status_if_present(path_from_utf8(utf8_path));
}

// Folders are looked up in by whole paths here.
Result<std::optional<File>, IoError> open_lookup_folder_if_present(std::string_view) {
  return unexpected(IoError::of(IoErrc::InvalidInput, "folder handles for look-ups are Linux only"));
}

Result<std::optional<FileStatus>, IoError> link_status_in_if_present(const File&, std::string_view) {
  return unexpected(IoError::of(IoErrc::InvalidInput, "folder handles for look-ups are Linux only"));
}

Result<void, IoError> for_each_entry_in(const File&,
                                        const std::function<void(std::string_view, std::optional<EntryType>)>&) {
  return unexpected(IoError::of(IoErrc::InvalidInput, "folder handles for look-ups are Linux only"));
}

Result<File, IoError> open_regular_file(const fs::path& path, LinkPolicy links) {
  return open_checked(path, GENERIC_READ, OPEN_EXISTING, links);
}

namespace {

Result<File, IoError> open_new_file_unobserved(const fs::path& path, std::uint32_t permissions) {
  // A new file never follows a link (CREATE_NEW fails on any name that is there); the read-only
  // attribute applies to later opens, not to this handle.
  const DWORD attributes = (permissions & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  win32::UniqueHandle handle(::CreateFileW(win32::system_path(path).c_str(), access, kShareAll, nullptr, CREATE_NEW,
                                           attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return unexpected(win32::last_io_error());
  TELVO_TRY(File file, adopt(std::move(handle), access));
  if (::GetFileType(win32::handle_of(file)) != FILE_TYPE_DISK) return not_regular(path);  // a device name
  return file;
}

Result<File, IoError> open_truncated_file_unobserved(const fs::path& path, LinkPolicy links, std::uint32_t permissions) {
  (void)permissions;  // an emptied file keeps its attributes; a new one is writable
  TELVO_TRY(File file, open_checked(path, GENERIC_WRITE, OPEN_ALWAYS, links));
  TELVO_TRY_VOID(file.truncate(0));
  return file;
}

}  // namespace

Result<File, IoError> open_new_file(const fs::path& path, std::uint32_t permissions) {
  return detail::observed(detail::path_event(FileChange::CreateNewFile, path),
                          [&] { return open_new_file_unobserved(path, permissions); });
}

Result<File, IoError> open_truncated_file(const fs::path& path, LinkPolicy links, std::uint32_t permissions) {
  return detail::observed(detail::path_event(FileChange::OpenTruncated, path),
                          [&] { return open_truncated_file_unobserved(path, links, permissions); });
}

Result<File, IoError> open_or_create_file(const fs::path& path, std::uint32_t permissions) {
  (void)permissions;
  return detail::observed(detail::path_event(FileChange::OpenOrCreate, path), [&] {
    return open_checked(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, LinkPolicy::Refuse);
  });
}

Result<File, IoError> open_anonymous_temporary_file(const fs::path& folder) {
  if (folder.empty()) return unexpected(IoError::of(IoErrc::InvalidInput, "no temporary folder"));
  static std::atomic<std::uint32_t> made{0};
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD error = ERROR_FILE_EXISTS;
  // A name another process took meanwhile is passed over for the next.
  for (int attempt = 0; attempt < 16 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
    LARGE_INTEGER ticks{};
    ::QueryPerformanceCounter(&ticks);
    const std::wstring name = L"telvo-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(made.fetch_add(1)) + L"-" +
                              std::to_wstring(static_cast<std::uint64_t>(ticks.QuadPart) & 0xFFFFFFu) + L".tmp";
    // Shared with no one: nothing else opens it before it goes.
    win32::UniqueHandle handle(::CreateFileW(win32::system_path(folder / name).c_str(), access, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (handle.valid()) return adopt(std::move(handle), access);
    error = ::GetLastError();
  }
  return unexpected(win32::io_error_of_windows_error(error));
}

Result<std::optional<std::uint64_t>, IoError> detail::copy_in_kernel(File&, File&) {
  return std::optional<std::uint64_t>();  // Windows copies whole files by name only
}

}  // namespace telvo::core
