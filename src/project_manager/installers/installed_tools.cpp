#include "project_manager/installers/installed_tools.hpp"

#include <array>
#include <cerrno>

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "platform/registry_source.hpp"
#include "platform/windows_executable.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using platform::RegistryHive;

namespace {

struct UninstallEntry {
  std::string_view tool;
  RegistryHive hive;
  std::string_view key;
};

constexpr std::array<UninstallEntry, 6> kUninstallEntries = {{
    {"slimevr", RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SlimeVR"},
    {"slimevr", RegistryHive::LocalMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SlimeVR"},
    {"vrct", RegistryHive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VRCT"},
    {"vrcx", RegistryHive::CurrentUser,
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\b0206718-fd05-55bc-8102-799c03909b38"},
    {"vrcx", RegistryHive::LocalMachine, "SOFTWARE\\VRCX"},
    {"vrcs", RegistryHive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VRCS"},
}};

std::string_view trim(std::string_view text) { return core::trim_unicode_white_space(text); }

bool is_icon_index(std::string_view text) {
  text = trim(text);
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ends_with_exe(std::string_view text) {
  return text.size() >= 4 && core::ascii_iequals(text.substr(text.size() - 4), ".exe");
}

std::string join_text(const std::string& folder, std::string_view name) {
  if (folder.starts_with('/')) return folder + (folder.ends_with('/') ? "" : "/") + std::string(name);
  return folder + (folder.ends_with('\\') ? "" : "\\") + std::string(name);
}

struct Candidate {
  std::string folder;
  std::optional<std::string> version;
};

void add_candidate(std::vector<Candidate>& candidates, std::string folder, std::optional<std::string> version) {
  for (const Candidate& c : candidates) {
    if (orchestrator::same_path_text(c.folder, folder)) return;
  }
  candidates.push_back(Candidate{std::move(folder), std::move(version)});
}

}  // namespace

std::optional<std::string> uninstall_value_path(std::string_view value) {
  std::string_view text = trim(value);
  if (text.empty()) return std::nullopt;
  const bool quoted = text.front() == '"';
  if (quoted) {
    text.remove_prefix(1);
    text = trim(text.substr(0, text.find('"')));
  }
  if (const std::size_t comma = text.rfind(','); comma != std::string_view::npos && is_icon_index(text.substr(comma + 1))) {
    text = trim(text.substr(0, comma));
  }
  if (!quoted) {
    for (std::size_t at = 0; at + 4 <= text.size(); ++at) {
      if (!core::ascii_iequals(text.substr(at, 4), ".exe")) continue;
      const std::size_t end = at + 4;
      if (end == text.size() || text[end] == '\t' || text[end] == ' ' || text[end] == '/') {
        text = text.substr(0, end);
        break;
      }
    }
  }
  if (text.empty() || text.find_first_of(std::string_view("\0\"*<>?|", 7)) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(text);
}

std::vector<std::string> list_tool_fallback_folders(std::string_view tool_id, const platform::EnvLookup& env) {
  std::vector<std::string> folders;
  auto add = [&](platform::EnvName variable, std::initializer_list<std::string_view> names) {
    auto base = env(variable);
    if (!base) return;
    std::string folder = *base;
    for (std::string_view name : names) folder = join_text(folder, name);
    folders.push_back(std::move(folder));
  };
  if (tool_id == "vrct") {
    add("LOCALAPPDATA", {"VRCT"});
    add("LOCALAPPDATA", {"Programs", "VRCT"});
  } else if (tool_id == "vrcx") {
    add("LOCALAPPDATA", {"Programs", "VRCX"});
    add("ProgramFiles", {"VRCX"});
  } else if (tool_id == "vrcs") {
    add("LOCALAPPDATA", {"VRCS"});
    add("LOCALAPPDATA", {"Programs", "VRCS"});
  } else if (tool_id == "slimevr") {
    add("ProgramFiles(x86)", {"SlimeVR Server"});
    add("ProgramFiles", {"SlimeVR Server"});
  }
  return folders;
}

InstalledToolFacts detect_installed_tool(const orchestrator::EnvironmentProbe& probe,
                                         const std::vector<std::string>& fallback_folders,
                                         const orchestrator::OfficialToolDescriptor& tool) {
  std::vector<Candidate> candidates;
  for (const UninstallEntry& entry : kUninstallEntries) {
    if (entry.tool != tool.id) continue;
    std::optional<std::string> version = probe.registry->read_registry_string(entry.hive, entry.key, "DisplayVersion");
    if (version && trim(*version).empty()) version.reset();
    for (std::string_view name : {"InstallLocation", "InstallDir", "DisplayIcon", "UninstallString"}) {
      auto value = probe.registry->read_registry_string(entry.hive, entry.key, name);
      if (!value) continue;
      auto path = uninstall_value_path(*value);
      if (!path) continue;
      if (ends_with_exe(*path)) {
        auto parent = orchestrator::parent_path_text(*path);
        if (!parent || parent->empty()) continue;
        add_candidate(candidates, std::move(*parent), version);
      } else {
        add_candidate(candidates, std::move(*path), version);
      }
    }
  }
  for (const std::string& folder : fallback_folders) add_candidate(candidates, folder, std::nullopt);

  std::optional<std::string> incomplete;
  bool unknown = false;
  for (const Candidate& candidate : candidates) {
    const std::optional<fs::path> folder = orchestrator::native_path(probe, candidate.folder);
    if (!folder) continue;  // a text that names no place here
    const fs::path program = *folder / core::path_from_utf8(tool.program);
    auto executable = platform::is_windows_executable(program);
    if (executable.has_value() && *executable) {
      return InstalledToolFacts{join_text(candidate.folder, tool.program), program, candidate.version, "installed"};
    }
    if (executable.has_value()) {
      if (!incomplete) incomplete = candidate.folder;
      continue;
    }
    const core::IoError& error = executable.error();
    if (error.is_not_found()) {
      auto status = core::file_status(*folder);
      if (status.has_value() && status->type == core::EntryType::Directory && !incomplete) incomplete = candidate.folder;
      continue;
    }
    const bool invalid_name = error.kind == core::IoErrc::Os &&
                              (error.os_code == ENOTDIR || error.os_code == EINVAL || error.os_code == ENAMETOOLONG);
    if (!invalid_name) unknown = true;
  }
  if (unknown) return InstalledToolFacts{std::nullopt, std::nullopt, std::nullopt, "unknown"};
  if (incomplete) return InstalledToolFacts{incomplete, std::nullopt, std::nullopt, "incomplete"};
  return InstalledToolFacts{std::nullopt, std::nullopt, std::nullopt, "missing"};
}

orchestrator::DeploymentObservation observe_official_tool(const orchestrator::EnvironmentProbe& probe,
                                                          const std::vector<std::string>& fallback_folders,
                                                          const orchestrator::OfficialToolDescriptor& tool) {
  InstalledToolFacts facts = detect_installed_tool(probe, fallback_folders, tool);
  orchestrator::DeploymentObservation observation;
  observation.component = std::string(tool.id);
  observation.location = std::move(facts.location);
  observation.version = std::move(facts.display_version);
  if (facts.state == "installed") {
    observation.presence = orchestrator::DeploymentReason::verified;
  } else if (facts.state == "missing") {
    observation.presence = orchestrator::DeploymentReason::missing;
  } else if (facts.state == "incomplete") {
    observation.presence = orchestrator::DeploymentReason::unsuitable;
  } else {
    observation.presence = orchestrator::DeploymentReason::detection_failed;
  }
  return observation;
}

}  // namespace telvo::project_manager
