#include "orchestrator/environment/authoring_checks.hpp"

#include "core/json_record.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "orchestrator/environment/check_items.hpp"
#include "orchestrator/environment/installed_editors.hpp"

namespace telvo::orchestrator {
namespace {

constexpr auto kVpmTimeout = std::chrono::seconds(30);
constexpr std::uint64_t kVpmOutput = 65'536;

EnvironmentCheckItemV1 create_item(std::string_view id, DetectionPresence presence, json::Object facts,
                                   std::optional<std::string> code = std::nullopt) {
  return make_check_item(id, EnvironmentZone::create, presence, std::move(facts), std::move(code));
}

std::string first_line(std::string_view text) {
  auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(core::trim_unicode_white_space(line));
}

}  // namespace

EnvironmentCheckItemV1 detect_unity_editors(const EnvironmentProbe& probe) {
  json::Object facts;
  facts.insert("root", text_value(probe.unity_editor_root));
  auto native = native_path(probe, probe.unity_editor_root);
  if (!native) return create_item("unity_editors", DetectionPresence::not_detected, std::move(facts));
  EditorListing listing = list_installed_editors(*native);
  switch (listing.kind) {
    case EditorListing::Kind::NoEditors:
      return create_item("unity_editors", DetectionPresence::not_detected, std::move(facts));
    case EditorListing::Kind::RootUnreadable:
      facts.insert("reason", text_value(listing.error));
      return create_item("unity_editors", DetectionPresence::detection_failed, std::move(facts),
                         std::string(kEnvReadFailed));
    case EditorListing::Kind::Editors: break;
  }
  json::Array editors;
  for (const auto& editor : listing.editors) {
    const EditorClassification c = classify_editor_version(editor.version);
    json::Object entry;
    entry.insert("version", editor.version.text);
    entry.insert("path", text_value(platform::path_text(editor.folder)));
    entry.insert("classification", core::cant_fail(json::to_value(c.classification), "a record of plain members always writes"));
    entry.insert("guidanceCode", c.code);
    editors.push_back(json::Value(std::move(entry)));
  }
  facts.insert("productionTarget", std::string(kProductionTargetVersion));
  facts.insert("editors", json::Value(std::move(editors)));
  return create_item("unity_editors", DetectionPresence::detected, std::move(facts));
}

EnvironmentCheckItemV1 detect_vpm_tooling(const EnvironmentProbe& probe, platform::ProcessRunner& runner,
                                          const EmbeddedVpmLibrary& embedded) {
  json::Object library;
  library.insert("library", embedded.library);
  library.insert("version", embedded.version);
  json::Object cli;
  const std::string exe = probe.vpm_cli_program.empty() ? std::string(kVpmCliName) : probe.vpm_cli_program;
  std::optional<Result<platform::ProcessOutcome, core::IoError>> run;
  // The tool is run by the absolute path found at start-up, never looked up again.
  if (!probe.vpm_cli_program.empty()) {
    platform::ProcessSpec spec = platform::new_process_spec();
    spec.program = core::path_from_utf8(probe.vpm_cli_program);
    spec.args = {"--version"};
    spec.timeout = kVpmTimeout;
    spec.max_output_bytes = kVpmOutput;
    run = runner.run_process(spec);
  }
  if (!run || !run->has_value()) {
    cli.insert("state", "not_detected");
    cli.insert("exe", text_value(exe));
  } else if ((*run)->timed_out) {
    cli.insert("state", "detection_failed");
    cli.insert("exe", text_value(exe));
  } else if ((*run)->exit_code == 0) {
    cli.insert("state", "detected");
    cli.insert("exe", text_value(exe));
    cli.insert("version", first_line((*run)->stdout_text));
  } else {
    cli.insert("state", "not_detected");
    cli.insert("exe", text_value(exe));
    cli.insert("exitCode", (*run)->exit_code ? json::Value(std::int64_t{*(*run)->exit_code}) : json::Value(nullptr));
  }
  json::Object facts;
  facts.insert("embedded", json::Value(std::move(library)));
  facts.insert("standaloneCli", json::Value(std::move(cli)));
  return create_item("vpm", DetectionPresence::detected, std::move(facts));
}

EnvironmentCheckItemV1 detect_creator_companion(const EnvironmentProbe& probe, const ManagerSettingsSource& settings) {
  std::vector<std::filesystem::path> candidates;
  for (const auto& text : probe.vcc_settings_files)
    if (auto native = native_path(probe, text)) candidates.push_back(std::move(*native));
  CreatorCompanionReading reading = settings.read_manager_settings(candidates);
  json::Object facts;
  facts.insert("settingsPath", reading.settings_path ? text_value(*reading.settings_path) : json::Value(nullptr));
  facts.insert("projectsSource", reading.projects_source ? json::Value(*reading.projects_source) : json::Value(nullptr));
  facts.insert("registeredProjects", json::Value(reading.registered_projects));
  facts.insert("registeredFolders", json::Value(reading.registered_folders));
  facts.insert("diagnostics", json::Value(std::move(reading.diagnostics)));
  return create_item("vcc", reading.presence, std::move(facts), std::move(reading.error_code));
}

}  // namespace telvo::orchestrator
