#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace telvo::core {

namespace fs = std::filesystem;

IoError IoError::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return IoError{IoErrc::Os, code, text};
}

bool IoError::is_not_found() const {
  return (kind == IoErrc::Os && os_code == ENOENT) || kind == IoErrc::NotFound;
}

std::string IoError::to_string() const {
  if (kind == IoErrc::Os) return message + " (os error " + std::to_string(os_code) + ")";
  return message;
}

namespace {

IoError fs_last_os_error() { return IoError::from_errno(errno); }

IoError from_error_code(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return IoError::from_errno(ec.value());
  }
  return IoError::of(IoErrc::Os, ec.message());
}

fs::path fs_folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

fs::path temporary_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string name = "." + target.filename().string() + ".tmp-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++counter);
  return fs_folder_of(target) / name;
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace

Result<void, IoError> sync_file(const fs::path& path) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return unexpected(fs_last_os_error());
  TELVO_TRY_VOID(file.sync());
  return file.close();
}

Result<void, IoError> sync_directory(const fs::path& folder) {
  File file(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file.is_open()) return unexpected(fs_last_os_error());
  TELVO_TRY_VOID(file.sync());
  return file.close();
}

Result<void, IoError> sync_file_system(const fs::path& folder) {
  File file(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file.is_open() || ::syncfs(file.descriptor()) != 0) return unexpected(fs_last_os_error());
  return {};
}

Result<void, IoError> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return unexpected(fs_last_os_error());
  return {};
}

Result<fs::path, IoError> move_aside(const fs::path& path, std::string_view suffix) {
  fs::path aside = path;
  aside += std::string(suffix);
  TELVO_TRY_VOID(rename_path(path, aside));
  return aside;
}

Result<void, IoError> replace_file(const fs::path& staged, const fs::path& target) {
  TELVO_TRY_VOID(rename_path(staged, target));
  return sync_directory(fs_folder_of(target));
}

Result<void, IoError> write_file_atomic(const fs::path& target, std::string_view contents) {
  fs::path temp;
  File file;
  for (int attempt = 0; attempt < 16 && !file.is_open(); ++attempt) {
    temp = temporary_beside(target);
    auto opened = open_new_file(temp, 0666);
    if (opened) {
      file = std::move(opened).value();
    } else if (opened.error().os_code != EEXIST || attempt == 15) {
      return unexpected(std::move(opened).error());
    }
  }
  auto written = [&]() -> Result<void, IoError> {
    TELVO_TRY_VOID(file.write_all(contents));
    TELVO_TRY_VOID(file.sync());
    TELVO_TRY_VOID(file.close());
    return rename_path(temp, target);
  }();
  if (!written) {
    remove_quietly(temp);
    return written;
  }
  return sync_directory(fs_folder_of(target));
}

Result<bool, IoError> regular_file_exists(const fs::path& path, LinkPolicy links) {
  auto file = open_regular_file(path, links);
  if (!file) {
    if (file.error().is_not_found()) return false;
    return unexpected(std::move(file).error());
  }
  return true;
}

Result<std::string, IoError> read_file(const fs::path& path, std::uint64_t max_bytes,
                                       LinkPolicy links) {
  TELVO_TRY(File file, open_regular_file(path, links));
  TELVO_TRY(const FileStatus status, file.status());
  auto too_large = [&] {
    return unexpected(IoError::of(IoErrc::TooLarge, "file " + path.string() + " is larger than " +
                                                        std::to_string(max_bytes) + " bytes"));
  };
  if (status.size > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(status.size));
  char buffer[65536];
  for (;;) {
    TELVO_TRY(const std::size_t n, file.read_some(buffer));
    if (n == 0) break;
    // The file may grow while it is read; the cap holds for what is actually read.
    if (out.size() + n > max_bytes) return too_large();
    out.append(buffer, n);
  }
  return out;
}

Result<void, IoError> ensure_directories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected(from_error_code(ec));
  return {};
}

