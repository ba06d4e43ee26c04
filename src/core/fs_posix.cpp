// core/fs.hpp's operations on paths on Linux.
#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_layer_detail.hpp"
#include "core/file_listing_posix.hpp"
#include "core/path_compare.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

IoError fs_last_os_error() { return IoError::from_errno(errno); }

}  // namespace

namespace detail {

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

IoError io_error_of_system_code(int code) { return IoError::from_errno(code); }

std::optional<std::string_view> refused_component(std::string_view) { return std::nullopt; }

std::string path_text(const fs::path& path) { return path.string(); }

bool same_name(const fs::path& a, const fs::path& b) { return a.native() == b.native(); }

}  // namespace detail

fs::path comparison_form(const fs::path& path) { return path; }

Result<fs::path, IoError> canonical_path(const fs::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (resolved == nullptr) return unexpected(fs_last_os_error());
  return fs::path(resolved.get());
}

namespace {

// Flushes what `path` opens to (`flags`: a file or a folder) with fsync.
Result<void, IoError> fsync_path(const fs::path& path, int flags) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (!file.is_open()) return unexpected(fs_last_os_error());
  if (::fsync(file.descriptor()) != 0) return unexpected(fs_last_os_error());
  return file.close();
}

}  // namespace

Result<void, IoError> sync_file(const fs::path& path) {
  return detail::observed(detail::path_event(FileChange::FlushFile, path), [&] { return fsync_path(path, 0); });
}

Result<void, IoError> sync_directory(const fs::path& folder) {
  return detail::observed(detail::path_event(FileChange::FlushFolder, folder),
                          [&] { return fsync_path(folder, O_DIRECTORY); });
}

Result<void, IoError> sync_file_system(const fs::path& folder) {
  return detail::observed(detail::path_event(FileChange::FlushFileSystem, folder), [&]() -> Result<void, IoError> {
    File file(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!file.is_open() || ::syncfs(file.descriptor()) != 0) return unexpected(fs_last_os_error());
    return {};
  });
}

Result<void, IoError> sync_file_systems(std::span<const fs::path> folders) {
  std::vector<dev_t> flushed;
  for (const fs::path& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return unexpected(fs_last_os_error());
    if (std::find(flushed.begin(), flushed.end(), st.st_dev) == flushed.end()) {
      TELVO_TRY_VOID(sync_file_system(folder));
      flushed.push_back(st.st_dev);
      continue;
    }
    // Flushed with the first folder of its file system: told as a flush of its own all the same.
    TELVO_TRY_VOID(detail::observed(detail::path_event(FileChange::FlushFileSystem, folder),
                                    []() -> Result<void, IoError> { return {}; }));
  }
  return {};
}

Result<void, IoError> rename_path(const fs::path& from, const fs::path& to) {
  return detail::observed(detail::path_event(FileChange::Rename, from, &to), [&]() -> Result<void, IoError> {
    if (::rename(from.c_str(), to.c_str()) != 0) return unexpected(fs_last_os_error());
    return {};
  });
}

Result<void, IoError> ensure_directories(const fs::path& folder) {
  return detail::observed(detail::path_event(FileChange::CreateFolders, folder), [&]() -> Result<void, IoError> {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected(IoError::from_error_code(ec));
    return {};
  });
}

Result<void, IoError> create_new_directory(const fs::path& folder, std::uint32_t permissions) {
  return detail::observed(detail::path_event(FileChange::CreateFolder, folder), [&]() -> Result<void, IoError> {
    if (::mkdir(folder.c_str(), static_cast<mode_t>(permissions)) != 0) return unexpected(fs_last_os_error());
    return {};
  });
}

Result<void, IoError> remove_file_if_exists(const fs::path& path) {
  return detail::observed(detail::path_event(FileChange::RemoveFile, path), [&]() -> Result<void, IoError> {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return unexpected(fs_last_os_error());
    return {};
  });
}

Result<void, IoError> remove_file(const fs::path& path) {
  return detail::observed(detail::path_event(FileChange::RemoveFile, path), [&]() -> Result<void, IoError> {
    if (::unlink(path.c_str()) != 0) return unexpected(fs_last_os_error());
    return {};
  });
}

Result<void, IoError> remove_empty_directory(const fs::path& folder) {
  return detail::observed(detail::path_event(FileChange::RemoveFolder, folder), [&]() -> Result<void, IoError> {
    if (::rmdir(folder.c_str()) != 0) return unexpected(fs_last_os_error());
    return {};
  });
}

Result<void, IoError> link_new_name(const fs::path& existing, const fs::path& name) {
  return detail::observed(detail::path_event(FileChange::Link, existing, &name), [&]() -> Result<void, IoError> {
    if (::link(existing.c_str(), name.c_str()) != 0) return unexpected(fs_last_os_error());
    return {};
  });
}

Result<void, IoError> set_permissions(const fs::path& path, std::uint32_t permissions) {
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions & 07777)) != 0) return unexpected(fs_last_os_error());
  return {};
}

Result<void, IoError> copy_link(const fs::path& link, const fs::path& destination) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return unexpected(fs_last_os_error());
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);  // perhaps cut short: read again with more room
  }
  if (::symlink(target.c_str(), destination.c_str()) != 0) return unexpected(fs_last_os_error());
  return {};
}

Result<std::vector<DirectoryEntry>, IoError> list_directory(const fs::path& folder) {
  posix::UniqueDirectory listing(::opendir(folder.c_str()));
  if (!listing.valid()) return unexpected(fs_last_os_error());
  std::vector<DirectoryEntry> out;
  auto read = read_listing(std::move(listing), [&out](std::string_view name, std::optional<EntryType> type) {
    out.push_back(DirectoryEntry{std::string(name), type, fs::path(name)});
  });
  if (!read) return unexpected(std::move(read).error());
  return out;
}

}  // namespace telvo::core
