#include "project_manager/project_markers.hpp"

#include <algorithm>

#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/utf8.hpp"
#include "project_manager/inspection_records.hpp"
#include "project_manager/project_files.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using namespace json::table;

namespace {

void warn(ProjectMarkers& m, std::string_view code, std::string detail) {
  m.diagnostics.push_back({std::string(code), orchestrator::DiagnosticSeverity::warning, std::move(detail)});
}

void read_editor_version(const fs::path& project, const std::string& where, ProjectMarkers& m) {
  auto text = core::read_file(project / "ProjectSettings" / "ProjectVersion.txt", kRecordFileLimit);
  if (!text) {
    if (text.error().is_not_found()) return;
    warn(m, inspection_codes::kProjectMarkersIncomplete,
         where + ": ProjectVersion.txt exists but cannot be read: " + text.error().to_string());
    return;
  }
  if (!core::is_valid_utf8(*text)) {
    warn(m, inspection_codes::kProjectMarkersIncomplete,
         where + ": ProjectVersion.txt exists but cannot be read: stream did not contain valid UTF-8");
    return;
  }
  const std::optional<std::string_view> found = editor_version_value(*text);
  if (!found || found->empty()) return;
  const std::string_view value = *found;
  auto classified = orchestrator::classify_editor_version_text(value);
  if (!classified) {
    warn(m, inspection_codes::kProjectVersionUnparseable,
         where + ": ProjectVersion.txt does not contain a complete version string: " +
             std::string(value));
    return;
  }
  m.unity_version = std::string(value);
  m.unity_classification = classified->classification;
}

}  // namespace

std::vector<ManifestPackage> read_manifest_package_field(const json::Object& manifest, std::string_view field,
                                                         const std::string& where,
                                                         std::vector<ManagerDiagnostic>& diagnostics) {
  const json::Value* value = manifest.find(field);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_object()) {
    diagnostics.push_back(
        {std::string(inspection_codes::kManifestSchemaUnexpected), orchestrator::DiagnosticSeverity::warning,
         where + ": manifest field " + std::string(field) + " is present but not an object; reported as empty"});
    return {};
  }
  std::vector<ManifestPackage> out;
  std::vector<std::string> skipped;
  for (const auto& member : value->as_object()) {
    const json::Value* version = &member.value;
    if (version->is_object()) version = version->as_object().find("version");
    if (version != nullptr && version->is_string()) {
      out.push_back({member.key, version->as_string()});
    } else {
      skipped.push_back(member.key);
    }
  }
  if (!skipped.empty()) {
    std::sort(skipped.begin(), skipped.end());
    std::string names;
    for (const std::string& name : skipped) names += (names.empty() ? "" : ", ") + name;
    diagnostics.push_back(
        {std::string(inspection_codes::kManifestSchemaUnexpected), orchestrator::DiagnosticSeverity::warning,
         where + ": manifest " + std::string(field) + " carries non-string version values; skipped: " + names});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ManifestPackage& a, const ManifestPackage& b) { return a.package_id < b.package_id; });
  return out;
}

ProjectMarkers read_project_markers(const fs::path& project) {
  ProjectMarkers m;
  const std::string where = path_text(project);
  const auto st = core::file_status(project);
  if (!st) {
    warn(m, inspection_codes::kProjectPathMissing, where + ": registered project path does not exist");
    return m;
  }
  if (st->type != core::EntryType::Directory) {
    warn(m, inspection_codes::kProjectMarkersIncomplete,
         where + ": registered project path is not a directory");
    return m;
  }
  m.path_present = true;
  read_editor_version(project, where, m);

  const fs::path manifest = project / "Packages" / "vpm-manifest.json";
  if (auto manifest_st = core::file_status(manifest); !manifest_st || manifest_st->type != core::EntryType::File) {
    return m;
  }
  m.manifest_present = true;
  const std::string manifest_text = path_text(manifest);
  auto text = core::read_file(manifest, kRecordFileLimit);
  if (!text) {
    warn(m, inspection_codes::kManifestUnreadable,
         manifest_text + ": " + text.error().to_string());
    return m;
  }
  auto top = json::parse_published_json(*text);
  if (!top) {
    warn(m, inspection_codes::kManifestSchemaUnexpected,
         manifest_text + ": manifest is not valid JSON: " + top.error().to_string());
  } else if (!top->is_object()) {
    warn(m, inspection_codes::kManifestSchemaUnexpected,
         manifest_text + ": manifest is valid JSON but not an object");
  } else {
    m.manifest_schema_ok = true;
    m.dependencies = read_manifest_package_field(top->as_object(), "dependencies", where, m.diagnostics);
    m.locked = read_manifest_package_field(top->as_object(), "locked", where, m.diagnostics);
    m.vrchat_sdks = collect_vrchat_sdks(m.locked, m.dependencies);
  }
  return m;
}

}  // namespace telvo::project_manager
