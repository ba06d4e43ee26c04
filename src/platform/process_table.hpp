// The running processes of the machine, as the tool hand-offs, installers, play sessions and
// routes look at them: a process is recognised again by its identity (process id, creation time
// and image path together; a process id alone is reused) and found by its image name.
//
// Windows: `ToolhelpProcessTable` lists the processes through a Toolhelp snapshot and reads each
// one's image path (`QueryFullProcessImageNameW`) and creation time (`GetProcessTimes`, in 100 ns
// units since 1601) through a handle of it; a process it may not open (another user's, the
// system's) or that has no image yet (Wine lists a process being started without one) is not
// listed, and a name search opens only the processes whose snapshot name matches.
//
// Linux stand-in: `ProcProcessTable` reads /proc. A process's creation time is field 22 of /proc/<pid>/stat
// (clock ticks since boot). Its image path is the target of /proc/<pid>/exe and its image name
// that path's last component; for a Wine or Proton process, whose executable is the Wine loader,
// both come from argv[0] (the Windows program path; the name is split at '\' as well as '/'), as
// they do when /proc/<pid>/exe cannot be read. /proc/<pid>/comm is never used: it is cut at 15
// bytes. Kernel threads (no image at all) are not listed; a process that ends while it is read
// is skipped. A search by name reads each process's exe link (and argv[0] where the name comes
// from it) and the rest only of the matches; an exe link that answers ENOENT means no image at
// all (a kernel thread or a zombie), so its command line is not read.
//
// Tables are stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

struct ProcessIdentity {
  std::string image_path;  // UTF-8, ill-formed bytes as U+FFFD
  std::uint64_t creation_time = 0;
  std::uint32_t process_id = 0;
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The same process: equal ids and creation times, image paths equal component by component.
bool same_process(const ProcessIdentity& a, const ProcessIdentity& b);

struct ProcessEntry {
  ProcessIdentity identity;
  std::string image_name;  // as the file is named, letter case kept
};

// A process as the process list names it, before anything of it is read.
struct ProcessName {
  std::uint32_t process_id = 0;
  std::string image_name;
  friend bool operator==(const ProcessName&, const ProcessName&) = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process, in ascending id order. Fails only when the list itself cannot be read.
  virtual Result<std::vector<ProcessEntry>, OsError> list_processes() const = 0;
  // Every process's id and image name, in ascending id order, for the checks that look at names
  // only: on Windows straight from the snapshot, so a process this user may not open is listed
  // too. This default takes them from list_processes().
  virtual Result<std::vector<ProcessName>, OsError> list_process_names() const;
  // no_such_process_error() when no such process runs.
  virtual Result<ProcessIdentity, OsError> read_process_identity(std::uint32_t pid) const = 0;
  // The identity and image name of one process; no_such_process_error() when no such process
  // runs. This default
  // looks it up in list_processes().
  virtual Result<ProcessEntry, OsError> read_process_entry(std::uint32_t pid) const;
  // The processes whose image name, lower-cased (full Unicode mapping), equals one of
  // `lowercase_names`, in table order. This default filters list_processes().
  virtual Result<std::vector<ProcessIdentity>, OsError> find_processes_named(
      std::span<const std::string_view> lowercase_names) const;
};

class ProcProcessTable final : public ProcessTable {
 public:
  explicit ProcProcessTable(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}
  Result<std::vector<ProcessEntry>, OsError> list_processes() const override;
  Result<ProcessIdentity, OsError> read_process_identity(std::uint32_t pid) const override;
  Result<ProcessEntry, OsError> read_process_entry(std::uint32_t pid) const override;
  // Reads only the image name of each process, and the identity of those that match.
  Result<std::vector<ProcessIdentity>, OsError> find_processes_named(
      std::span<const std::string_view> lowercase_names) const override;

 private:
  std::filesystem::path root_;
};

class ToolhelpProcessTable final : public ProcessTable {
 public:
  Result<std::vector<ProcessEntry>, OsError> list_processes() const override;
  Result<std::vector<ProcessName>, OsError> list_process_names() const override;
  Result<ProcessIdentity, OsError> read_process_identity(std::uint32_t pid) const override;
  Result<ProcessEntry, OsError> read_process_entry(std::uint32_t pid) const override;
  Result<std::vector<ProcessIdentity>, OsError> find_processes_named(
      std::span<const std::string_view> lowercase_names) const override;
};

// This system's table: ToolhelpProcessTable on Windows, ProcProcessTable on Linux.
std::shared_ptr<const ProcessTable> system_process_table();

// The image name of a process from its executable's path and its argv[0]: the last component
// of the path, or of argv[0] (split at '\' and '/') when the path is empty or names the Wine
// loader ("wine", "wine64", "wine-preloader", "wine64-preloader").
std::string process_image_name(std::string_view exe_path, std::string_view argv0);
bool is_wine_loader(std::string_view exe_path);

// Whether the image name, lower-cased (full Unicode mapping), equals one of `lowercase_names`.
bool is_named_one_of(std::string_view image_name, std::span<const std::string_view> lowercase_names);

// The error of a process id that names no running process: ESRCH on Linux,
// ERROR_INVALID_PARAMETER (what OpenProcess answers) on Windows.
OsError no_such_process_error();

// The processes whose image name, lower-cased (full Unicode mapping), equals `lowercase_name`,
// in table order.
Result<std::vector<ProcessIdentity>, OsError> find_running_process(const ProcessTable& table,
                                                                   std::string_view lowercase_name);

}  // namespace telvo::platform
