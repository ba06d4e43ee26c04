#include "orchestrator/deployment/play_setup_catalogue.hpp"

namespace telvo::orchestrator {
namespace {

using C = PlayConnectionId;
using D = PlayDeviceId;

// Reference pages: the host parts are ours to choose, the paths are the pages'.
constexpr std::string_view kSteamVrStorePage = "https://store.steampowered.com/app/250820/";
constexpr std::string_view kMetaQuestSetup = "https://www.meta.com/quest/setup/";

}  // namespace

const std::vector<PlayPlatformRow>& play_platform_rows() {
  static const std::vector<PlayPlatformRow> rows = {
      {PlayPlatformId::vrchat, "VRChat"},
      {PlayPlatformId::chilloutvr, "ChilloutVR"},
      {PlayPlatformId::reborn, "Reborn"},
  };
  return rows;
}

std::string_view play_platform_store_page(PlayPlatformId id) {
  switch (id) {
    case PlayPlatformId::vrchat: return "https://store.steampowered.com/app/438100/VRChat/";
    case PlayPlatformId::chilloutvr: return "https://store.steampowered.com/app/661130/ChilloutVR/";
    case PlayPlatformId::reborn: return "https://store.steampowered.com/app/2089520/Reborn/";
  }
  return {};
}

const std::vector<PlayDeviceRow>& play_device_rows() {
  static const std::vector<PlayDeviceRow> rows = {
      {D::pc, "", {}, std::nullopt, false},
      {D::pico, "PICO", {C::pico_connect, C::steam_link, C::virtual_desktop, C::alvr, C::standalone}, "pico", false},
      {D::quest, "Meta Quest", {C::quest_link, C::steam_link, C::virtual_desktop, C::alvr, C::standalone}, "meta", false},
      {D::steam_frame, "Steam Frame", {C::steam_frame}, std::nullopt, false},
      {D::vive_standalone, "", {C::vive_hub, C::steam_link, C::virtual_desktop, C::alvr, C::standalone}, "viveport",
       false},
      {D::vive_wired, "", {C::steamvr_direct}, std::nullopt, false},
      {D::index, "Valve Index", {C::steamvr_direct}, std::nullopt, false},
      {D::psvr2, "PS VR2", {C::psvr2_app}, std::nullopt, false},
      {D::bigscreen, "Bigscreen Beyond", {C::bigscreen_driver}, std::nullopt, true},
      {D::pimax, "Pimax", {C::pimax_play}, std::nullopt, true},
      {D::varjo, "Varjo", {C::varjo_base}, std::nullopt, true},
      {D::meganex, "MeganeX", {C::meganex_configurator}, std::nullopt, true},
      {D::rift_s, "Oculus Rift S", {C::rift_app}, std::nullopt, true},
      {D::wmr, "Windows MR", {C::wmr_steamvr}, std::nullopt, true},
      {D::other_headset, "", {C::steamvr_other}, std::nullopt, true},
  };
  return rows;
}

const std::vector<PlayConnectionRow>& play_connection_rows() {
  static const std::vector<PlayConnectionRow> rows = {
      {C::pico_connect, "PICO Connect", "pico_runtime", "https://www.picoxr.com/"},
      {C::standalone, "", std::nullopt, "https://wiki.vrchat.com/wiki/Getting_Started"},
      {C::quest_link, "Quest Link / Air Link", "oculus_runtime", kMetaQuestSetup},
      {C::steam_link, "Steam Link", std::nullopt, "https://help.steampowered.com/en/faqs/view/0E2C-406B-9135-38A4"},
      {C::virtual_desktop, "Virtual Desktop", "virtual_desktop", "https://www.vrdesktop.net/"},
      {C::alvr, "ALVR", "alvr", "https://github.com/alvr-org/ALVR"},
      {C::steam_frame, "SteamVR", "steamvr", "https://store.steampowered.com/hardware/steamframe"},
      {C::vive_hub, "VIVE Hub", "vive_runtime", "https://www.vive.com/us/vive-hub/download/"},
      {C::steamvr_direct, "SteamVR", "steamvr", kSteamVrStorePage},
      {C::psvr2_app, "PlayStation VR2 App", "psvr2",
       "https://www.playstation.com/en-us/support/hardware/pc-prepare-ps-vr2/"},
      {C::bigscreen_driver, "Bigscreen Beyond Utility", "bigscreen_beyond", "https://www.bigscreenvr.com/mybeyond/"},
      {C::pimax_play, "Pimax Play", "pimax_runtime", "https://pimax.com/support/downloads"},
      {C::varjo_base, "Varjo Base", "varjo_runtime", "https://support.varjo.com/hc/en-us/downloads"},
      {C::meganex_configurator, "MeganeX Configurator", std::nullopt, "https://shiftall.net/meganex8k-manual-en"},
      {C::rift_app, "Meta Horizon Link", "oculus_runtime", kMetaQuestSetup},
      {C::wmr_steamvr, "Windows Mixed Reality for SteamVR", std::nullopt, "https://store.steampowered.com/app/719950/"},
      {C::steamvr_other, "SteamVR", "steamvr", kSteamVrStorePage},
  };
  return rows;
}

// Rows are in declaration order, so an id is its row's index.
const PlayPlatformRow& play_platform_row(PlayPlatformId id) { return play_platform_rows()[static_cast<std::size_t>(id)]; }
const PlayDeviceRow& play_device_row(PlayDeviceId id) { return play_device_rows()[static_cast<std::size_t>(id)]; }
const PlayConnectionRow& play_connection_row(PlayConnectionId id) {
  return play_connection_rows()[static_cast<std::size_t>(id)];
}

std::string_view play_store_name(const std::optional<std::string_view>& store) {
  if (store == "pico") return "PICO Store";
  if (store == "meta") return "Meta Horizon Store";
  if (store == "viveport") return "VIVEPORT";
  return "the headset store";
}

json::Value list_play_setups() {
  json::Array platforms;
  json::Array devices;
  json::Array connections;
  collect_play_platform_entries(play_platform_rows(), platforms);
  collect_play_device_entries(play_device_rows(), devices);
  collect_play_connection_entries(play_connection_rows(), connections);
  json::Object document;
  document.insert("schemaVersion", "telvo.scenario-environment/v0.2");
  document.insert("platforms", json::Value(std::move(platforms)));
  document.insert("devices", json::Value(std::move(devices)));
  document.insert("connections", json::Value(std::move(connections)));
  return json::Value(std::move(document));
}

}  // namespace telvo::orchestrator
