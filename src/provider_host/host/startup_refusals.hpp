// What the host says when its start-up refuses the task database, or when the task database fails
// it while it serves, and what a refused start removes of what it made: the host error's own text first (the lock's, the store's or the system's),
// then the file or variable at fault, the cause the system names (a full disk, a read-only file
// system, a disk that failed) and what to do, in one line. The texts are the constants below
// ("{...}" is filled in, core/line_text.hpp); refusal_texts() gives each whole start-up refusal as
// docs/startup-lines.md lists them.
//
// Pure functions over the file system's current state; the start-up thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.hpp"
#include "core/io_error.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/file_lock.hpp"
#include "provider_host/protocol/host_error.hpp"

namespace telvo::provider_host {

namespace startup_texts {

// The lock step (the task database file and "<file>.provider.lock" beside it).
inline constexpr std::string_view kNamesNoFile =
    "{path} names no file; end the --database path with the task database's file name, such as tasks.db";
inline constexpr std::string_view kNotARegularFile =
    "{path} is not a regular file; move it away, or start with another --database";
inline constexpr std::string_view kLockNotARegularFile =
    "{lock file} is not a regular file; move it away (the provider makes its lock file again), or start with "
    "another --database";
inline constexpr std::string_view kBelowAFile =
    "{error}; {path} is a file where the folder of {file} must be: move it away, or start with another --database";
inline constexpr std::string_view kCannotCreate =
    "{error}; cannot create or open {file}: make the folder {folder} writable, or start with another --database";
// The same on a file system where nobody can make a file (platform::on_file_system_nobody_writes).
inline constexpr std::string_view kCannotCreateSystemFileSystem =
    "{error}; cannot create or open {file}: {folder} is on a system or read-only file system (sysfs, procfs, a "
    "read-only mount), where nobody can make a file: start with another --database";
// Making or opening the files and folders (the lock step), and opening the store, by the cause the
// system gives.
inline constexpr std::string_view kDiskFull =
    "{error}; the disk holding {file} is full: free some space, or start with another --database";
inline constexpr std::string_view kReadOnlyFileSystem =
    "{error}; the file system holding {file} is read-only: mount it for writing, or start with another --database";
inline constexpr std::string_view kDiskFailure =
    "{error}; the disk holding {file} failed to read or write it: check the disk, or start with another "
    "--database";
// A folder where no file can be made, though the system's error would say otherwise
// (why_no_file_can_be_made).
inline constexpr std::string_view kNoInode =
    "{error}; no file can be made in {folder}: its file system has free space but no inode left for another file "
    "(or this user's quota of files is used up): remove files from it, or start with another --database";
inline constexpr std::string_view kFewInodes =
    "{error}; too few files can be made in {folder}: its file system has free space but too few inodes left "
    "({count}) for the files a start makes (or this user's quota of files is nearly used up): remove files from it, "
    "or start with another --database";
inline constexpr std::string_view kTakesNoFiles =
    "{error}; no file can be made in {folder} ({the system's error}): it is on a file system that holds no files "
    "of its own (such as /proc); start with another --database";
inline constexpr std::string_view kAlreadyRunning =
    "{file} is in use by another provider: stop that provider, or start with another --database";

// Opening the store, and reading it at start-up.
inline constexpr std::string_view kReadOnly =
    "{error}; {file} cannot be written: make it (and its -wal and -shm files) writable, or start with another "
    "--database";
inline constexpr std::string_view kCannotOpen =
    "{error}; {file} cannot be opened: make the folder {folder} readable and writable, or start with another "
    "--database";
inline constexpr std::string_view kDamaged =
    "{error}; {file} is damaged or is no database: restore it from a backup, or move it away to start with no "
    "tasks";
inline constexpr std::string_view kBusy =
    "{error}; another program holds {file}: close that program, or start with another --database";
// What stands in place of a -wal or -shm file of the task database (core::check_journal_files).
inline constexpr std::string_view kJournalLink =
    "{error}; a link is where the task database's -wal or -shm file must be: move it away, or start with another "
    "--database";
inline constexpr std::string_view kJournalNotAFile =
    "{error}; something other than a file is where the task database's -wal or -shm file must be: move {path} "
    "away, or start with another --database";
inline constexpr std::string_view kJournalHardLink =
    "{error}; SQLite would write the task database's journal into a file that has other names: replace {path} "
    "with a copy of its own, or move it away, or start with another --database";
inline constexpr std::string_view kNewer =
    "{error}; {file} was written by a newer version of this program: run that version, or start with another "
    "--database";
inline constexpr std::string_view kForeign =
    "{error}; it is not this program's task database: move it away, or start with another --database";
inline constexpr std::string_view kNotOurs =
    "{error}; {file} is not this program's task database: move it away, or start with another --database";
inline constexpr std::string_view kUnusable =
    "{error}; {file} cannot be used: restore it from a backup, or start with another --database";

// The one-time import of TELVO_LEGACY_TASK_DB; a refused import writes nothing and is tried again
// at the next start.
inline constexpr std::string_view kLegacyRefused =
    "{error}; TELVO_LEGACY_TASK_DB names {legacy file}, which cannot be imported into {file}: nothing was imported "
    "and each start tries again; fix the file, or unset TELVO_LEGACY_TASK_DB";

// While the host serves: a failure that ends the process after the stop was asked for (a forced
// stop's reads and writes; the stop's checkpoint, which comes after the final answer). What the
// next start does with the file is told, and what to do by the cause (kWhatToDo...).
inline constexpr std::string_view kStopFailed =
    "{error}; {file} could not be read or written at the stop: {what to do}; the next start closes the tasks left "
    "active";
inline constexpr std::string_view kCheckpointFailed =
    "{error}; {file} was not checkpointed at the stop, after the final answer: what was committed stays in its "
    "-wal file, which the next start takes in; {what to do}";
inline constexpr std::string_view kWhatToDoDiskFull = "free some space on its disk";
inline constexpr std::string_view kWhatToDoReadOnlyFileSystem = "mount its file system for writing";
inline constexpr std::string_view kWhatToDoNotWritable = "make it (and its -wal and -shm files) writable";
inline constexpr std::string_view kWhatToDoDiskFailure = "check its disk";
inline constexpr std::string_view kWhatToDoOther = "start the provider again, which opens and checks it";

}  // namespace startup_texts

// Whether anything (a link included) is at `path`; what cannot be looked at counts as there.
bool anything_at(const std::filesystem::path& path);

// The folders from `folder` up that are not there yet, outermost first: what making it makes.
std::vector<std::filesystem::path> missing_on_the_way(std::filesystem::path folder);

// What a refused start made (folders and files, in the order it made them) is removed in two
// steps: the files (kind File) while its locks are still held and its stores are closed, so that
// no other provider takes them in between (on Windows a file whose name is being removed cannot be
// opened), then the folders (kind Directory), once empty, after the locks have gone (on Windows a
// folder keeps a removed file that is still open). What cannot be removed stays.
void remove_made(const std::vector<std::filesystem::path>& made, core::EntryType kind);

// The nearest path on the way up from `file`'s folder that exists (the folder itself when it
// does); none when nothing on the way exists. A refusal tells by it whether a file stands where a
// folder must be.
std::optional<std::filesystem::path> nearest_existing_on_the_way(const std::filesystem::path& file);

// As many files as a start makes in one folder: a database, its -wal and -shm files and a lock.
inline constexpr std::size_t kFilesOfAStart = 4;

// Why no file, or too few, can be made in the folder `folder` where the first error misleads: its
// file system has free space but no inode left, or fewer than kFilesOfAStart (or this user's quota
// of files is used up), which the system tells as a full disk and SQLite as a file it cannot
// open; or it takes no files at all (a system file system such as /proc). Found by making
// kFilesOfAStart files there (create-exclusive) and removing them at once, so that a start that
// failed on its last file and removed the others is still told; none when that works or fails for
// a cause the system's error names (permissions, a read-only file system, a disk full to its last
// block, a failing disk).
enum class NoFileCause { NoInode, FewInodes, TakesNoFiles };
struct NoFileThere {
  NoFileCause cause = NoFileCause::NoInode;
  core::IoError error;         // making the file's
  std::size_t files_made = 0;  // FewInodes: how many could be made
};
std::optional<NoFileThere> why_no_file_can_be_made(const std::filesystem::path& folder);

// The lock step's refusal of `path` (the task database or its lock file) from the lock's error.
HostError task_database_lock_refusal(const platform::FileLockError& error, const std::filesystem::path& path,
                                     const std::filesystem::path& task_database);
// A folder of the task database that could not be made.
HostError task_database_folder_refusal(const core::IoError& error, const std::filesystem::path& task_database);

// A store failure while start-up opens or reads the task database.
HostError task_database_refusal(const orchestrator::TaskStoreError& error,
                                const std::filesystem::path& task_database);

// A refused import of the legacy task database.
HostError legacy_import_refusal(const orchestrator::TaskStoreError& error, const std::filesystem::path& legacy,
                                const std::filesystem::path& task_database);

// A failure of the task database while the host serves that ends the process: at a forced
// stop (kStopFailed), or the stop's checkpoint (kCheckpointFailed).
enum class ServingStep { Stop, Checkpoint };
HostError task_database_serving_failure(const orchestrator::TaskStoreError& error,
                                        const std::filesystem::path& task_database, ServingStep step);

// Every text the start-up refusals above give, as HostError::to_string() writes it, its
// placeholders unfilled.
std::vector<std::string> refusal_texts();

}  // namespace telvo::provider_host
