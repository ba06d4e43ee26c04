#include "project_manager/environment_managers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "project_manager/inspection_records.hpp"
#include "project_manager/project_files.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using namespace json::table;


namespace {

void warn(std::vector<ManagerDiagnostic>& diagnostics, std::string_view code, std::string detail) {
  diagnostics.push_back({std::string(code), orchestrator::DiagnosticSeverity::warning, std::move(detail)});
}

bool stat_is(const fs::path& path, core::EntryType type) {
  auto status = core::file_status(path);
  return status && status->type == type;
}

struct FoundEditor {
  EditorFinding finding;
  orchestrator::UnityVersion version;
};

void list_editor_root(const fs::path& root, std::vector<FoundEditor>& found,
                      std::vector<ManagerDiagnostic>& diagnostics) {
  auto entries = core::list_directory(root);
  if (!entries) {
    if (entries.error().os_code != ENOENT) {
      diagnostics.push_back({std::string(inspection_codes::kEditorRootReadFailed),
                             orchestrator::DiagnosticSeverity::error,
                             path_text(root) + ": " + entries.error().to_string()});
    }
    return;
  }
  for (const core::DirectoryEntry& entry : *entries) {
    const std::string& name = entry.name;
    const fs::path full = root / entry.file_name;
    if (!stat_is(full, core::EntryType::Directory) || !stat_is(full / "Editor", core::EntryType::Directory)) continue;
    auto version = orchestrator::parse_unity_version(name);
    if (!version) {
      warn(diagnostics, inspection_codes::kEditorEntryUnparseable,
           path_text(full) + ": editor directory name is not a complete version string");
      continue;
    }
    const auto classified = orchestrator::classify_editor_version(*version);
    found.push_back({{name, classified.classification, classified.china_distribution, classified.code, path_text(full)},
                     *version});
  }
}

// The version of a project that has both markers, or why it is not listed.
struct MarkerReading {
  bool listed = false;
  std::optional<orchestrator::EditorClassification> classification;
  std::string version_text;  // the trimmed remainder of the first m_EditorVersion: line
};

MarkerReading read_environment_project(const std::string& path, std::vector<ManagerDiagnostic>& diagnostics) {
  MarkerReading out;
  const auto st = core::file_status(core::path_from_utf8(path));
  if (!st) {
    warn(diagnostics, inspection_codes::kProjectPathMissing,
         path_text(core::path_from_utf8(path)) + ": registered project path does not exist");
    return out;
  }
  if (st->type != core::EntryType::Directory) {
    warn(diagnostics, inspection_codes::kProjectMarkersIncomplete,
         path_text(core::path_from_utf8(path)) + ": registered project path is not a directory");
    return out;
  }
  const fs::path version_file = core::path_from_utf8(path) / "ProjectSettings" / "ProjectVersion.txt";
  std::optional<std::string> text;
  if (stat_is(core::path_from_utf8(path) / "Packages" / "vpm-manifest.json", core::EntryType::File) &&
      stat_is(version_file, core::EntryType::File)) {
    if (auto read = core::read_file(version_file, kRecordFileLimit); read && core::is_valid_utf8(*read)) {
      text = std::move(read).value();
    }
  }
  if (!text) {
    warn(diagnostics, inspection_codes::kProjectMarkersIncomplete,
         path_text(core::path_from_utf8(path)) + ": missing vpm-manifest.json or a parseable ProjectVersion.txt");
    return out;
  }
  out.listed = true;
  if (auto value = editor_version_value(*text)) {
    out.version_text = std::string(*value);
    if (!out.version_text.empty()) out.classification = orchestrator::classify_editor_version_text(out.version_text);
  }
  return out;
}

void register_environment_project(std::map<std::string, ProjectFinding>& map, const std::string& path,
                                  ProjectAssociation association, std::vector<ManagerDiagnostic>& diagnostics) {
  MarkerReading reading = read_environment_project(path, diagnostics);
  if (!reading.listed) return;
  ProjectFinding& finding = map[path];
  finding.path = path;
  if (std::find(finding.associations.begin(), finding.associations.end(), association) == finding.associations.end()) {
    finding.associations.push_back(association);
    std::sort(finding.associations.begin(), finding.associations.end());
  }
  if (finding.unity_version) return;
  if (reading.classification) {
    finding.unity_version = reading.version_text;
    finding.unity_classification = reading.classification->classification;
  } else {
    warn(diagnostics, inspection_codes::kProjectVersionUnparseable,
         path_text(core::path_from_utf8(path)) + ": ProjectVersion.txt does not contain a complete version string: " + reading.version_text);
  }
}

// The immediate subfolders of a local project folder, following links.
bool list_local_folder(const std::string& folder, std::vector<std::string>& out, std::string& error) {
  auto entries = core::list_directory(core::path_from_utf8(folder));
  if (!entries) {
    error = entries.error().to_string();
    return false;
  }
  for (const core::DirectoryEntry& entry : *entries) {
    const fs::path full = core::path_from_utf8(folder) / entry.file_name;
    if (stat_is(full, core::EntryType::Directory)) out.push_back(path_text(full));
  }
  return true;
}

}  // namespace

EnvironmentManagersSnapshotV01 inspect_environment_managers(const std::vector<fs::path>& vcc_candidates,
                                                            const std::vector<fs::path>& alcom_candidates,
                                                            const std::vector<fs::path>& editor_roots,
                                                            const core::Clock& clock) {
  EnvironmentManagersSnapshotV01 snapshot;
  std::vector<FoundEditor> found;
  for (const fs::path& root : editor_roots) list_editor_root(root, found, snapshot.diagnostics);
  std::stable_sort(found.begin(), found.end(), [](const FoundEditor& a, const FoundEditor& b) {
    return std::tie(a.finding.classification, a.version.major, a.version.minor, a.version.patch, a.version.build) <
           std::tie(b.finding.classification, b.version.major, b.version.minor, b.version.patch, b.version.build);
  });
  for (FoundEditor& editor : found) snapshot.editors.push_back(std::move(editor.finding));

  snapshot.vcc = read_vcc_settings(vcc_candidates, snapshot.diagnostics);
  snapshot.alcom = read_alcom_settings(alcom_candidates, snapshot.diagnostics);

  std::map<std::string, ProjectFinding> map;
  if (snapshot.vcc.projects_source == "userProjects") {
    for (const std::string& path : snapshot.vcc.user_projects) {
      register_environment_project(map, path, ProjectAssociation::vcc_registered, snapshot.diagnostics);
    }
  } else if (snapshot.vcc.projects_source == "localProjectFolders") {
    for (const std::string& folder : snapshot.vcc.local_project_folders) {
      std::vector<std::string> entries;
      std::string error;
      if (!list_local_folder(folder, entries, error)) {
        warn(snapshot.diagnostics, inspection_codes::kProjectPathMissing, path_text(core::path_from_utf8(folder)) + ": " + error);
        continue;
      }
      for (const std::string& path : entries) {
        register_environment_project(map, path, ProjectAssociation::vcc_registered, snapshot.diagnostics);
      }
    }
  }
  for (const std::string& path : snapshot.alcom.user_projects) {
    register_environment_project(map, path, ProjectAssociation::alcom_registered, snapshot.diagnostics);
  }
  for (auto& [path, finding] : map) snapshot.projects.push_back(std::move(finding));
  for (const fs::path& root : editor_roots) snapshot.editor_roots.push_back(path_text(root));
  snapshot.captured_at = clock.now_timestamp();
  return snapshot;
}

}  // namespace telvo::project_manager
