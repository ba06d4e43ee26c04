#include "project_manager/snapshots.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "project_manager/project_files.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/tree_fingerprint.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using core::IoErrc;
using core::IoError;
using orchestrator::SnapshotManifestEntry;
using orchestrator::SnapshotManifestV1;

namespace {

constexpr std::uint64_t kManifestLimit = std::uint64_t{1} << 30;

IoError invalid_input(std::string message) {
  return IoError::of(IoErrc::InvalidInput, std::move(message));
}
IoError invalid_data(std::string message) {
  return IoError::of(IoErrc::InvalidData, std::move(message));
}

struct Listed {
  std::string name;
  core::EntryType type;  // the entry's own type (a link is a link)
  fs::path file_name;    // the name as the file system holds it (core::DirectoryEntry)
};

Result<std::vector<Listed>, IoError> list_typed(const fs::path& folder) {
  TELVO_TRY(std::vector<core::DirectoryEntry> entries, core::list_directory(folder));
  std::vector<Listed> out;
  out.reserve(entries.size());
  for (core::DirectoryEntry& e : entries) {
    if (!e.type) {
      TELVO_TRY(const core::FileStatus st, core::link_status(folder / e.file_name));
      e.type = st.type;
    }
    out.push_back({std::move(e.name), *e.type, std::move(e.file_name)});
  }
  return out;
}

Result<void, IoError> copy_one_file(const fs::path& source, const fs::path& target) {
  TELVO_TRY_VOID(core::ensure_directories(target.parent_path()));
  TELVO_TRY_VOID(copy_file_preserving(source, target));
  return {};
}

// A scope or entry path split into its names; empty and "." components dropped.
std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    if (!part.empty() && part != ".") out.push_back(part);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
  }
  return out;
}

// A stored entry path: relative, and no empty, "." or ".." component.
bool entry_path_ok(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  while (true) {
    const std::size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return false;
    }
    if (cut == std::string_view::npos) return true;
    path = path.substr(cut + 1);
  }
}

// A listed file of a snapshot: a regular file of the listed size, reached through folders that are
// not links. Folders found sound are remembered, so a file below them costs one look.
class SnapshotFileCheck {
 public:
  explicit SnapshotFileCheck(const fs::path& directory) : directory_(directory) {}

  // `entry.path` has passed entry_path_ok.
  bool matches(const SnapshotManifestEntry& entry) {
    const std::string_view path = entry.path;
    std::size_t cut = path.find('/');
    while (cut != std::string_view::npos) {
      if (!sound_folders_.contains(path.substr(0, cut))) {
        const auto st = core::link_status(directory_ / core::path_from_utf8(path.substr(0, cut)));
        if (!st || st->type != core::EntryType::Directory) return false;
        sound_folders_.emplace(path.substr(0, cut));
      }
      cut = path.find('/', cut + 1);
    }
    const auto st = core::link_status(directory_ / core::path_from_utf8(entry.path));
    return st && st->type != core::EntryType::Directory && st->type != core::EntryType::Symlink &&
           st->size == entry.size;
  }

 private:
  fs::path directory_;
  std::set<std::string, std::less<>> sound_folders_;
};

Result<std::string, IoError> identity_of(const fs::path& root) {
  auto digest = project_path_digest(root);
  if (!digest) return unexpected(invalid_input(digest.error().to_string()));
  return std::move(digest).value();
}

}  // namespace

Result<void, IoError> validate_identifier(std::string_view text) {
  if (text.empty()) return unexpected(invalid_input("invalid identifier"));
  for (const char c : text) {
    const bool ok = core::is_id_char(c);
    if (!ok) return unexpected(invalid_input("invalid identifier"));
  }
  return {};
}

