// The Unity CLI bootstrap: one pinned build of the CLI fetched over HTTPS into the provider data
// root, checked again from disk (length, SHA-256, signer) and only then given its final name by a
// hard link; the program is never started here. The same module computes the bootstrap installer
// record the plan shows, and the step refuses to act when that record no longer matches.
//
// A release whose host, digest or size is not known offline stays unpinned (empty); then, or
// without a working signer check, no bootstrap is offered and the step answers
// "telvo.deployment.installer_unavailable" without a request.
//
// Runs on the deployment step's thread (under the deployment mutex); planning takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "orchestrator/deployment_records.hpp"
#include "platform/http/http_client.hpp"
#include "platform/signature_verifier.hpp"

namespace telvo::project_manager {

inline constexpr std::string_view kUnityCliPath = "/hub/prod/cli/1.0.0-beta.11/unity-windows-x64.exe";

// The pinned build: https://<public CDN host><kUnityCliPath>, the same path on the CDN host
// serving mainland China (only ever a redirect target), its SHA-256 and its exact size.
struct UnityCliRelease {
  std::string download_url;
  std::string alternate_url;
  std::string expected_sha256;  // 64 lower-case hex digits
  std::uint64_t expected_size = 0;
  bool pinned() const;
};

// The built-in release: hosts, digest and size are not known here and stay empty.
UnityCliRelease builtin_unity_cli_release();

// <root>/environment/unity-cli/1.0.0-beta.11/bin/unity.exe
std::filesystem::path unity_cli_executable_path(const std::filesystem::path& provider_data_root);

struct UnityCliBootstrap {
  UnityCliRelease release;
  const platform::SignatureVerifier& verifier;
  platform::http::HttpClient* client = nullptr;  // the step's HTTPS client
  const core::Clock& clock;
};

// The bootstrap record while neither the program nor its partial file exists, the program's
// folder passes check_install_location and the release can be verified; none otherwise.
std::optional<orchestrator::DeploymentInstaller> plan_unity_cli_bootstrap(const std::filesystem::path& provider_data_root,
                                                                          std::string_view editor_root,
                                                                          const UnityCliBootstrap& bootstrap);

// The "install_unity_cli" step; none on success, else a code.
std::optional<std::string> bootstrap_unity_cli(const std::filesystem::path& provider_data_root,
                                               const orchestrator::DeploymentInstaller& planned,
                                               const UnityCliBootstrap& bootstrap);

// At most two URLs visited before this redirect, and a target equal to one of the two URLs.
bool guard_unity_cli_redirect(const UnityCliRelease& release, std::string_view target, std::size_t urls_visited);

// Length, SHA-256 and signer of the file as it is on the disk.
bool verify_unity_cli_download(const std::filesystem::path& path, const UnityCliBootstrap& bootstrap);

}  // namespace telvo::project_manager
