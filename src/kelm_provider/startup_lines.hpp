// Every line the process writes on standard error while it starts, as fixed texts in which
// "{...}" marks what is filled in (core/line_text.hpp): the notices ("TELVO provider: ..."),
// after which the start goes on, and the refusals ("TELVO KELM module failed: ...", and "KELM
// data recovery failed: ..." of a maintenance command), which end the process with exit code 1.
// Each is one line. A notice or refusal whose first words are fixed elsewhere keeps them and adds
// the variable or file at fault and what to do. docs/startup-lines.md names each line of
// startup_lines() with what it means (a test holds it to that).
//
// Constant data and a pure function; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telvo::kelm_provider {

inline constexpr std::string_view kNoticePrefix = "TELVO provider: ";
inline constexpr std::string_view kRefusalPrefix = "TELVO KELM module failed: ";
inline constexpr std::string_view kMaintenancePrefix = "KELM data recovery failed: ";

namespace startup_texts {

// ---- Refusals: the command line ----

// Checked before anything else: no answer of any form would arrive.
inline constexpr std::string_view kNoStdout =
    "standard output is closed, so nothing the provider answers would arrive; start it with its standard output "
    "open (a pipe to the front end)";
inline constexpr std::string_view kArgumentsUnreadable =
    "the command line cannot be read: {the system's error}; start the provider with arguments of Unicode text";
inline constexpr std::string_view kEnvironmentUnreadable =
    "the environment cannot be read: {the system's error}; start the provider with that variable set to Unicode "
    "text, or without it";
inline constexpr std::string_view kUsage =
    "usage: provider --database <absolute-path>; kelm-provider --help shows every form";
inline constexpr std::string_view kDatabaseNotAbsolute =
    "Provider database path must be absolute: {value}; give --database the absolute path of the task database "
    "file (on Windows with its drive letter, C:\\..., or its network share, \\\\server\\share\\...)";
inline constexpr std::string_view kBuildIdentity = "KELM build identity already configured";
inline constexpr std::string_view kNoJob =
    "{the system's error}; the job that ends the programs the provider starts together with it was not made";

// ---- Refusals: the data folder (TELVO_PROVIDER_DATA) ----

inline constexpr std::string_view kSetProviderData =
    "; set it to the absolute path of the provider's data folder (on Windows with its drive letter, C:\\..., or "
    "its network share, \\\\server\\share\\...)";
inline constexpr std::string_view kDataUnset = "environment variable not found: TELVO_PROVIDER_DATA is not set";
inline constexpr std::string_view kDataNotUnicode =
    "environment variable was not valid unicode: {value} (TELVO_PROVIDER_DATA)";
inline constexpr std::string_view kDataEmpty = "TELVO_PROVIDER_DATA is empty";
inline constexpr std::string_view kDataNotAbsolute = "TELVO_PROVIDER_DATA is not an absolute path: {value}";
inline constexpr std::string_view kDataInUse =
    "the data folder {folder} is in use by another provider: stop that provider, or set TELVO_PROVIDER_DATA to "
    "another folder";
inline constexpr std::string_view kDataLockNotARegularFile =
    "{lock file} is not a regular file; move it away (the provider makes its lock file again), or set "
    "TELVO_PROVIDER_DATA to another folder";
inline constexpr std::string_view kDataBelowAFile =
    "{error}; {path} is a file where the folder of {file} must be: move it away, or set TELVO_PROVIDER_DATA to "
    "another folder";
inline constexpr std::string_view kDataUnwritable =
    "{error}; cannot create or write {file}: make the data folder {folder} writable (or its parent, to create it), "
    "or set TELVO_PROVIDER_DATA to another folder";
// The same on a file system where nobody can make a file (platform::on_file_system_nobody_writes),
// whose folders no permission makes writable.
inline constexpr std::string_view kDataSystemFileSystem =
    "{error}; cannot create or write {file}: {folder} is on a system or read-only file system (sysfs, procfs, a "
    "read-only mount), where nobody can make a file: set TELVO_PROVIDER_DATA to another folder";
// A file of the data folder (its lock, the library database) that could not be made or written,
// by the cause the system gives.
inline constexpr std::string_view kDataDiskFull =
    "{error}; the disk holding {file} is full: free some space, or set TELVO_PROVIDER_DATA to another folder";
inline constexpr std::string_view kDataReadOnlyFileSystem =
    "{error}; the file system holding {file} is read-only: mount it for writing, or set TELVO_PROVIDER_DATA to "
    "another folder";
inline constexpr std::string_view kDataDiskFailure =
    "{error}; the disk holding {file} failed to read or write it: check the disk, or set TELVO_PROVIDER_DATA to "
    "another folder";
// A data folder where no file can be made, though the system's error would say otherwise
// (provider_host::why_no_file_can_be_made).
inline constexpr std::string_view kDataNoInode =
    "{error}; no file can be made in {folder}: its file system has free space but no inode left for another file "
    "(or this user's quota of files is used up): remove files from it, or set TELVO_PROVIDER_DATA to another "
    "folder";
inline constexpr std::string_view kDataFewInodes =
    "{error}; too few files can be made in {folder}: its file system has free space but too few inodes left "
    "({count}) for the files a start makes (or this user's quota of files is nearly used up): remove files from it, "
    "or set TELVO_PROVIDER_DATA to another folder";
inline constexpr std::string_view kDataTakesNoFiles =
    "{error}; no file can be made in {folder} ({the system's error}): it is on a file system that holds no files "
    "of its own (such as /proc); set TELVO_PROVIDER_DATA to another folder";
inline constexpr std::string_view kLibraryReadOnly =
    "{error}; {file} cannot be written: make it (and its -wal and -shm files) writable, or set TELVO_PROVIDER_DATA "
    "to another folder";
// A folder, FIFO or device where the library database or a file SQLite keeps beside it must be.
inline constexpr std::string_view kLibraryNotAFile =
    "{error}; something other than a file is where the library database or its -wal or -shm file must be: move "
    "{path} away (for bdl.db the provider then makes a new, empty library), or set TELVO_PROVIDER_DATA to another "
    "folder";
inline constexpr std::string_view kLibraryNewer =
    "{error}; {file} was written by a newer version of this program: run that version, or set TELVO_PROVIDER_DATA "
    "to another folder";
// The store's own text names another program's file.
inline constexpr std::string_view kLibraryForeign =
    "{error}; it is not this program's library database: move it out of the data folder, or set "
    "TELVO_PROVIDER_DATA to another folder";
inline constexpr std::string_view kLibraryNotOurs =
    "{error}; {file} is not this program's library database: move it out of the data folder, or set "
    "TELVO_PROVIDER_DATA to another folder";
// A link in place of the library database, its -wal or -shm file or its folder ({error} names it).
inline constexpr std::string_view kLibraryLink =
    "{error}; a link is where the library database, its -wal or -shm file or its folder must be: move it away, or "
    "set TELVO_PROVIDER_DATA to another folder";
// A -wal or -shm file of the library database that is one name of a file with others.
inline constexpr std::string_view kLibraryJournalHardLink =
    "{error}; SQLite would write the library database's journal into a file that has other names: replace {path} "
    "with a copy of its own, or move it away, or set TELVO_PROVIDER_DATA to another folder";
// SQLite waited for another program's lock on the library database in vain.
inline constexpr std::string_view kLibraryBusy =
    "{error}; another program holds {file}: close that program, or set TELVO_PROVIDER_DATA to another folder";
inline constexpr std::string_view kLibraryDamaged =
    "{error}; {file} is damaged: restore the data folder from a backup, or move the file away to start with an "
    "empty library";

// ---- Notices: the optional parts ----

// The material environment needs both paths absolute; the line names the one that is not (a
// relative TELVO_PROVIDER_DATA stops the start before).
inline constexpr std::string_view kEditorNotAbsolute =
    "TELVO_UNITY_EDITOR must be an absolute path; production stays unavailable (TELVO_UNITY_EDITOR={value}); set "
    "TELVO_UNITY_EDITOR to the absolute path of the Unity editor program";
// The backend fails to open only when it cannot make its download client.
inline constexpr std::string_view kMaterialBackend =
    "{VPM library} backend init failed; production stays unavailable: {folder}: {error}; check the certificate and "
    "proxy settings (SSL_CERT_FILE, SSL_CERT_DIR, HTTPS_PROXY on Linux)";
inline constexpr std::string_view kWarehouseNotUnicode =
    "TELVO_WAREHOUSE_ROOT={value} is not valid Unicode; warehouse stays unavailable; set it to the absolute path of "
    "the warehouse folder in Unicode text, or unset it";
inline constexpr std::string_view kWarehouseNotAbsolute =
    "TELVO_WAREHOUSE_ROOT must be an absolute path; warehouse stays unavailable (TELVO_WAREHOUSE_ROOT={value}); set "
    "it to the absolute path of the warehouse folder, or unset it";
inline constexpr std::string_view kWarehouseMode =
    "TELVO_WAREHOUSE_DEFAULT_MODE={value} is not a frozen mode; warehouse stays unavailable; set it to "
    "use_original_unitypackage or generate_vpm, or unset it";
inline constexpr std::string_view kWarehouseBlocked =
    "TELVO_WAREHOUSE_ROOT={value} cannot be a folder, {path} is a file: the warehouse's imports, downloads and "
    "Kelm production will fail until it can; move the file away, or set TELVO_WAREHOUSE_ROOT to another folder";
inline constexpr std::string_view kWarehouseUnwritable =
    "TELVO_WAREHOUSE_ROOT={value} cannot be written ({error}): the warehouse's imports, downloads and Kelm "
    "production will fail until it can; make {folder} writable, or set TELVO_WAREHOUSE_ROOT to another folder";
// Not permitted on a file system where nobody can make a file (platform::on_file_system_nobody_writes).
inline constexpr std::string_view kWarehouseSystemFileSystem =
    "TELVO_WAREHOUSE_ROOT={value} cannot be written ({error}): the warehouse's imports, downloads and Kelm "
    "production will fail; {folder} is on a system or read-only file system (sysfs, procfs, a read-only mount), "
    "where nobody can make a file: set TELVO_WAREHOUSE_ROOT to another folder";
// Any other reason than permissions why no file can be made there (a full disk, no inode left, a
// file system such as /proc that holds no files): {error} names it.
inline constexpr std::string_view kWarehouseNoFile =
    "TELVO_WAREHOUSE_ROOT={value} cannot be written ({error}): the warehouse's imports, downloads and Kelm "
    "production will fail until it can; no file can be made in {folder}: set TELVO_WAREHOUSE_ROOT to another "
    "folder";
// Windows only: a component of the root is a device name (CON, nul.txt, COM1, ...), which reaches
// the device instead of a folder.
inline constexpr std::string_view kWarehouseDeviceName =
    "TELVO_WAREHOUSE_ROOT={value} passes through {name}, a device name on Windows, so it cannot be a folder: the "
    "warehouse's imports, downloads and Kelm production will fail; set TELVO_WAREHOUSE_ROOT to a folder whose path "
    "holds no device name";
inline constexpr std::string_view kEditorsRootRelative =
    "TELVO_UNITY_EDITORS_ROOT={value} is not an absolute path: editors are listed in {folder}, below the working "
    "folder";
inline constexpr std::string_view kEditorDetected =
    "production-target editor detected at {folder} ({version}); job execution waits for the first-use "
    "confirmation in setup and stays unavailable";
inline constexpr std::string_view kNoEditor =
    "no usable editor selection ({reason}); job execution stays unavailable; install Unity {version} in "
    "{editors root}, or set TELVO_UNITY_EDITOR to the editor program";
// The editors root is a file, or lies below one.
inline constexpr std::string_view kNoEditorRootNotAFolder =
    "no usable editor selection ({reason}); job execution stays unavailable; the editors root {editors root} "
    "cannot be a folder, {path} is a file: set TELVO_UNITY_EDITORS_ROOT to the folder Unity Hub installs editors "
    "in (with Unity {version} there), or set TELVO_UNITY_EDITOR to the editor program";
// No editors root to look in: the variable is empty, or it is unset and no home folder is known.
inline constexpr std::string_view kNoEditorEmptyRoot =
    "no usable editor selection ({reason}); job execution stays unavailable; TELVO_UNITY_EDITORS_ROOT is empty, so "
    "no editor is looked for: set it to the folder Unity Hub installs editors in (with Unity {version} there), or "
    "set TELVO_UNITY_EDITOR to the editor program";
inline constexpr std::string_view kNoEditorNoHome =
    "no usable editor selection ({reason}); job execution stays unavailable; HOME is not set to an absolute path, "
    "so no editor is looked for in its Unity/Hub/Editor: set HOME, or TELVO_UNITY_EDITORS_ROOT to the folder Unity "
    "Hub installs editors in (with Unity {version} there), or set TELVO_UNITY_EDITOR to the editor program";
inline constexpr std::string_view kEditorMissing =
    "TELVO_UNITY_EDITOR={value} names no file: job runs, inspections and Kelm production will fail to start the "
    "editor";
inline constexpr std::string_view kProjectRootUnset =
    "TELVO_PROJECT_ROOT unset; job execution stays unavailable; set it to the folder of the Unity project that job "
    "runs, inspections, recipes and releases work in";
inline constexpr std::string_view kProjectRootEmpty =
    "TELVO_PROJECT_ROOT is empty; job execution stays unavailable; set it to the folder of the Unity project that "
    "job runs, inspections, recipes and releases work in";
inline constexpr std::string_view kProjectRootRelative =
    "TELVO_PROJECT_ROOT={value} is not an absolute path: job runs, inspections, recipes and releases will work in "
    "{folder}, below the working folder";
inline constexpr std::string_view kProjectRootMissing =
    "TELVO_PROJECT_ROOT={value} names no folder: job runs, inspections, recipes and releases will fail until the "
    "Unity project is there";
inline constexpr std::string_view kRegistryNotAbsolute =
    "TELVO_REGISTRY_FILE must be an absolute path; the registry stays empty (TELVO_REGISTRY_FILE={value})";
// {error} is the registry file's own failure, which names the file.
inline constexpr std::string_view kRegistryUnreadable = "{error}; the registry stays empty";
inline constexpr std::string_view kNoVccCandidate =
    "no VCC settings candidate resolved; packages face stays unavailable; set HOME (on Windows LOCALAPPDATA) so "
    "that the Creator Companion's folder can be found";
inline constexpr std::string_view kPackagesBackend =
    "{VPM library} backend failed to initialize ({error}); packages face stays unavailable: {folder}; check the "
    "certificate and proxy settings (SSL_CERT_FILE, SSL_CERT_DIR, HTTPS_PROXY on Linux)";
// The packages face reads the VPM settings in that folder at every request.
inline constexpr std::string_view kVccFolderBlocked =
    "the Creator Companion's folder {folder} cannot be a folder, {path} is a file: every packages. method answers "
    "telvo.vpm.backend_unavailable until it can; move the file away, or set XDG_DATA_HOME (on Windows "
    "LOCALAPPDATA) to another folder";
inline constexpr std::string_view kHandoffValue =
    "TELVO_KELM_HANDOFF_FROM_DESKTOP={value} is not 1 or 0: Kelm's open, upload and local-test jobs start the "
    "Unity editor themselves; set it to 1 for the front end to start the editor, or to 0, or unset it";
inline constexpr std::string_view kLegacyMissing =
    "TELVO_LEGACY_TASK_DB={value} names no file: nothing is imported from it";
inline constexpr std::string_view kNoStdin =
    "no stdin handle available; start the provider with its standard input open (a pipe or a console)";

}  // namespace startup_texts

// Every start-up line, whole (with its prefix), its placeholders unfilled: the notices, then the
// refusals of the entry, of the data folder and library database and of the host, then the
// maintenance commands' failure.
std::vector<std::string> startup_lines();

}  // namespace telvo::kelm_provider
