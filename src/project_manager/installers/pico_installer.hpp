// The "install_pico_runtime" step: PICO Connect 10.6.6 in the build of the user's region, the
// shape of the Steam client installer with a pinned size and SHA-256 besides the signer. A
// release whose address, vendor page, digest or size is not known here stays unpinned, and the
// step then answers "telvo.deployment.installer_unavailable" without a request, as it does
// without a verifier that can confirm the signer.
//
// Runs on the deployment step's thread, under the deployment mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/deployment_records.hpp"
#include "project_manager/installers/vendor_installer.hpp"

namespace telvo::project_manager {

inline constexpr std::string_view kPicoConnectVersion = "10.6.6";
inline constexpr std::string_view kPicoConnectFile = "PICOConnect-v10.6.6-win32-x64.exe";

struct PicoConnectRelease {
  std::string region;  // "china_mainland" or "other"
  std::string download_route;
  std::string source_page;
  std::string expected_sha256;
  std::uint64_t expected_size = 0;
  bool pinned() const;
};

// The built-in release of a region: its texts known here, host-bound addresses, digest and size
// empty.
PicoConnectRelease builtin_pico_release(orchestrator::PicoRegion region);

// <root>/environment/pico-connect/<region>/v10.6.6/PICOConnect-v10.6.6-win32-x64.exe
std::filesystem::path pico_installer_path(const std::filesystem::path& provider_data_root,
                                          const PicoConnectRelease& release);

std::optional<std::string> install_pico_connect(const std::filesystem::path& provider_data_root,
                                                const PicoConnectRelease& release, const VendorInstallerTools& tools,
                                                DeploymentProgressSink& sink);

}  // namespace telvo::project_manager