Result<void, IoError> copy_directory_tree(const fs::path& source, const fs::path& target) {
  TELVO_TRY_VOID(core::ensure_directories(target));
  TELVO_TRY(auto entries, list_typed(source));
  for (const Listed& e : entries) {
    if (e.type == core::EntryType::Directory) {
      TELVO_TRY_VOID(copy_directory_tree(source / e.file_name, target / e.file_name));
    } else if (e.type == core::EntryType::File) {
      TELVO_TRY_VOID(copy_file_preserving(source / e.file_name, target / e.file_name));
    }
    // Links are never copied; FIFOs, sockets and devices neither.
  }
  return {};
}

Result<void, IoError> flush_project_areas(const fs::path& root, const std::vector<std::string>& scopes) {
  std::set<fs::path> folders;
  std::vector<fs::path> trees;
  for (const std::string& scope : scopes) {
    const fs::path area = root / core::path_from_utf8(scope);
    TELVO_TRY(const std::optional<core::FileStatus> there, core::link_status_if_present(area));
    folders.insert(area.parent_path());
    if (!there) continue;
    if (there->type == core::EntryType::Directory) {
      trees.push_back(area);
    } else if (there->type == core::EntryType::File) {
      TELVO_TRY_VOID(core::sync_file(area));
    }
  }
  // One flush of a file system serves every area on it.
  TELVO_TRY_VOID(core::sync_file_systems(trees));
  // The folders that hold the areas: what was renamed, made or removed there.
  for (const fs::path& folder : folders) {
    TELVO_TRY(const std::optional<core::FileStatus> there, core::link_status_if_present(folder));
    if (there && there->type == core::EntryType::Directory) TELVO_TRY_VOID(core::sync_directory(folder));
  }
  return {};
}

Result<void, IoError> list_snapshot_entries(const fs::path& snapshot_directory,
                                            const fs::path& directory,
                                            std::vector<SnapshotManifestEntry>& entries) {
  TELVO_TRY(auto listed, list_typed(directory));
  for (const Listed& e : listed) {
    const fs::path full = directory / e.file_name;
    if (e.type == core::EntryType::Symlink) continue;
    if (e.type == core::EntryType::Directory) {
      TELVO_TRY_VOID(list_snapshot_entries(snapshot_directory, full, entries));
      continue;
    }
    if (e.name == "manifest.json") continue;
    const fs::path::string_type& text = full.native();
    const fs::path::string_type& base = snapshot_directory.native();
    if (text.size() <= base.size() || text.compare(0, base.size(), base) != 0) {
      return unexpected(invalid_input("path outside snapshot"));
    }
    std::size_t cut = base.size();
    while (cut < text.size() && (text[cut] == '/' || text[cut] == fs::path::preferred_separator)) ++cut;
    TELVO_TRY(const core::FileStatus st, core::file_status(full));
    // UTF-8 text (U+FFFD for what is not Unicode) with '/' between components on every system.
    std::string relative = core::path_utf8_lossy(fs::path(text.substr(cut)));
    if constexpr (fs::path::preferred_separator == '\\') std::replace(relative.begin(), relative.end(), '\\', '/');
    entries.push_back({std::move(relative), st.size});
  }
  return {};
}

Result<void, IoError> write_snapshot_manifest(const fs::path& path,
                                              const SnapshotManifestV1& manifest) {
  auto value = json::to_value(manifest);
  if (!value) return unexpected(invalid_data(value.error().message));
  return write_whole_file(path, json::to_pretty_string(*value));
}

