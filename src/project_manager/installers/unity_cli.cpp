#include "project_manager/installers/unity_cli.hpp"

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/sha256.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "project_manager/installers/installer_codes.hpp"
#include "project_manager/installers/trust_checks.hpp"
#include "project_manager/installers/unity_cli_results.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
namespace codes = installer_codes;
using orchestrator::DeploymentAction;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;
using orchestrator::DeploymentInstaller;
using orchestrator::InstallerKind;
using platform::ProcessOutcome;

namespace {

constexpr std::chrono::seconds kProbeLimit{30};
constexpr std::chrono::seconds kShortCommandLimit{120};
constexpr std::chrono::seconds kInstallLimit{7200};
constexpr std::uint64_t kMaxCliFileBytes = 268'435'456;

std::vector<std::string> cli_prefix(InstallerKind kind) {
  if (kind == InstallerKind::hub_cli) return {"--", "--headless"};
  return {"--no-log-proxy", "--format", "json"};
}

bool contains_all(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) == std::string_view::npos) return false;
  }
  return true;
}

std::string trimmed(const std::string& text) { return std::string(core::trim_unicode_white_space(text)); }

std::optional<ProcessOutcome> run_probe(platform::ProcessRunner& runner, const fs::path& program,
                                        std::vector<std::string> args) {
  auto outcome = run_unity_cli(runner, program, std::move(args), kProbeLimit);
  if (!outcome.has_value()) return std::nullopt;
  return std::move(*outcome);
}

std::optional<std::string> report(DeploymentProgressSink& sink, DeploymentActivityPhase phase,
                                  std::optional<orchestrator::EditorSource> source = std::nullopt,
                                  std::optional<std::string> cause = std::nullopt,
                                  std::optional<std::string> editor_version = std::nullopt) {
  DeploymentActivity activity;
  activity.phase = phase;
  activity.source = source;
  activity.cause = std::move(cause);
  activity.editor_version = std::move(editor_version);
  return sink.report_activity(activity);
}

}  // namespace

Result<ProcessOutcome, std::string> run_unity_cli(platform::ProcessRunner& runner, const fs::path& program,
                                                 std::vector<std::string> args, std::chrono::seconds limit) {
  platform::ProcessSpec spec = platform::new_process_spec();
  spec.program = program;
  spec.args = std::move(args);
  for (const char* name : {"UNITY_SERVICE_ACCOUNT_ID", "UNITY_SERVICE_ACCOUNT_SECRET", "UNITY_AUTH_TOKEN", "UNITY_FORMAT"}) {
    spec.env_remove.emplace_back(name);
  }
  for (const char* name : {"UNITY_NO_CLOUD", "UNITY_NO_PAGER", "UNITY_NO_UPDATE_CHECK", "UNITY_NON_INTERACTIVE"}) {
    spec.env_set[name] = "1";
  }
  spec.timeout = limit;
  spec.max_output_bytes = 65'536;
  auto outcome = runner.run_process(spec);
  if (!outcome.has_value()) return unexpected(std::string(codes::kProcessFailed));
  return std::move(*outcome);
}

