#include "platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <charconv>
#include <cstdio>
#include <memory>

#include "core/encoding.hpp"
#include "core/file_descriptor_posix.hpp"

namespace telvo::platform {
namespace {

constexpr std::size_t kMaxProcFile = 1 << 20;

// A /proc file read whole (they are small); an errno value on failure.
Result<std::string, int> read_proc_file(const std::filesystem::path& path) {
  const core::posix::UniqueDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return unexpected(errno);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(errno);
    if (n == 0 || text.size() >= kMaxProcFile) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Field 22 of a stat line: fields after the command, which is in parentheses and may hold
// anything, are separated by single blanks.
std::optional<std::uint64_t> start_time_of(std::string_view stat) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Field 3 (the state) is the first after the command; field 22 is the 20th.
  for (int field = 3; field < 22; ++field) {
    auto blank = rest.find(' ', 1);
    if (blank == std::string_view::npos) return std::nullopt;
    rest = rest.substr(blank);
  }
  rest.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return value;
}

struct Read {
  ProcessIdentity identity;
  std::string image_name;
};

bool gone(int err) { return err == ENOENT || err == ESRCH; }

// A process read from /proc; ESRCH when it is not there (or ended while being read), ENOENT
// when it has no image (a kernel thread).
Result<Read, OsError> read_process(const std::filesystem::path& root, std::uint32_t pid) {
  const auto dir = root / std::to_string(pid);
  auto stat = read_proc_file(dir / "stat");
  if (!stat) return unexpected(OsError::from_code(gone(stat.error()) ? ESRCH : stat.error()));
  auto start = start_time_of(*stat);
  if (!start) return unexpected(OsError::from_code(EPROTO));

  std::string exe;
  char buffer[PATH_MAX];
  ssize_t n = ::readlink((dir / "exe").c_str(), buffer, sizeof buffer);
  if (n > 0) exe.assign(buffer, static_cast<std::size_t>(n));
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
  std::string argv0;
  if (exe.empty() || is_wine_loader(exe)) {
    auto cmdline = read_proc_file(dir / "cmdline");
    if (!cmdline) return unexpected(OsError::from_code(gone(cmdline.error()) ? ESRCH : cmdline.error()));
    argv0 = cmdline->substr(0, cmdline->find('\0'));
  }

  // The id may have been reused meanwhile: the process read is the one whose start time held.
  auto again = read_proc_file(dir / "stat");
  if (!again || start_time_of(*again) != start) return unexpected(OsError::from_code(ESRCH));

  Read out;
  out.identity.process_id = pid;
  out.identity.creation_time = *start;
  const bool from_argv = exe.empty() || is_wine_loader(exe);
  out.identity.image_path = core::utf8_lossy(from_argv ? argv0 : exe);
  out.image_name = core::utf8_lossy(process_image_name(exe, argv0));
  if (out.identity.image_path.empty()) return unexpected(OsError::from_code(ENOENT));
  return out;
}

// The image name of a process as read_process gives it, without its identity: none when the
// process has no image (a kernel thread, a zombie), ended, or belongs to another user whose
// command line cannot be read.
// `root_fd` is the open folder `root`.
Result<std::optional<std::string>, OsError> read_image_name(int root_fd, const std::filesystem::path& root,
                                                            std::uint32_t pid) {
  char link[32];
  std::snprintf(link, sizeof link, "%u/exe", pid);
  std::string exe;
  char buffer[PATH_MAX];
  const ssize_t n = ::readlinkat(root_fd, link, buffer, sizeof buffer);
  // No memory map (kernel threads, zombies) or no process: read_process would find no image.
  if (n < 0 && errno == ENOENT) return std::optional<std::string>();
  if (n > 0) exe.assign(buffer, static_cast<std::size_t>(n));
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
  std::string argv0;
  if (exe.empty() || is_wine_loader(exe)) {
    auto cmdline = read_proc_file(root / std::to_string(pid) / "cmdline");
    if (!cmdline) {
      const int err = cmdline.error();
      if (gone(err) || err == EACCES || err == EPERM) return std::optional<std::string>();
      return unexpected(OsError::from_code(err));
    }
    argv0 = cmdline->substr(0, cmdline->find('\0'));
  }
  return std::optional<std::string>(core::utf8_lossy(process_image_name(exe, argv0)));
}

std::optional<std::uint32_t> pid_of(const char* name) {
  std::uint32_t pid = 0;
  std::string_view text(name);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

// The process ids listed in an open /proc folder, in ascending order.
Result<std::vector<std::uint32_t>, OsError> sorted_process_ids(DIR* dir) {
  std::vector<std::uint32_t> pids;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (auto pid = pid_of(entry->d_name)) pids.push_back(*pid);
  }
  if (errno != 0) return unexpected(OsError::last());
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

Result<std::vector<ProcessEntry>, OsError> ProcProcessTable::list_processes() const {
  const core::posix::UniqueDirectory dir(::opendir(root_.c_str()));
  if (!dir.valid()) return unexpected(OsError::last());
  TELVO_TRY(const std::vector<std::uint32_t> pids, sorted_process_ids(dir.get()));
  std::vector<ProcessEntry> entries;
  entries.reserve(pids.size());
  for (std::uint32_t pid : pids) {
    auto read = read_process(root_, pid);
    if (!read) {
      if (read.error().code == ESRCH || read.error().code == ENOENT) continue;
      // Another user's process whose files cannot be read: there is nothing to match it by.
      if (read.error().code == EACCES || read.error().code == EPERM) continue;
      return unexpected(read.error());
    }
    entries.push_back(ProcessEntry{std::move(read->identity), std::move(read->image_name)});
  }
  return entries;
}

Result<std::vector<ProcessIdentity>, OsError> ProcProcessTable::find_processes_named(
    std::span<const std::string_view> lowercase_names) const {
  const core::posix::UniqueDirectory dir(::opendir(root_.c_str()));
  if (!dir.valid()) return unexpected(OsError::last());
  TELVO_TRY(const std::vector<std::uint32_t> pids, sorted_process_ids(dir.get()));
  std::vector<ProcessIdentity> found;
  for (std::uint32_t pid : pids) {
    auto name = read_image_name(::dirfd(dir.get()), root_, pid);
    if (!name) return unexpected(name.error());
    if (!*name || !is_named_one_of(**name, lowercase_names)) continue;
    auto read = read_process(root_, pid);
    if (!read) {
      const int code = read.error().code;
      if (code == ESRCH || code == ENOENT || code == EACCES || code == EPERM) continue;
      return unexpected(read.error());
    }
    // The id may have been taken by another program since its name was read.
    if (!is_named_one_of(read->image_name, lowercase_names)) continue;
    found.push_back(std::move(read->identity));
  }
  return found;
}

Result<ProcessIdentity, OsError> ProcProcessTable::read_process_identity(std::uint32_t pid) const {
  auto read = read_process(root_, pid);
  if (!read) return unexpected(read.error().code == ENOENT ? OsError::from_code(ESRCH) : read.error());
  return std::move(read->identity);
}

Result<ProcessEntry, OsError> ProcProcessTable::read_process_entry(std::uint32_t pid) const {
  auto read = read_process(root_, pid);
  if (!read) return unexpected(read.error().code == ENOENT ? OsError::from_code(ESRCH) : read.error());
  return ProcessEntry{std::move(read->identity), std::move(read->image_name)};
}

OsError no_such_process_error() { return OsError::from_code(ESRCH); }

std::shared_ptr<const ProcessTable> system_process_table() {
  static const auto table = std::make_shared<const ProcProcessTable>();
  return table;
}

}  // namespace telvo::platform