Result<ProjectSnapshot, IoError> create_project_snapshot(const ProjectContext& project,
                                                         const std::string& snapshot_id,
                                                         const std::vector<std::string>& scopes) {
  TELVO_TRY_VOID(validate_identifier(snapshot_id));
  if (scopes.empty()) return unexpected(invalid_input("snapshot needs at least one scope"));
  for (const std::string& scope : scopes) TELVO_TRY_VOID(validate_snapshot_scope(scope));
  const fs::path directory = project.root / ".telvo" / "snapshots" / core::path_from_utf8(snapshot_id);
  if (core::link_status(directory)) {
    return unexpected(IoError::of(IoErrc::AlreadyExists, "snapshot already exists"));
  }

  auto built = [&]() -> Result<ProjectSnapshot, IoError> {
    TELVO_TRY_VOID(core::ensure_directories_flushed(directory));
    SnapshotManifestV1 manifest;
    manifest.snapshot_id = snapshot_id;
    for (const std::string& scope : scopes) {
      manifest.scopes.push_back(scope);
      const fs::path source = project.root / core::path_from_utf8(scope);
      const auto sst = core::file_status(source);
      if (!sst) continue;
      if (sst->type == core::EntryType::Directory) {
        TELVO_TRY_VOID(copy_directory_tree(source, directory / core::path_from_utf8(scope)));
      } else if (sst->type == core::EntryType::File) {
        TELVO_TRY_VOID(copy_one_file(source, directory / core::path_from_utf8(scope)));
      }
    }
    TELVO_TRY_VOID(list_snapshot_entries(directory, directory, manifest.entries));
    // The listing walked real folders only, so one look that does not follow a link tells all:
    // a link, a folder or another size fails.
    for (const SnapshotManifestEntry& entry : manifest.entries) {
      const auto lst = core::link_status(directory / core::path_from_utf8(entry.path));
      if (!lst) return unexpected(IoError::with_kind_of(lst.error(), "snapshot verification failed"));
      if (lst->type == core::EntryType::Directory || lst->type == core::EntryType::Symlink || lst->size != entry.size) {
        return unexpected(invalid_data("snapshot verification failed"));
      }
    }
    TELVO_TRY(manifest.project_identity, identity_of(project.root));
    manifest.verified = true;
    TELVO_TRY_VOID(write_snapshot_manifest(directory / "manifest.json", manifest));
    // The copies and the manifest are on the disk before the change the snapshot guards.
    TELVO_TRY_VOID(core::sync_file_system(directory));
    return ProjectSnapshot{snapshot_id, directory, manifest.scopes, manifest.entries};
  }();
  if (!built) (void)core::remove_tree_no_follow(directory);
  return built;
}

