// Checked file operations shared by the stores and the managed folders: atomic replacement,
// renames, size-capped reads, link-refusing copies, safe joining of outside relative paths,
// directory listings and walks, and the other operations on paths. Open files are
// core/file.hpp's; removing a whole folder tree is core/tree_removal.hpp's.
//
// Paths handed in from outside (archive entries, stored records, requests) are only ever joined
// with safe_join. Failures are IoError values; operating-system errors keep their errno.
//
// Threads: no shared state; any thread may call any function. Concurrent writers of the same
// target are the caller's to serialise (the last rename wins).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

// The durable writes below are forms of core/file_publish.hpp's write_durable_file, whose
// failures name the step and the path.
//
// Writes `contents` to a new temporary file beside `target`, flushes it to the disk, renames it
// over `target` and flushes the folder, so that `target` is always either the old or the new
// file. The temporary file is removed when a step fails.
Result<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                        std::string_view contents);
// Renames `staged` over `target` (both in one file system) and flushes `target`'s folder.
Result<void, IoError> replace_file(const std::filesystem::path& staged,
                                   const std::filesystem::path& target);
// Renames `from` to `to` (both in one file system) as the operating system does: a file at `to`
// is replaced, and so is an empty folder when `from` is a folder. Nothing is flushed: a caller
// whose rename must survive a power cut flushes the folder, or uses replace_file.
Result<void, IoError> rename_path(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
// Renames what is at `path` to the name `path` followed by `suffix` (".superseded-{millis}"), out
// of the way of what comes under the old name; the new name. Nothing is flushed.
Result<std::filesystem::path, IoError> move_aside(const std::filesystem::path& path,
                                                  std::string_view suffix);
// Flushes a file's data, or a folder's entries, to the disk.
Result<void, IoError> sync_file(const std::filesystem::path& path);
Result<void, IoError> sync_directory(const std::filesystem::path& folder);

// Flushes the whole file system that holds `folder` (one flush for many new files).
Result<void, IoError> sync_file_system(const std::filesystem::path& folder);
// sync_file_system of each folder, where one flush of a file system serves every folder on it
// (Linux flushes each file system once; Windows, which flushes file by file, each folder).
Result<void, IoError> sync_file_systems(std::span<const std::filesystem::path> folders);

// Whether a regular file is at `path`: false when nothing is there, IoErrc::NotRegular when
// something else is. For files handed to a library that opens them by name (SQLite).
Result<bool, IoError> regular_file_exists(const std::filesystem::path& path,
                                          LinkPolicy links = LinkPolicy::Follow);

// The whole file, opened as open_regular_file does; IoErrc::TooLarge when it holds more than
// `max_bytes`.
Result<std::string, IoError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                       LinkPolicy links = LinkPolicy::Follow);

// Creates the folder and its missing parents; an existing folder is fine.
Result<void, IoError> ensure_directories(const std::filesystem::path& folder);
// The same for a folder made to hold files that are then made durable: each folder it makes is
// flushed into the folder above it, so that after a power loss the new folders are there for
// what was flushed in them (nothing is flushed when every folder exists already).
Result<void, IoError> ensure_directories_flushed(const std::filesystem::path& folder);

// Writes of files whose own protocol makes them safe (a pending file renamed later): a regular
// file already at `path` (a leftover, or a second name planted to have the write go into another
// file) is removed, never written through; `path` is then made as a new file (create-exclusive),
// `contents` written and the file flushed to the disk. A symbolic link there is refused (ELOOP),
// anything else that is no regular file too (IoErrc::NotRegular), and left in place. The partial
// file is removed when a step fails.
Result<void, IoError> write_file_flushed(const std::filesystem::path& path, std::string_view contents);
// The claim of a temporary name the way write_file_flushed claims it: a regular file already at
// `path` is removed as a name (the file it reaches keeps its bytes), then a new file is created
// there (create-exclusive) and handed out for writing. A symbolic link there is refused (ELOOP),
// anything else that is no regular file too (IoErrc::NotRegular); both are left in place.
Result<File, IoError> claim_new_file(const std::filesystem::path& path, std::uint32_t permissions = 0644);
// Creates an empty file that must not exist yet (EEXIST otherwise).
Result<void, IoError> create_new_file(const std::filesystem::path& path);
// Creates one folder that must not exist yet; its parent must.
Result<void, IoError> create_new_directory(const std::filesystem::path& folder,
                                           std::uint32_t permissions = 0755);
// Removes the file (or link) at `path`; nothing there is no error.
Result<void, IoError> remove_file_if_exists(const std::filesystem::path& path);
// Removes the file (or link) at `path`; nothing there is ENOENT.
Result<void, IoError> remove_file(const std::filesystem::path& path);
// remove_file, then the folder that held the file is flushed (a removal that survives a power loss).
Result<void, IoError> remove_file_flushed(const std::filesystem::path& path);
// Removes an empty folder.
Result<void, IoError> remove_empty_directory(const std::filesystem::path& folder);
// Gives `existing` a second name, which must not exist yet (a hard link).
Result<void, IoError> link_new_name(const std::filesystem::path& existing,
                                    const std::filesystem::path& name);
