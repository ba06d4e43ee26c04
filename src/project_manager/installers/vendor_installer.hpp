// The shape the Steam client and PICO Connect installers share: a cached installer verified
// before use (set aside under "<stem>-<stamp>.rejected.exe" when it fails), otherwise a download
// into "<stem>-<stamp>.partial.exe", its verification from disk, publication by a hard link and
// "acquisition.json"; a last verification, then a silent run with raised rights of a private copy
// made from the verified descriptor. Each installer gives its addresses, size rule, pinned digest
// (if any), signer set and acquisition record.
//
// Runs on the deployment step's thread; every report comes from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/time.hpp"
#include "platform/elevated_start.hpp"
#include "platform/http/http_client.hpp"
#include "platform/process_runner.hpp"
#include "platform/signature_verifier.hpp"
#include "project_manager/installers/install_paths.hpp"

namespace telvo::project_manager {

struct VendorInstallerSpec {
  std::filesystem::path installer;  // the cached installer; its folder is the cache
  std::string stem;                 // of the download and set-aside names
  std::string url;
  std::string referer;  // empty: no Referer header
  std::chrono::seconds total_timeout{1800};
  std::uint64_t min_size = 1;  // the file's size rule
  std::uint64_t max_size = 0;
  std::uint64_t max_declared = 0;  // a declared length lies in [1, max_declared] ...
  std::optional<std::uint64_t> exact_declared;  // ... and equals this when set
  std::optional<std::string> expected_sha256;
  std::span<const std::string_view> signers;  // empty: no signer check (the digest is the proof)
  bool require_mz = false;                    // the file must begin "MZ"
  std::string user_agent = "TELVO-N1";
  // The redirect rule; empty: https to the installer's own host, at most two redirects.
  platform::http::RedirectDecision redirect;
  bool elevated = true;  // false: the process runner starts it
  // Asked before the download and again just before the run; true ends the step with
  // "telvo.deployment.tool_running".
  std::function<bool()> blocked_while_running;
  // The acquisition record of a download with this SHA-256.
  std::function<json::Value(const std::string& sha256)> acquisition;
};

struct VendorInstallerTools {
  const platform::SignatureVerifier& verifier;
  platform::http::HttpClient* client = nullptr;
  platform::ElevationLauncher& launcher;
  const core::Clock& clock;
  platform::ProcessRunner* runner = nullptr;  // the installers that run without raised rights
};

// None on success, else a code; failures are reported as "source_failed" (acquisition) or
// "installation_failed" (the run) first, except the codes that pass through as they are.
std::optional<std::string> run_vendor_installer(const VendorInstallerSpec& spec, const VendorInstallerTools& tools,
                                                DeploymentProgressSink& sink);

// At most two addresses visited before this redirect, https, and exactly `installer_url`'s host.
bool guard_same_host_redirect(std::string_view installer_url, std::string_view target, std::size_t urls_visited);

}  // namespace telvo::project_manager
