#include "orchestrator/environment/project_draft_export.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "orchestrator/unity_version.hpp"
#include "platform/process_info.hpp"

namespace telvo::orchestrator {

namespace {

namespace fs = std::filesystem;

// Project files are small; a larger one is treated as unreadable rather than read whole.
constexpr std::uint64_t kProjectFileLimit = 64ull << 20;

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = core::read_file(path, kProjectFileLimit);
  if (!bytes.has_value() || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

// The members of `object[key]` whose values are texts, by id.
std::map<std::string, std::string> text_members(const json::Value& object, std::string_view key) {
  std::map<std::string, std::string> out;
  const json::Value* member = object.get(key);
  if (member == nullptr || !member->is_object()) return out;
  for (const json::Member& entry : member->as_object()) {
    if (entry.value.is_string()) out[entry.key] = entry.value.as_string();
  }
  return out;
}

std::vector<DraftDependencyV01> read_dependencies(const fs::path& project) {
  std::vector<DraftDependencyV01> out;
  const fs::path manifest = project / "Packages" / "vpm-manifest.json";
  auto regular = core::regular_file_exists(manifest);
  if (!regular.has_value() || !*regular) return out;
  const auto text = read_text(manifest);
  if (!text) return out;
  auto value = json::parse_published_json(*text);
  if (!value.has_value() || !value->is_object()) return out;
  const auto locked = text_members(*value, "locked");
  for (auto& [id, constraint] : text_members(*value, "dependencies")) {
    DraftDependencyV01 dependency{id, constraint, std::nullopt};
    if (auto it = locked.find(id); it != locked.end()) dependency.locked_version = it->second;
    out.push_back(std::move(dependency));
  }
  return out;
}

std::optional<std::string> read_editor_version(const fs::path& project) {
  const auto text = read_text(project / "ProjectSettings" / "ProjectVersion.txt");
  if (!text) return std::nullopt;
  constexpr std::string_view kKey = "m_EditorVersion:";
  std::string_view rest = *text;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kKey)) {
      const std::string_view version = core::trim_unicode_white_space(line.substr(kKey.size()));
      if (version.empty() || !parse_unity_version(version)) return std::nullopt;
      return std::string(version);
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

DraftIdentityStatus read_identity_status(const fs::path& project) {
  auto bytes = core::read_file(project / ".telvo" / "project.json", kProjectFileLimit);
  if (!bytes.has_value()) {
    return bytes.error().is_not_found() ? DraftIdentityStatus::absent : DraftIdentityStatus::unreadable;
  }
  if (!core::is_valid_utf8(*bytes)) return DraftIdentityStatus::unreadable;
  auto value = json::parse_json_value_text(*bytes);
  if (!value.has_value() || !value->is_object()) return DraftIdentityStatus::unreadable;
  const json::Value* marked = value->get("markedAt");
  const json::Value* version = value->get("identityVersion");
  if (marked == nullptr || !marked->is_string() || version == nullptr || !version->is_unsigned() ||
      version->as_unsigned() > UINT32_MAX) {
    return DraftIdentityStatus::unreadable;
  }
  return version->as_unsigned() == 1 ? DraftIdentityStatus::present : DraftIdentityStatus::unreadable;
}

}  // namespace

std::optional<std::string> project_folder_name(std::string_view project_path) {
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  while (!project_path.empty() && is_separator(project_path.back())) project_path.remove_suffix(1);
  std::size_t start = project_path.size();
  while (start > 0 && !is_separator(project_path[start - 1])) --start;
  const std::string_view name = project_path.substr(start);
  if (name.empty() || name == ".." || (start == 0 && name.size() == 2 && name[1] == ':')) return std::nullopt;
  return std::string(name);
}

Result<ProjectDraftDocumentV01, core::AppErrorV1> UnityProjectDraftExporter::export_project_draft(
    std::string_view project_path) {
  const fs::path project = core::path_from_utf8(project_path);
  ProjectDraftDocumentV01 document;
  document.dependencies = read_dependencies(project);
  document.environment.unity_version_constraint = read_editor_version(project);
  document.missing = draft_missing_aspects(document.environment.unity_version_constraint.has_value());
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
  document.draft_id = format_draft_id(since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0, next_draft_counter(),
                                      static_cast<std::uint32_t>(platform::current_process_id()));
  document.exported_at = clock_->now_timestamp();
  document.origin.project_path = std::string(project_path);
  document.origin.project_name = project_folder_name(project_path);
  document.origin.telvo_identity_status = read_identity_status(project);
  return document;
}

}  // namespace telvo::orchestrator