bool is_version_text(std::string_view text) {
  auto digit = core::is_digit;
  auto letter = [](char c) { return core::is_alpha(c); };
  if (text.empty() || text.size() > 64 || !digit(text.front())) return false;
  for (char c : text) {
    if (!digit(c) && !letter(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool check_install_modules_usage(const ProcessOutcome& outcome) {
  return is_clean_exit(outcome) &&
         contains_all(outcome.stdout_text, {"Usage: unity install-modules", "--editor-version", "--module"});
}

bool check_cli_usage(InstallerKind kind, const ProcessOutcome& first, const ProcessOutcome* second) {
  if (!is_clean_exit(first)) return false;
  switch (kind) {
    case InstallerKind::hub_cli:
      return contains_all(first.stdout_text, {"install-modules", "install-path"});
    case InstallerKind::unity_cli:
      return contains_all(first.stdout_text,
                          {"Usage: unity install", "--changeset", "--dry-run", "--force", "--architecture"}) &&
             second != nullptr && check_install_modules_usage(*second);
    default:
      return false;
  }
}

std::optional<std::string> compute_cli_file_digest(const fs::path& path) {
  auto file = core::open_regular_file(path);
  if (!file.has_value()) return std::nullopt;
  auto status = file->status();
  if (!status.has_value() || status->size == 0 || status->size > kMaxCliFileBytes) return std::nullopt;
  core::Sha256 sha;
  std::string buffer(65'536, '\0');
  std::uint64_t count = 0;
  for (;;) {
    auto got = file->read_some(buffer);
    if (!got.has_value()) return std::nullopt;
    if (*got == 0) break;
    count += *got;
    if (count > kMaxCliFileBytes) return std::nullopt;
    sha.update(std::string_view(buffer.data(), *got));
  }
  if (count != status->size) return std::nullopt;
  return core::ascii_upper(sha.finish_hex());
}

std::optional<DeploymentInstaller> probe_unity_cli(const UnityCliContext& cli, const fs::path& program,
                                                  InstallerKind kind, std::string_view editor_root) {
  if (!program.has_parent_path() || !check_install_location(program.parent_path())) return std::nullopt;
  if (!program.is_absolute()) return std::nullopt;
  {
    auto file = core::open_regular_file(program);
    if (!file.has_value() || !verify_installer_signer(cli.verifier, program, *file, kUnityVendorSigners)) {
      return std::nullopt;
    }
  }
  if (kind != InstallerKind::unity_cli && kind != InstallerKind::hub_cli) return std::nullopt;
  std::string version;
  std::optional<ProcessOutcome> first;
  std::optional<ProcessOutcome> second;
  if (kind == InstallerKind::unity_cli) {
    auto printed = run_probe(cli.runner, program, {"--version"});
    if (!printed || !is_clean_exit(*printed)) return std::nullopt;
    version = trimmed(printed->stdout_text);
    if (!is_version_text(version) || version != kUnityCliVersion) return std::nullopt;
    first = run_probe(cli.runner, program, {"install", "--help"});
    if (!first) return std::nullopt;
    second = run_probe(cli.runner, program, {"install-modules", "--help"});
    if (!second) return std::nullopt;
  } else {
    version = std::string(kHubCliVersion);
    first = run_probe(cli.runner, program, {"--", "--headless", "help"});
    if (!first) return std::nullopt;
  }
  if (!check_cli_usage(kind, *first, second ? &*second : nullptr)) return std::nullopt;
  std::vector<std::string> install_path = {"install-path", "--get"};
  if (kind == InstallerKind::hub_cli) install_path.insert(install_path.begin(), {"--", "--headless"});
  auto answered = run_probe(cli.runner, program, std::move(install_path));
  if (!answered || !is_clean_exit(*answered) || !windows_paths_equal(trimmed(answered->stdout_text), editor_root)) {
    return std::nullopt;
  }
  const std::optional<std::string> location = core::path_utf8(program);
  if (!location) return std::nullopt;
  auto digest = compute_cli_file_digest(program);
  if (!digest) return std::nullopt;
  return DeploymentInstaller{kind, *location, version, *digest, std::string(editor_root)};
}

std::optional<std::string> install_through_unity_cli(const UnityCliContext& cli, const UnityCliStep& step,
                                                     const EditorInstallation& install_editor,
                                                     DeploymentProgressSink& sink) {
  const DeploymentInstaller& planned = step.installer;
  auto probed = probe_unity_cli(cli, core::path_from_utf8(planned.location), planned.kind, planned.editor_root);
  if (!probed || *probed != planned) return std::string(codes::kPlanChanged);
  const fs::path program = core::path_from_utf8(planned.location);

  if (planned.kind == InstallerKind::unity_cli && step.action == DeploymentAction::install_editor) {
    if (auto code = report(sink, DeploymentActivityPhase::resolving_source, orchestrator::EditorSource::official)) {
      return code;
    }
    auto dry_run = run_unity_cli(cli.runner, program,
                                 {"--no-log-proxy", "--format", "json", "install", "2022.3.22f1", "--changeset",
                                  std::string(kPinnedEditorChangeset), "--architecture", "x86_64", "--force", "--dry-run"},
                                 kShortCommandLimit);
    if (!dry_run.has_value()) return dry_run.error();
    if (auto cause = check_dry_run_result(*dry_run, step.pinned_editor_checksum)) {
      if (auto code = report(sink, DeploymentActivityPhase::source_failed, orchestrator::EditorSource::official, cause)) {
        return code;
      }
      return std::string(codes::kHubFallbackRequired);
    }
    auto installed = install_editor(step.policy, sink);
    if (!installed.has_value()) return installed.error();
    const fs::path folder = *installed;
    const fs::path editor_program = folder / "Editor" / "Unity.exe";
    if (!core::path_utf8(editor_program)) return std::string(codes::kInvalidLocation);
    const std::string label = folder.filename() == "2022.3.22f1c1" ? "2022.3.22f1c1" : "2022.3.22f1";
    if (auto code = report(sink, DeploymentActivityPhase::registering, std::nullopt, std::nullopt, label)) return code;
    auto registered = run_unity_cli(cli.runner, program,
                                    {"--no-log-proxy", "--format", "json", "editors", "add", core::path_utf8_lossy(editor_program)},
                                    kShortCommandLimit);
    if (!registered.has_value()) return registered.error();
    return read_editor_registration_result(*registered);
  }

  std::vector<std::string> args = cli_prefix(planned.kind);
  const bool hub = planned.kind == InstallerKind::hub_cli;
  if (step.action == DeploymentAction::install_editor) {
    args.insert(args.end(), {"install", "--version", "2022.3.22f1", "--changeset", std::string(kPinnedEditorChangeset)});
  } else if (step.action == DeploymentAction::add_android_modules) {
    args.insert(args.end(), {"install-modules", hub ? "--version" : "--editor-version", "2022.3.22f1", "--module",
                             "android", "android-sdk-ndk-tools", "android-open-jdk"});
  } else {
    return std::string(codes::kActionRefused);
  }
  if (hub) args.emplace_back("--errors");
  if (auto code = report(sink, DeploymentActivityPhase::installing)) return code;
  auto outcome = run_unity_cli(cli.runner, program, std::move(args), kInstallLimit);
  if (!outcome.has_value()) return outcome.error();
  if (planned.kind == InstallerKind::unity_cli) {
    if (auto code = read_cli_command_result(*outcome, step.action)) return code;
  }
  if (outcome->timed_out || outcome->cancelled || outcome->exit_code != 0) return std::string(codes::kInstallFailed);
  return std::nullopt;
}

}  // namespace telvo::project_manager
