#include "orchestrator/tool_descriptors.hpp"

#include <algorithm>
#include <array>

#include "core/encoding.hpp"
#include "core/utf16.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::array<ExternalToolDescriptor, 12> kExternal = {{
    {"vrcft", "3329480", "VRCFaceTracking", "VRCFaceTracking.exe", "vrcfacetracking.exe"},
    {"space", "3368750", "01spacecalibrator", "SpaceCalibrator.exe", "spacecalibrator.exe"},
    {"advanced", "1009850", "OVR_AdvancedSettings", "AdvancedSettings.exe", "advancedsettings.exe"},
    {"toolkit", "1068820", "OVR Toolkit", "Launcher/OVR Toolkit Launcher.exe", "ovr toolkit launcher.exe"},
    {"oyasumi", "2538150", "OyasumiVR", "OyasumiVR.exe", "oyasumivr.exe"},
    {"translator", "4304620", "OVR Overlay Translator", "OVR-Overlay-Translator.exe", "ovr-overlay-translator.exe"},
    {"chilloutvr", "661130", "ChilloutVR", "ChilloutVR.exe", "chilloutvr.exe"},
    {"reborn", "2089520", "Reborn", "Reborn.exe", "reborn.exe"},
    {"vrchat", "438100", "VRChat", "VRChat.exe", "vrchat.exe"},
    {"steamvr", "250820", "SteamVR", "bin/win64/vrstartup.exe", "vrstartup.exe"},
    {"desktopplus", "1494460", "DesktopPlus", "DesktopPlus.exe", "desktopplus.exe"},
    {"fpsvr", "908520", "fpsVR", "fpsVR.exe", "fpsvr.exe"},
}};

// Project page, download address, digest and size are configuration values that could not be
// verified here; they stay empty (and 0) until they are.
constexpr std::array<OfficialToolDescriptor, 4> kOfficial = {{
    {"slimevr", "", "", "slimevr_web_installer.exe", "5.0.0", "", "SlimeVR.exe", "slimevr.exe", 0, true, true},
    {"vrct", "", "", "VRCT_3.6.1_x64-setup.exe", "3.6.1", "", "VRCT.exe", "vrct.exe", 0, false, false},
    {"vrcx", "", "", "VRCX_2026.09.16_Setup.exe", "2026.09.16", "", "VRCX.exe", "vrcx.exe", 0, false, true},
    {"vrcs", "", "", "VRCS-0.3.7-windows-x64.exe", "0.3.7", "", "VRCS.exe", "vrcs.exe", 0, false, false},
}};

template <typename T, std::size_t N>
const T* find_by_id(const std::array<T, N>& table, std::string_view id) {
  auto it = std::find_if(table.begin(), table.end(), [&](const T& row) { return row.id == id; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::span<const ExternalToolDescriptor> external_tools() { return kExternal; }
std::span<const OfficialToolDescriptor> official_tools() { return kOfficial; }

const ExternalToolDescriptor* find_external_tool(std::string_view id) {
  return find_by_id(kExternal, id);
}
const OfficialToolDescriptor* find_official_tool(std::string_view id) {
  return find_by_id(kOfficial, id);
}

std::string windows_path_key(const std::filesystem::path& path) {
  std::string key = core::path_utf8_lossy(path);
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool same_windows_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return windows_path_key(a) == windows_path_key(b);
}

}  // namespace telvo::orchestrator
