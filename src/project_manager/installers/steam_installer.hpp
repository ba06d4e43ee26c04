// The "install_steam" step: the Steam client's official installer, kept in a cache folder with a
// record of where it came from, proven by its size and signer, and run silently with raised
// rights from a private copy of the verified file. The Steam installer has no pinned digest, so
// it rests on the signer check alone: without a verifier that can confirm a signer, or without
// the installer and vendor page addresses, the step answers
// "telvo.deployment.installer_unavailable" without a request.
//
// Runs on the deployment step's thread, under the deployment mutex; every report comes from it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "platform/elevated_start.hpp"
#include "platform/http/http_client.hpp"
#include "platform/signature_verifier.hpp"
#include "project_manager/installers/install_paths.hpp"

namespace telvo::project_manager {

// The installer on Steam's content-delivery host (the one host its redirects may go to), and the
// Steam store's about page, sent as the download's Referer.
inline constexpr std::string_view kSteamContentHost = "cdn.cloudflare.steamstatic.com";
inline constexpr std::string_view kSteamInstallerPath = "/client/installer/SteamSetup.exe";
inline constexpr std::string_view kSteamStoreHost = "store.steampowered.com";
inline constexpr std::string_view kSteamVendorPagePath = "/about/";

struct SteamInstallerPins {
  std::string installer_url;  // https://<Steam content host>/client/installer/SteamSetup.exe
  std::string vendor_page;    // https://<Steam store host>/about/
  bool pinned() const { return !installer_url.empty() && !vendor_page.empty(); }
};

// The official addresses above: the whole pin, as the installer has no pinned digest or size.
SteamInstallerPins builtin_steam_installer_pins();

struct SteamInstaller {
  SteamInstallerPins pins;
  const platform::SignatureVerifier& verifier;
  platform::http::HttpClient* client = nullptr;
  platform::ElevationLauncher& launcher;
  const core::Clock& clock;
};

// <root>/environment/steam/SteamSetup.exe
std::filesystem::path steam_installer_path(const std::filesystem::path& provider_data_root);

// The redirect rule of the installer download: at most two addresses visited before this
// redirect, https, and exactly the installer's host (guard_same_host_redirect of its address).
bool guard_steam_installer_redirect(const SteamInstallerPins& pins, std::string_view target, std::size_t urls_visited);

std::optional<std::string> install_steam_client(const std::filesystem::path& provider_data_root,
                                                const SteamInstaller& steam, DeploymentProgressSink& sink);

}  // namespace telvo::project_manager
