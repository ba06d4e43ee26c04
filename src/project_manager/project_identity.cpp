#include "project_manager/project_identity.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "project_manager/project_files.hpp"

namespace telvo::project_manager {

TELVO_JSON_RECORD(TelvoProjectIdentityV1, "TelvoProjectIdentityV1", skip_unknown,
    field<&R::identity_version>("identityVersion"),
    field<&R::marked_at>("markedAt"),
    field<&R::note>("note").defaulted())

TELVO_JSON_RECORD(ProjectIdentityFile, "ProjectIdentityFile", skip_unknown,
    field<&R::id>("id"),
    field<&R::root>("root"))

namespace fs = std::filesystem;
using core::IoErrc;
using core::IoError;

namespace {

Result<void, IoError> replace_identity_text(const fs::path& root, std::string_view text) {
  TELVO_TRY_VOID(core::ensure_directories_flushed(root / ".telvo"));
  return core::write_file_atomic(project_identity_path(root), text);
}

}  // namespace

fs::path project_identity_path(const fs::path& root) { return root / ".telvo" / "project.json"; }

ProjectFileState<TelvoProjectIdentityV1> read_project_identity_file(const fs::path& root) {
  using State = ProjectFileState<TelvoProjectIdentityV1>;
  auto text = core::read_file(project_identity_path(root), kRecordFileLimit);
  if (!text) return text.error().is_not_found() ? State::absent() : State::unreadable();
  auto record = json::from_slice<TelvoProjectIdentityV1>(std::string_view(*text));
  if (!record || record->identity_version != 1) return State::unreadable();
  return State::present(std::move(record).value());
}

Result<void, IoError> write_project_identity_file(const fs::path& root,
                                                  const TelvoProjectIdentityV1& identity) {
  TELVO_TRY(std::string text, record_file_text(json::to_value(identity)));
  return replace_identity_text(root, text);
}

Result<TelvoProjectIdentityV1, IoError> mark_imported_project(const fs::path& root,
                                                             const std::string& marked_at) {
  auto current = read_project_identity_file(root);
  TelvoProjectIdentityV1 identity{1, marked_at, std::nullopt};
  if (current.state == FileState::Present) identity.note = current.record->note;
  TELVO_TRY_VOID(write_project_identity_file(root, identity));
  return identity;
}

Result<TelvoProjectIdentityV1, ProjectNoteError> set_project_note(
    const fs::path& root, const std::optional<std::string>& note) {
  auto current = read_project_identity_file(root);
  if (current.state == FileState::Absent) {
    return unexpected(ProjectNoteError{ProjectNoteError::Kind::NoIdentity, {}});
  }
  if (current.state == FileState::Unreadable) {
    return unexpected(ProjectNoteError{ProjectNoteError::Kind::IdentityUnreadable, {}});
  }
  TelvoProjectIdentityV1 identity{1, current.record->marked_at, note};
  auto written = write_project_identity_file(root, identity);
  if (!written) {
    return unexpected(ProjectNoteError{ProjectNoteError::Kind::Write, std::move(written).error()});
  }
  return identity;
}

Result<void, IoError> initialize_project_identity(const ProjectIdentityFile& project) {
  const fs::path version = project.root / "ProjectSettings" / "ProjectVersion.txt";
  if (auto st = core::file_status(version); !st || st->type == core::EntryType::Directory) {
    return unexpected(IoError::of(IoErrc::InvalidInput, "not a Unity project"));
  }
  TELVO_TRY_VOID(core::ensure_directories_flushed(project.root / ".telvo" / "bridge"));
  TELVO_TRY_VOID(core::ensure_directories_flushed(project.root / ".telvo" / "snapshots"));
  TELVO_TRY(std::string text, record_file_text(json::to_value(project)));
  return replace_identity_text(project.root, text);
}

std::string ProjectPathDigestError::to_string() const {
  switch (kind) {
    case Kind::Unresolved:
      return "project path could not be resolved: " + cause;
    case Kind::NotUnicode:
      return "project path is not valid Unicode";
    case Kind::InvalidDigest:
      break;
  }
  return "project identity digest is invalid";
}

Result<std::string, ProjectPathDigestError> project_path_digest(const fs::path& path) {
  // The final path: one folder has one digest however its path was spelt.
  const auto resolved = core::canonical_path(path);
  if (!resolved) {
    return unexpected(ProjectPathDigestError{ProjectPathDigestError::Kind::Unresolved, resolved.error().to_string()});
  }
  std::optional<std::string> text = core::path_utf8(*resolved);
  if (!text) {
    return unexpected(ProjectPathDigestError{ProjectPathDigestError::Kind::NotUnicode, {}});
  }
  // Windows: without the verbatim prefix, '\' separators, no trailing one past a drive root.
  if constexpr (fs::path::preferred_separator == '\\') {
    return core::sha256_content_hash(orchestrator::normalize_windows_path_text(*text));
  }
  while (text->size() > 1 && text->back() == '/') text->pop_back();
  return core::sha256_content_hash(*text);
}

}  // namespace telvo::project_manager