// Sets the permission bits (07777) of what is at `path` (links followed).
Result<void, IoError> set_permissions(const std::filesystem::path& path, std::uint32_t permissions);
// Whether anything is at `path` (links followed); a failure to look counts as nothing there.
bool path_exists(const std::filesystem::path& path);
// The size of what is at `path` (links followed).
Result<std::uint64_t, IoError> file_size(const std::filesystem::path& path);

// The canonical form of what is at `path` (which must exist), through the file system: absolute,
// with every link on the way resolved, and on Windows as the system names it, the final path of
// an open handle (names in the letter case the folder keeps, long names for 8.3 ones, no trailing
// dots or spaces), written "C:\..." or "\\server\share\..." without the "\\?\" prefix. Whether
// one path lies inside another is asked of two such forms (core/path_compare.hpp).
Result<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path);

// `base` joined with the "/"-separated relative path `relative`. Refused (IoErrc::UnsafePath): an
// empty text, a NUL byte, a leading "/", any ".." component, and with LinkPolicy::Refuse a
// symbolic link at any existing step below `base`. Empty and "." components are dropped.
Result<std::filesystem::path, IoError> safe_join(const std::filesystem::path& base,
                                                 std::string_view relative,
                                                 LinkPolicy links = LinkPolicy::Refuse);

// What the outside relative path `relative` names below `base` as the file system opens it: the
// canonical_path form of the entry, relative to `base`'s, "/"-separated (on Windows an 8.3 alias,
// another letter case or a trailing dot gives the names the entry has). Refused as safe_join with
// LinkPolicy::Refuse refuses (a link at any step, the last one too). None when nothing is there,
// when the entry's form does not lie below `base`'s or when a name in it has no exact UTF-8 form.
Result<std::optional<std::string>, IoError> final_relative_path(const std::filesystem::path& base,
                                                                std::string_view relative);

// A store's folder (`<store root>/<name>`, a job store's folder or one of the Kelm store's) as
// safe to use: refused (IoErrc::UnsafePath) when the folder or the store root above it is a
// symbolic link, so that no store writes, reads or removes outside itself through a planted link.
// A missing folder is fine; nothing is created.
Result<void, IoError> check_store_folder(const std::filesystem::path& folder);

// Copies a regular file to a new file (which must not exist yet) and returns the byte count.
// Refused: a source that is a link or not a regular file (IoErrc::NotRegular); a copy whose byte
// count differs from the source's size or from `expected_size` (IoErrc::SizeMismatch). The
// partial destination is removed on any failure.
Result<std::uint64_t, IoError> copy_file_checked(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination,
                                                 std::optional<std::uint64_t> expected_size = {});

enum class FileTimes { New, Kept };

// Copies a regular file to `destination`, created or emptied (a link there is refused), which
// gets the source's permission bits and, with FileTimes::Kept, its access and modification times;
// the byte count. A source that is a link is refused (IoErrc::NotRegular).
Result<std::uint64_t, IoError> copy_file_replacing(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination,
                                                   FileTimes times = FileTimes::New);

// Creates `destination` as a symbolic link to what the link `link` names (EEXIST when something
// is there already); the link is copied, never followed.
Result<void, IoError> copy_link(const std::filesystem::path& link,
                                const std::filesystem::path& destination);

struct DirectoryEntry {
  // The name as text, to show and to compare with known names: on Windows UTF-8 with an unpaired
  // surrogate as U+FFFD, on Linux the name's own bytes.
  std::string name;
  // The entry's own type (a link is a link) as the listing tells it; none when the file system
  // does not tell (ask link_status).
  std::optional<EntryType> type;
  // The name as the file system holds it: the entry is reached by this one, never by `name`.
  std::filesystem::path file_name;
};

// The entries of one folder, "." and ".." left out, in the order the file system lists them. A
// name that has no UTF-8 form is listed too (see DirectoryEntry::name).
Result<std::vector<DirectoryEntry>, IoError> list_directory(const std::filesystem::path& folder);

struct WalkEntry {
  std::string relative;  // "/"-separated, relative to the walked root; names as DirectoryEntry::name
  EntryType type = EntryType::Other;
  std::uint64_t size = 0;  // regular files only
  // The same path as the file system names it: the entry is reached by this one.
  std::filesystem::path relative_path;

  friend bool operator==(const WalkEntry&, const WalkEntry&) = default;
};

// Every entry below `root`, depth first: each folder's entries sorted by the bytes of their
// names, a folder listed just before its contents. Links are reported, never followed.
Result<std::vector<WalkEntry>, IoError> walk_directory(const std::filesystem::path& root);

}  // namespace telvo::core
