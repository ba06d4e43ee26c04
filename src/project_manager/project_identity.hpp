// The identity of a Unity project the system has taken in or created: `.telvo/project.json` in
// the project root, in its two forms (the identity form with the mark time and the user's note,
// and the creation form {id, root}), and the project identity digest that names a project in
// the lease table, in snapshot manifests and in build records.
//
// Only the identity form reads as Present; the creation form reads as Unreadable, which
// set_project_note refuses and mark_imported_project overwrites. The file is replaced through a
// temporary file and a rename, so a failed write leaves the old content, never a torn file.
//
// No locks; any thread. Two writers of one file leave the content of the later rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/io_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::project_manager {

struct TelvoProjectIdentityV1 {
  std::uint32_t identity_version = 1;
  std::string marked_at;
  std::optional<std::string> note;

  friend bool operator==(const TelvoProjectIdentityV1&, const TelvoProjectIdentityV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(TelvoProjectIdentityV1);

// The creation form: "proj-import-<name>", "proj-<name>" or a request's text, and the root.
struct ProjectIdentityFile {
  std::string id;
  std::filesystem::path root;
};
TELVO_JSON_DECLARE_RECORD(ProjectIdentityFile);

// The outcome of reading a record file of a project's ".telvo" folder; reading never fails.
enum class FileState { Absent, Present, Unreadable };

template <typename T>
struct ProjectFileState {
  FileState state = FileState::Absent;
  std::optional<T> record;  // set exactly when Present

  static ProjectFileState absent() { return {FileState::Absent, std::nullopt}; }
  static ProjectFileState unreadable() { return {FileState::Unreadable, std::nullopt}; }
  static ProjectFileState present(T record) { return {FileState::Present, std::move(record)}; }
};

std::filesystem::path project_identity_path(const std::filesystem::path& root);

ProjectFileState<TelvoProjectIdentityV1> read_project_identity_file(
    const std::filesystem::path& root);
// Creates `.telvo` (with parents) and replaces the file with the record's indented JSON.
Result<void, core::IoError> write_project_identity_file(const std::filesystem::path& root,
                                                        const TelvoProjectIdentityV1& identity);
// Writes {1, marked_at, the note of a Present file or none} over whatever was there.
Result<TelvoProjectIdentityV1, core::IoError> mark_imported_project(
    const std::filesystem::path& root, const std::string& marked_at);

struct ProjectNoteError {
  enum class Kind { NoIdentity, IdentityUnreadable, Write };
  Kind kind = Kind::NoIdentity;
  core::IoError io;  // Write only
};
// Replaces the note of a Present identity, keeping markedAt; none writes null.
Result<TelvoProjectIdentityV1, ProjectNoteError> set_project_note(
    const std::filesystem::path& root, const std::optional<std::string>& note);

// Requires ProjectSettings/ProjectVersion.txt to be a file ("not a Unity project", invalid
// input, nothing created); creates .telvo/bridge and .telvo/snapshots; writes the creation form.
Result<void, core::IoError> initialize_project_identity(const ProjectIdentityFile& project);

struct ProjectPathDigestError {
  enum class Kind { Unresolved, NotUnicode, InvalidDigest };
  Kind kind = Kind::Unresolved;
  std::string cause;  // the operating system's text, Unresolved only

  // "project path could not be resolved: {cause}", "project path is not valid Unicode",
  // "project identity digest is invalid".
  std::string to_string() const;
};

// "sha256:" + the lower-case hex SHA-256 of the canonical path text: links resolved, the path
// must exist, no trailing "/" (but "/" itself), letter case and "\" kept as they are.
Result<std::string, ProjectPathDigestError> project_path_digest(const std::filesystem::path& path);

}  // namespace telvo::project_manager
