#include "project_manager/registered_projects.hpp"

#include <algorithm>
#include <map>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/utf16.hpp"
#include "project_manager/inspection_records.hpp"
#include "project_manager/project_files.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/project_lock.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using namespace json::table;

namespace {

using PathMap = std::map<std::string, std::vector<ProjectAssociation>>;

void register_project_path(PathMap& map, const std::string& path, ProjectAssociation association) {
  auto& set = map[path];
  if (std::find(set.begin(), set.end(), association) != set.end()) return;
  set.push_back(association);
  std::sort(set.begin(), set.end());
}

bool is_directory_following_links(const fs::path& path) {
  auto st = core::file_status(path);
  return st && st->type == core::EntryType::Directory;
}

// The immediate subfolders (following links) of `folder`; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_subfolders(const std::string& folder) {
  auto entries = core::list_directory(core::path_from_utf8(folder));
  if (!entries) return std::nullopt;
  std::vector<std::string> out;
  for (const core::DirectoryEntry& entry : *entries) {
    const fs::path full = core::path_from_utf8(folder) / entry.file_name;
    if (is_directory_following_links(full)) out.push_back(path_text(full));
  }
  return out;
}

// Windows separates components by '\' as well as '/' and names drives "C:".
constexpr bool kWindowsPaths = fs::path::preferred_separator == '\\';
constexpr std::string_view kSeparators = kWindowsPaths ? std::string_view("/\\") : std::string_view("/");

// The last component; the whole text when there is none (the root or a drive, a path ending in
// "..").
std::string project_name(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && kSeparators.find(p.back()) != std::string_view::npos) p.remove_suffix(1);
  const std::size_t cut = p.find_last_of(kSeparators);
  std::string_view last = cut == std::string_view::npos ? p : p.substr(cut + 1);
  const bool drive = kWindowsPaths && last.size() == 2 && last[1] == ':';
  if (last.empty() || last == ".." || kSeparators.find(last) != std::string_view::npos || drive) {
    return core::utf8_lossy(path);
  }
  return core::utf8_lossy(last);
}

TelvoIdentityFinding identity_finding(const fs::path& project) {
  auto identity = read_project_identity_file(project);
  TelvoIdentityFinding out;
  switch (identity.state) {
    case FileState::Absent:
      out.status = IdentityFileStatus::absent;
      break;
    case FileState::Unreadable:
      out.status = IdentityFileStatus::unreadable;
      break;
    case FileState::Present:
      out.status = IdentityFileStatus::present;
      out.marked_at = identity.record->marked_at;
      out.note = identity.record->note;
      break;
  }
  return out;
}

}  // namespace

fs::path chosen_settings_file(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (auto st = core::file_status(candidate); st && st->type == core::EntryType::File) return candidate;
  }
  return {};
}

MutationStatus read_mutation_status(const fs::path& project) {
  switch (read_pending_mutation_marker(project).state) {
    case FileState::Absent:
      return MutationStatus::none;
    case FileState::Present:
      return MutationStatus::leftover;
    case FileState::Unreadable:
      break;
  }
  return MutationStatus::unreadable;
}

std::vector<std::pair<std::string, std::vector<ProjectAssociation>>> collect_registered_paths(
    const std::vector<fs::path>& vcc_candidates, const std::vector<fs::path>& alcom_candidates,
    std::vector<ManagerDiagnostic>& diagnostics) {
  const VccCapability vcc = read_vcc_settings(vcc_candidates, diagnostics);
  const AlcomCapability alcom = read_alcom_settings(alcom_candidates, diagnostics);
  PathMap map;
  if (vcc.projects_source == "userProjects") {
    for (const std::string& path : vcc.user_projects) register_project_path(map, path, ProjectAssociation::vcc_registered);
  } else if (vcc.projects_source == "localProjectFolders") {
    for (const std::string& folder : vcc.local_project_folders) {
      auto listed = list_subfolders(folder);
      if (!listed) {
        diagnostics.push_back({std::string(inspection_codes::kProjectPathMissing),
                               orchestrator::DiagnosticSeverity::warning,
                               path_text(core::path_from_utf8(folder)) + ": registered project folder cannot be read"});
        continue;
      }
      for (const std::string& path : *listed) register_project_path(map, path, ProjectAssociation::vcc_registered);
    }
  }
  for (const std::string& path : alcom.user_projects) register_project_path(map, path, ProjectAssociation::alcom_registered);
  return {map.begin(), map.end()};
}

ProjectInspectionV01 inspect_project(const std::string& path, std::vector<ProjectAssociation> associations) {
  ProjectInspectionV01 out;
  out.path = path;
  out.name = project_name(path);
  out.associations = std::move(associations);
  out.telvo_identity.status = IdentityFileStatus::absent;
  ProjectMarkers markers = read_project_markers(core::path_from_utf8(path));
  out.path_present = markers.path_present;
  out.unity_version = std::move(markers.unity_version);
  out.unity_classification = markers.unity_classification;
  out.manifest_present = markers.manifest_present;
  out.manifest_schema_ok = markers.manifest_schema_ok;
  out.dependencies = std::move(markers.dependencies);
  out.locked = std::move(markers.locked);
  out.vrchat_sdks = std::move(markers.vrchat_sdks);
  out.diagnostics = std::move(markers.diagnostics);
  if (!out.path_present) return out;
  out.mutation_status = read_mutation_status(core::path_from_utf8(path));
  out.telvo_identity = identity_finding(core::path_from_utf8(path));
  return out;
}

ProjectInspectionSnapshotV01 inspect_registered_projects(const std::vector<fs::path>& vcc_candidates,
                                                         const std::vector<fs::path>& alcom_candidates,
                                                         const core::Clock& clock) {
  ProjectInspectionSnapshotV01 snapshot;
  for (auto& [path, associations] : collect_registered_paths(vcc_candidates, alcom_candidates, snapshot.diagnostics)) {
    snapshot.projects.push_back(inspect_project(path, std::move(associations)));
  }
  snapshot.captured_at = clock.now_timestamp();
  return snapshot;
}

}  // namespace telvo::project_manager