Result<void, IoError> write_file_flushed(const fs::path& path, std::string_view contents) {
  TELVO_TRY(File file, open_truncated_file(path, LinkPolicy::Refuse));
  TELVO_TRY_VOID(file.write_all(contents));
  TELVO_TRY_VOID(file.sync());
  return file.close();
}

Result<void, IoError> create_new_file(const fs::path& path) {
  File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file.is_open()) return unexpected(fs_last_os_error());
  return file.close();
}

Result<void, IoError> create_new_directory(const fs::path& folder, std::uint32_t permissions) {
  if (::mkdir(folder.c_str(), static_cast<mode_t>(permissions)) != 0) return unexpected(fs_last_os_error());
  return {};
}

Result<void, IoError> remove_file_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return unexpected(fs_last_os_error());
  return {};
}

Result<void, IoError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return unexpected(fs_last_os_error());
  return {};
}

Result<void, IoError> remove_empty_directory(const fs::path& folder) {
  if (::rmdir(folder.c_str()) != 0) return unexpected(fs_last_os_error());
  return {};
}

Result<void, IoError> link_new_name(const fs::path& existing, const fs::path& name) {
  if (::link(existing.c_str(), name.c_str()) != 0) return unexpected(fs_last_os_error());
  return {};
}

Result<void, IoError> set_permissions(const fs::path& path, std::uint32_t permissions) {
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions & 07777)) != 0) return unexpected(fs_last_os_error());
  return {};
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::uint64_t, IoError> file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(fs_last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<fs::path, IoError> safe_join(const fs::path& base, std::string_view relative,
                                    LinkPolicy links) {
  auto unsafe = [&](const std::string& why) {
    return unexpected(IoError::of(IoErrc::UnsafePath, why + ": " + std::string(relative)));
  };
  if (relative.empty()) return unsafe("empty relative path");
  if (relative.find('\0') != std::string_view::npos) return unsafe("NUL byte in path");
  if (relative.front() == '/') return unsafe("absolute path");

  fs::path joined = base;
  bool checking = links == LinkPolicy::Refuse;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return unsafe("parent-folder component");
    joined /= std::string(part);
    if (!checking) continue;
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        checking = false;  // nothing below a missing step can be a link yet
        continue;
      }
      return unexpected(fs_last_os_error());
    }
    if (S_ISLNK(st.st_mode)) return unsafe("symbolic link on the way");
  }
  return joined;
}

Result<void, IoError> check_store_folder(const fs::path& folder) {
  const fs::path named = folder.has_filename() ? folder : folder.parent_path();
  const fs::path root = named.parent_path();
  // The root's own name is checked with the folder's unless it is none, "." or "..".
  const fs::path root_name = root.filename();
  const bool named_root = !root_name.empty() && root_name != "." && root_name != "..";
  const fs::path base = named_root ? root.parent_path() : root;
  const fs::path relative = named_root ? root_name / named.filename() : named.filename();
  if (relative.empty()) return {};  // no folder named (an empty path): nothing to follow
  auto joined = safe_join(base, relative.string(), LinkPolicy::Refuse);
  if (!joined) return unexpected(std::move(joined).error());
  return {};
}

namespace {

// The source of a copy: a regular file, opened without following a last link.
Result<File, IoError> open_copy_source(const fs::path& source) {
  auto opened = open_regular_file(source, LinkPolicy::Refuse);
  if (!opened) {
    if (opened.error().os_code == ELOOP) {
      return unexpected(IoError::of(IoErrc::NotRegular, "source is a link: " + source.string()));
    }
    if (opened.error().kind == IoErrc::NotRegular) {
      return unexpected(
          IoError::of(IoErrc::NotRegular, "source is not a regular file: " + source.string()));
    }
  }
  return opened;
}

}  // namespace

