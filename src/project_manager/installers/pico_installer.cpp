#include "project_manager/installers/pico_installer.hpp"

#include "core/encoding.hpp"
#include "core/utf16.hpp"
#include "project_manager/installers/installer_codes.hpp"
#include "project_manager/installers/trust_checks.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxDeclaredPicoBytes = 536'870'912;

}  // namespace

bool PicoConnectRelease::pinned() const {
  return !download_route.empty() && !source_page.empty() && expected_sha256.size() == 64 &&
         core::is_lower_hex(expected_sha256) && expected_size > 0 && expected_size <= kMaxDeclaredPicoBytes;
}

const PicoConnectPaths& pico_connect_paths(orchestrator::PicoRegion region) {
  return region == orchestrator::PicoRegion::china_mainland ? kPicoChinaMainlandPaths : kPicoOtherRegionPaths;
}

PicoConnectRelease builtin_pico_release(orchestrator::PicoRegion region) {
  PicoConnectRelease release;
  release.region = region == orchestrator::PicoRegion::china_mainland ? "china_mainland" : "other";
  const PicoConnectPaths& paths = pico_connect_paths(region);
  if (!kPicoDownloadHost.empty()) release.download_route = "https://" + std::string(kPicoDownloadHost) + std::string(paths.download);
  if (!kPicoSiteHost.empty()) release.source_page = "https://" + std::string(kPicoSiteHost) + std::string(paths.source_page);
  return release;
}

fs::path pico_installer_path(const fs::path& provider_data_root, const PicoConnectRelease& release) {
  return provider_data_root / "environment/pico-connect" / core::path_from_utf8(release.region) / core::path_from_utf8("v" + std::string(kPicoConnectVersion)) /
         core::path_from_utf8(kPicoConnectFile);
}

std::optional<std::string> install_pico_connect(const fs::path& provider_data_root, const PicoConnectRelease& release,
                                                const VendorInstallerTools& tools, DeploymentProgressSink& sink) {
  if (!release.pinned() || !tools.verifier.available() || tools.client == nullptr) {
    return std::string(installer_codes::kInstallerUnavailable);
  }
  VendorInstallerSpec spec;
  spec.installer = pico_installer_path(provider_data_root, release);
  spec.stem = "PICOConnect";
  spec.url = release.download_route;
  spec.referer = release.source_page;
  spec.total_timeout = std::chrono::seconds(3600);
  spec.min_size = release.expected_size;
  spec.max_size = release.expected_size;
  spec.max_declared = kMaxDeclaredPicoBytes;
  spec.exact_declared = release.expected_size;
  spec.expected_sha256 = release.expected_sha256;
  spec.signers = kPicoSigners;
  spec.acquisition = [&release](const std::string& sha256) {
    json::Object record;
    record.set("source", json::Value("official"));
    record.set("sourcePage", json::Value(release.source_page));
    record.set("region", json::Value(release.region));
    record.set("downloadRoute", json::Value(release.download_route));
    record.set("version", json::Value(kPicoConnectVersion));
    record.set("expectedSize", json::Value(release.expected_size));
    record.set("expectedSha256", json::Value(release.expected_sha256));
    record.set("fileSha256", json::Value(sha256));
    record.set("leafSigner", json::Value("Douyin Vision Co., Ltd."));
    return json::Value(std::move(record));
  };
  return run_vendor_installer(spec, tools, sink);
}

}  // namespace telvo::project_manager