Result<void, IoError> restore_project_snapshot(const ProjectContext& project,
                                               const std::string& snapshot_id,
                                               const fs::path& directory) {
  // 1-2. The directory is <root>/.telvo/snapshots/<snapshot_id>.
  fs::path::string_type dir_text = directory.native();
  while (dir_text.size() > 1 && (dir_text.back() == '/' || dir_text.back() == fs::path::preferred_separator)) {
    dir_text.pop_back();
  }
  const fs::path dir(dir_text);
  const fs::path snapshots = project.root / ".telvo" / "snapshots";
  const auto is_folder = [](const fs::path& path) {
    auto st = core::file_status(path);
    return st && st->type == core::EntryType::Directory;
  };
  if (!dir.has_parent_path() ||
      !orchestrator::paths_equal_by_components(dir.parent_path(), snapshots) || !is_folder(dir)) {
    return unexpected(invalid_input("snapshot is outside this project"));
  }
  if (snapshot_id.empty() || core::path_utf8(dir.filename()) != snapshot_id) {
    return unexpected(invalid_input("snapshot id does not match its directory"));
  }

  // 3-9. The manifest.
  // A manifest lists every file of the scopes (about 80 bytes each): allow very large projects.
  auto text = core::read_file(dir / "manifest.json", kManifestLimit);
  if (!text) return unexpected(IoError::with_kind_of(text.error(), "snapshot manifest is missing"));
  auto parsed = orchestrator::parse_snapshot_manifest_json(*text);
  if (!parsed) return unexpected(invalid_data(parsed.error().to_string()));
  const SnapshotManifestV1& manifest = *parsed;
  if (manifest.schema_version != 2) return unexpected(invalid_data("unknown snapshot manifest version"));
  if (!manifest.verified) return unexpected(invalid_data("snapshot was never verified"));
  TELVO_TRY(std::string identity, identity_of(project.root));
  if (identity != manifest.project_identity) {
    return unexpected(invalid_data("snapshot belongs to another project"));
  }
  if (manifest.snapshot_id != snapshot_id) {
    return unexpected(invalid_data("snapshot manifest belongs to another snapshot"));
  }
  if (manifest.scopes.empty()) return unexpected(invalid_data("snapshot manifest has no scopes"));

  // 10. Scopes by the scope rule; entry paths by component, so "a..b" stays restorable.
  for (const std::string& scope : manifest.scopes) TELVO_TRY_VOID(validate_snapshot_scope(scope));
  for (const SnapshotManifestEntry& entry : manifest.entries) {
    if (!entry_path_ok(entry.path)) return unexpected(invalid_input("invalid snapshot scope"));
  }

  // 11. Every listed file is there with its size, no link on its way.
  {
    SnapshotFileCheck check(dir);
    for (const SnapshotManifestEntry& entry : manifest.entries) {
      if (!check.matches(entry)) return unexpected(invalid_data("snapshot does not match its manifest"));
    }
  }

  // 12, checked before anything moves: no quarantine in the way, and no scope whose quarantine
  // would land in or on another's (a scope listed twice, or one inside another).
  const fs::path recovery = project.root / ".telvo" / "recovery" / core::path_from_utf8(snapshot_id);
  std::vector<std::vector<std::string_view>> moving;
  for (const std::string& scope : manifest.scopes) {
    if (!core::file_status(project.root / core::path_from_utf8(scope))) continue;
    if (core::file_status(recovery / core::path_from_utf8(scope))) {
      return unexpected(IoError::of(IoErrc::AlreadyExists, "recovery quarantine exists"));
    }
    moving.push_back(names_of(scope));
  }
  for (std::size_t i = 0; i < moving.size(); ++i) {
    for (std::size_t j = 0; j < moving.size(); ++j) {
      const auto& a = moving[i];
      const auto& b = moving[j];
      if (i != j && a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin())) {
        return unexpected(IoError::of(IoErrc::AlreadyExists, "recovery quarantine exists"));
      }
    }
  }

  auto restored = [&]() -> Result<void, IoError> {
    for (const std::string& scope : manifest.scopes) {
      const fs::path target = project.root / core::path_from_utf8(scope);
      if (core::file_status(target)) {
        const fs::path quarantine = recovery / core::path_from_utf8(scope);
        TELVO_TRY_VOID(core::ensure_directories_flushed(quarantine.parent_path()));
        TELVO_TRY_VOID(core::rename_path(target, quarantine));
      }
      const fs::path source = dir / core::path_from_utf8(scope);
      const auto st = core::file_status(source);
      if (!st) continue;
      if (st->type == core::EntryType::Directory) {
        TELVO_TRY_VOID(copy_directory_tree(source, target));
      } else if (st->type == core::EntryType::File) {
        TELVO_TRY_VOID(copy_one_file(source, target));
      }
    }
    return {};
  }();
  // What the restore put back and what it moved aside are on the disk before anyone is told: the
  // copies, the folders that hold them and the quarantine. After a failure what was moved aside
  // is flushed all the same, so that the quarantine the error leads to is there.
  // The quarantine needs its names only: what was moved there is the project's own content.
  auto flushed = flush_project_areas(project.root, manifest.scopes);
  std::set<fs::path> quarantine_folders;
  for (const std::string& scope : manifest.scopes) {
    quarantine_folders.insert((recovery / core::path_from_utf8(scope)).parent_path());
  }
  for (const fs::path& folder : quarantine_folders) {
    if (!core::path_exists(folder)) continue;
    if (auto synced = core::sync_directory(folder); flushed && !synced) flushed = std::move(synced);
  }
  if (!restored) return restored;
  return flushed;
}

}  // namespace telvo::project_manager
