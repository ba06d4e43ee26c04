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

// The two builds' paths on PICO's content-delivery host and its vendor pages on PICO's web site.
// The two hosts are not known here (empty): a release's addresses are made only with its host.
struct PicoConnectPaths {
  std::string_view download;
  std::string_view source_page;
};
inline constexpr PicoConnectPaths kPicoChinaMainlandPaths{
    "/obj/tron-demo/7276443370203912508/204284404/10.6.6/win32-x64/PICOConnect-v10.6.6-win32-x64.exe",
    "/cn/software/pico-link"};
inline constexpr PicoConnectPaths kPicoOtherRegionPaths{
    "/obj/tron-demo/7322368297905690907/204284616/10.6.6/win32-x64/PICOConnect-v10.6.6-win32-x64.exe",
    "/global/software/pico-link"};
inline constexpr std::string_view kPicoDownloadHost = "";
inline constexpr std::string_view kPicoSiteHost = "";

struct PicoConnectRelease {
  std::string region;  // "china_mainland" or "other"
  std::string download_route;
  std::string source_page;
  std::string expected_sha256;
  std::uint64_t expected_size = 0;
  bool pinned() const;
};

// The built-in release of a region: its region; its addresses from its paths when the hosts are
// known (empty otherwise); digest and size empty, which only the vendor's real files give.
PicoConnectRelease builtin_pico_release(orchestrator::PicoRegion region);
// The paths of the region's build.
const PicoConnectPaths& pico_connect_paths(orchestrator::PicoRegion region);

// <root>/environment/pico-connect/<region>/v10.6.6/PICOConnect-v10.6.6-win32-x64.exe
std::filesystem::path pico_installer_path(const std::filesystem::path& provider_data_root,
                                          const PicoConnectRelease& release);

std::optional<std::string> install_pico_connect(const std::filesystem::path& provider_data_root,
                                                const PicoConnectRelease& release, const VendorInstallerTools& tools,
                                                DeploymentProgressSink& sink);

}  // namespace telvo::project_manager
