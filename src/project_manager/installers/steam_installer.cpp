#include "project_manager/installers/steam_installer.hpp"

#include "project_manager/installers/installer_codes.hpp"
#include "project_manager/installers/trust_checks.hpp"
#include "project_manager/installers/vendor_installer.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxSteamInstallerBytes = 33'554'432;

}  // namespace

SteamInstallerPins builtin_steam_installer_pins() {
  return SteamInstallerPins{"https://" + std::string(kSteamContentHost) + std::string(kSteamInstallerPath),
                            "https://" + std::string(kSteamStoreHost) + std::string(kSteamVendorPagePath)};
}

fs::path steam_installer_path(const fs::path& provider_data_root) {
  return provider_data_root / "environment/steam/SteamSetup.exe";
}

bool guard_steam_installer_redirect(const SteamInstallerPins& pins, std::string_view target, std::size_t urls_visited) {
  return guard_same_host_redirect(pins.installer_url, target, urls_visited);
}

std::optional<std::string> install_steam_client(const fs::path& provider_data_root, const SteamInstaller& steam,
                                                DeploymentProgressSink& sink) {
  // The signer is the only proof of this installer.
  if (!steam.pins.pinned() || !steam.verifier.available() || steam.client == nullptr) {
    return std::string(installer_codes::kInstallerUnavailable);
  }
  VendorInstallerSpec spec;
  spec.installer = steam_installer_path(provider_data_root);
  spec.stem = "SteamSetup";
  spec.url = steam.pins.installer_url;
  spec.referer = steam.pins.vendor_page;
  spec.total_timeout = std::chrono::seconds(1800);
  spec.min_size = 1;
  spec.max_size = kMaxSteamInstallerBytes;
  spec.max_declared = kMaxSteamInstallerBytes;
  spec.signers = kSteamSigners;
  spec.redirect = [&pins = steam.pins](std::string_view target, std::size_t visited) {
    return guard_steam_installer_redirect(pins, target, visited);
  };
  spec.acquisition = [&pins = steam.pins](const std::string& sha256) {
    json::Object record;
    record.set("source", json::Value("official"));
    record.set("sourcePage", json::Value(pins.vendor_page));
    record.set("downloadRoute", json::Value(pins.installer_url));
    record.set("fileSha256", json::Value(sha256));
    record.set("leafSigner", json::Value("Valve Corp."));
    return json::Value(std::move(record));
  };
  return run_vendor_installer(spec, VendorInstallerTools{steam.verifier, steam.client, steam.launcher, steam.clock, nullptr},
                              sink);
}

}  // namespace telvo::project_manager
