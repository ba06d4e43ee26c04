// The Unity CLI: running one of its commands with a fixed environment, proving that a program is
// a fit CLI (or Unity Hub's command line) and describing it as the plan's installer, and the
// editor and Android-module steps run through it. Only CLI version "1.0.0-beta.11" is accepted.
//
// Every command runs synchronously on the calling thread (the deployment step's or the
// planner's) and is not cancellable; the sink is asked before and after.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "orchestrator/deployment_records.hpp"
#include "platform/process_runner.hpp"
#include "platform/signature_verifier.hpp"
#include "project_manager/installers/install_paths.hpp"

namespace telvo::project_manager {

inline constexpr std::string_view kUnityCliVersion = "1.0.0-beta.11";
inline constexpr std::string_view kHubCliVersion = "legacy-hub-cli";
inline constexpr std::string_view kPinnedEditorChangeset = "887be4894c44";

// What probing and running the CLI need.
struct UnityCliContext {
  platform::ProcessRunner& runner;
  const platform::SignatureVerifier& verifier;
};

// Runs the program with the Unity variables removed or fixed, 65,536 bytes of each stream kept;
// "telvo.deployment.process_failed" when it could not be run.
Result<platform::ProcessOutcome, std::string> run_unity_cli(platform::ProcessRunner& runner,
                                                           const std::filesystem::path& program,
                                                           std::vector<std::string> args, std::chrono::seconds limit);

// 1 to 64 bytes, a digit first, then ASCII letters, digits, "+", "-" and ".".
bool is_version_text(std::string_view text);
bool check_cli_usage(orchestrator::InstallerKind kind, const platform::ProcessOutcome& first,
                     const platform::ProcessOutcome* second);
bool check_install_modules_usage(const platform::ProcessOutcome& outcome);

// SHA-256 of a file of 1 byte to 256 MiB as 64 upper-case hex digits; none otherwise.
std::optional<std::string> compute_cli_file_digest(const std::filesystem::path& path);

// The installer description of a fit program (its folder passes check_install_location, it is an
// absolute existing file signed by Unity, it answers its version, help and install path as the
// kind must, and its digest can be taken); none otherwise.
std::optional<orchestrator::DeploymentInstaller> probe_unity_cli(const UnityCliContext& cli,
                                                                const std::filesystem::path& program,
                                                                orchestrator::InstallerKind kind,
                                                                std::string_view editor_root);

// Downloads, installs and verifies the pinned editor; the installed editor's folder or a code.
using EditorInstallation = std::function<Result<std::filesystem::path, std::string>(
    const orchestrator::EditorDownloadPolicy& policy, DeploymentProgressSink& sink)>;

struct UnityCliStep {
  orchestrator::DeploymentAction action = orchestrator::DeploymentAction::install_editor;
  orchestrator::DeploymentInstaller installer;
  orchestrator::EditorDownloadPolicy policy;
  std::string pinned_editor_checksum;  // the dry run's expected checksum; empty confirms nothing
};

// "install_editor" or "add_android_modules" through the planned CLI, re-probed first; none on
// success, else a code.
std::optional<std::string> install_through_unity_cli(const UnityCliContext& cli, const UnityCliStep& step,
                                                     const EditorInstallation& install_editor,
                                                     DeploymentProgressSink& sink);

}  // namespace telvo::project_manager