Result<std::uint64_t, IoError> copy_file_checked(const fs::path& source,
                                                 const fs::path& destination,
                                                 std::optional<std::uint64_t> expected_size) {
  TELVO_TRY(File in, open_copy_source(source));
  TELVO_TRY(const FileStatus status, in.status());
  const std::uint64_t source_size = status.size;
  if (expected_size && *expected_size != source_size) {
    return unexpected(IoError::of(IoErrc::SizeMismatch,
                                  "source " + source.string() + " has " +
                                      std::to_string(source_size) + " bytes, expected " +
                                      std::to_string(*expected_size)));
  }
  TELVO_TRY(File out, open_new_file(destination, status.permissions & 0777));

  auto copied = [&]() -> Result<std::uint64_t, IoError> {
    std::uint64_t total = 0;
    char buffer[65536];
    for (;;) {
      TELVO_TRY(const std::size_t n, in.read_some(buffer));
      if (n == 0) break;
      TELVO_TRY_VOID(out.write_all(std::string_view(buffer, n)));
      total += n;
    }
    TELVO_TRY_VOID(out.close());
    if (total != source_size) {
      return unexpected(IoError::of(IoErrc::SizeMismatch,
                                    "copied " + std::to_string(total) + " bytes of " +
                                        source.string() + ", expected " +
                                        std::to_string(source_size)));
    }
    return total;
  }();
  if (!copied) remove_quietly(destination);
  return copied;
}

Result<std::uint64_t, IoError> copy_file_replacing(const fs::path& source,
                                                   const fs::path& destination, FileTimes times) {
  TELVO_TRY(File in, open_copy_source(source));
  TELVO_TRY(const FileStatus st, in.status());
  // Most destinations are new (a fresh folder): an exclusive create needs no look at what was
  // there; anything else takes the replacing open, with its answers.
  auto created = open_new_file(destination, st.permissions);
  if (!created) created = open_truncated_file(destination, LinkPolicy::Refuse, st.permissions);
  TELVO_TRY(File out, std::move(created));
  TELVO_TRY(const std::uint64_t copied, copy_file_contents(in, out));
  // The creation's permissions passed through the umask; the source's bits are set as they are.
  TELVO_TRY_VOID(out.set_permissions(st.permissions));
  if (times == FileTimes::Kept) TELVO_TRY_VOID(out.set_times(st.accessed, st.modified));
  return copied;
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
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return unexpected(fs_last_os_error());
  std::vector<DirectoryEntry> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    DirectoryEntry listed{std::string(name), std::nullopt};
    switch (entry->d_type) {
      case DT_UNKNOWN: break;
      case DT_REG: listed.type = EntryType::File; break;
      case DT_DIR: listed.type = EntryType::Directory; break;
      case DT_LNK: listed.type = EntryType::Symlink; break;
      default: listed.type = EntryType::Other; break;
    }
    out.push_back(std::move(listed));
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return unexpected(IoError::from_errno(read_errno));
  return out;
}

namespace {

Result<void, IoError> walk_into(const fs::path& folder, const std::string& prefix,
                                std::vector<WalkEntry>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return unexpected(fs_last_os_error());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return unexpected(IoError::from_errno(read_errno));
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char

  for (const std::string& name : names) {
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return unexpected(fs_last_os_error());
    WalkEntry entry;
    entry.relative = prefix.empty() ? name : prefix + "/" + name;
    if (S_ISREG(st.st_mode)) {
      entry.type = EntryType::File;
      entry.size = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      entry.type = EntryType::Directory;
    } else if (S_ISLNK(st.st_mode)) {
      entry.type = EntryType::Symlink;
    }
    const bool descend = entry.type == EntryType::Directory;
    std::string relative = entry.relative;
    out.push_back(std::move(entry));
    if (descend) TELVO_TRY_VOID(walk_into(path, relative, out));
  }
  return {};
}

}  // namespace

Result<std::vector<WalkEntry>, IoError> walk_directory(const fs::path& root) {
  std::vector<WalkEntry> out;
  TELVO_TRY_VOID(walk_into(root, "", out));
  return out;
}

}  // namespace telvo::core
