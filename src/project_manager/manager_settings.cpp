#include "project_manager/manager_settings.hpp"

#include <algorithm>

#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "project_manager/inspection_records.hpp"
#include "project_manager/project_files.hpp"

namespace telvo::project_manager {

using orchestrator::DiagnosticSeverity;

TELVO_JSON_ENUM(ManagerPresence, "found", "not_found", "read_failed")

TELVO_JSON_RECORD(ManagerDiagnostic, "ManagerDiagnostic", refuse_unknown,
                  field<&R::code>("code"),
                  field<&R::severity>("severity"),
                  field<&R::detail>("detail"))

TELVO_JSON_RECORD(VccCapability, "VccCapability", refuse_unknown,
                  field<&R::presence>("presence"),
                  field<&R::settings_path>("settingsPath"),
                  field<&R::projects_source>("projectsSource"),
                  field<&R::user_projects>("userProjects"),
                  field<&R::local_project_folders>("localProjectFolders"),
                  field<&R::error_code>("errorCode"))

TELVO_JSON_RECORD(AlcomCapability, "AlcomCapability", refuse_unknown,
                  field<&R::presence>("presence"),
                  field<&R::settings_path>("settingsPath"),
                  field<&R::top_level_keys>("topLevelKeys"),
                  field<&R::user_projects>("userProjects"),
                  field<&R::error_code>("errorCode"))

namespace fs = std::filesystem;
using namespace json::table;

std::vector<fs::path> alcom_settings_path(const platform::EnvLookup& env) {
  auto absolute = [&](platform::EnvName name) -> std::optional<fs::path> {
    auto value = env(name);
    if (value && platform::is_absolute_path(*value)) return core::path_from_utf8(*value);
    return std::nullopt;
  };
  std::optional<fs::path> base = absolute("APPDATA");
  if (!base) base = absolute("XDG_CONFIG_HOME");
  if (!base) {
    if (auto home = absolute("HOME")) base = *home / ".config";
  }
  if (!base) return {};
  return {*base / "alcom" / "setting.json"};
}

namespace {

std::optional<fs::path> choose_settings_file(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (auto st = core::file_status(candidate); st && st->type == core::EntryType::File) return candidate;
  }
  return std::nullopt;
}

// The file as UTF-8 text, or the text of why not.
std::optional<std::string> read_utf8(const fs::path& path, std::string& error) {
  auto text = core::read_file(path, kRecordFileLimit);
  if (!text) {
    error = text.error().to_string();
    return std::nullopt;
  }
  if (!core::is_valid_utf8(*text)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return std::move(text).value();
}

// The first candidate that is a regular file, read as UTF-8 text for `out`, whose settings path it
// sets. A file that does not read is reported with the `read_failed` code (a diagnostic, the
// presence read_failed and the error code). The text; none when no candidate is a file or the file
// does not read.
template <typename Capability>
std::optional<std::string> read_settings_text(const std::vector<fs::path>& candidates, std::string_view read_failed,
                                              Capability& out, std::vector<ManagerDiagnostic>& diagnostics) {
  auto chosen = choose_settings_file(candidates);
  if (!chosen) return std::nullopt;
  const std::string path = path_text(*chosen);
  out.settings_path = path;
  std::string error;
  auto text = read_utf8(*chosen, error);
  if (!text) {
    diagnostics.push_back({std::string(read_failed), DiagnosticSeverity::error, path + ": " + error});
    out.presence = ManagerPresence::read_failed;
    out.error_code = std::string(read_failed);
  }
  return text;
}

std::vector<std::string> sorted_keys(const json::Value& top) {
  std::vector<std::string> keys;
  if (top.is_object()) {
    for (const auto& member : top.as_object()) keys.push_back(member.key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::vector<std::string> read_settings_string_list(const json::Value& top, const char* key,
                                                   const std::string& path,
                                                   std::vector<ManagerDiagnostic>& diagnostics) {
  const json::Value* value = top.is_object() ? top.as_object().find(key) : nullptr;
  if (value == nullptr) return {};
  if (!value->is_array()) {
    diagnostics.push_back({std::string(inspection_codes::kVccSettingsSchemaUnexpected), DiagnosticSeverity::warning,
                           path + ": expected a JSON string array"});
    return {};
  }
  std::vector<std::string> out;
  std::size_t skipped = 0;
  for (const json::Value& item : value->as_array()) {
    if (item.is_string()) {
      out.push_back(item.as_string());
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) {
    diagnostics.push_back({std::string(inspection_codes::kVccSettingsSchemaUnexpected), DiagnosticSeverity::warning,
                           path + ": " + key + " carries " + std::to_string(skipped) +
                               " non-string entries; they were skipped and their projects are "
                               "not discoverable"});
  }
  return out;
}

}  // namespace

VccCapability read_vcc_settings(const std::vector<fs::path>& candidates,
                                std::vector<ManagerDiagnostic>& diagnostics) {
  VccCapability out;
  const auto text = read_settings_text(candidates, inspection_codes::kVccSettingsReadFailed, out, diagnostics);
  if (!text) return out;
  const std::string path = *out.settings_path;
  auto top = json::parse_published_json(*text);
  if (!top) {
    diagnostics.push_back({std::string(inspection_codes::kVccSettingsSchemaUnexpected), DiagnosticSeverity::error,
                           path + ": settings.json is not valid JSON: " + top.error().to_string()});
    out.presence = ManagerPresence::read_failed;
    out.error_code = inspection_codes::kVccSettingsSchemaUnexpected;
    return out;
  }
  auto users = read_settings_string_list(*top, "userProjects", path, diagnostics);
  auto folders = read_settings_string_list(*top, "localProjectFolders", path, diagnostics);
  out.presence = ManagerPresence::found;
  const bool has_users = top->is_object() && top->as_object().contains("userProjects");
  const bool has_folders = top->is_object() && top->as_object().contains("localProjectFolders");
  if (has_users || has_folders) {
    out.projects_source = has_users ? "userProjects" : "localProjectFolders";
    out.user_projects = std::move(users);
    out.local_project_folders = std::move(folders);
    return out;
  }
  diagnostics.push_back(
      {std::string(inspection_codes::kVccSettingsSchemaUnexpected), DiagnosticSeverity::warning,
       path + ": neither userProjects nor localProjectFolders present; keys: " + joined(sorted_keys(*top))});
  out.error_code = inspection_codes::kVccSettingsSchemaUnexpected;
  return out;
}

AlcomCapability read_alcom_settings(const std::vector<fs::path>& candidates,
                                    std::vector<ManagerDiagnostic>& diagnostics) {
  AlcomCapability out;
  const auto text = read_settings_text(candidates, inspection_codes::kManagerSettingsReadFailed, out, diagnostics);
  if (!text) return out;
  const std::string path = *out.settings_path;
  out.presence = ManagerPresence::found;
  auto top = json::parse_published_json(*text);
  if (!top) {
    diagnostics.push_back({std::string(inspection_codes::kManagerSettingsReadFailed), DiagnosticSeverity::warning,
                           path + ": settings file is not valid JSON"});
    return out;
  }
  out.top_level_keys = sorted_keys(*top);
  out.user_projects = read_settings_string_list(*top, "userProjects", path, diagnostics);
  if (!top->is_object() || !top->as_object().contains("userProjects")) {
    diagnostics.push_back({std::string(inspection_codes::kAlcomProjectsNotRecognized), DiagnosticSeverity::warning,
                           path + ": no userProjects field recognized; keys: " + joined(out.top_level_keys)});
  }
  return out;
}

}  // namespace telvo::project_manager
