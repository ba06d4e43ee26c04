// The detectors against this machine's own registry and files: each case writes the keys it needs
// under HKCU (HKLM where the system lets the test write there) and removes them at the end.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <iostream>

#include "core/json_write.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/environment/manager_apps.hpp"
#include "orchestrator/environment/play_software.hpp"
#include "orchestrator/environment/system_facts.hpp"
#include "orchestrator/environment/unity_hub.hpp"
#include "orchestrator/environment/vr_runtimes.hpp"
#include "platform/system_release.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace detection_win32_test {

namespace fs = std::filesystem;

// Keys written for one case and removed with it. A key that is there before the case is never
// written to: the case is skipped rather than change what the machine holds.
class PlantedKeys {
 public:
  PlantedKeys() = default;
  PlantedKeys(const PlantedKeys&) = delete;
  PlantedKeys& operator=(const PlantedKeys&) = delete;
  ~PlantedKeys() {
    for (auto it = planted_.rbegin(); it != planted_.rend(); ++it) {
      HKEY parent = nullptr;
      if (::RegOpenKeyExW(it->root, it->parent.c_str(), 0, KEY_ALL_ACCESS | it->view, &parent) != ERROR_SUCCESS) continue;
      ::RegDeleteTreeW(parent, it->name.c_str());
      ::RegDeleteKeyExW(parent, it->name.c_str(), it->view, 0);
      ::RegCloseKey(parent);
    }
  }

  // Writes one value; false when the key was there before or cannot be made here (see why_not).
  bool value(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type, const void* data, DWORD bytes,
             REGSAM view = 0) {
    if (!plant(root, key, view)) return false;
    HKEY handle = nullptr;
    if (!ok(::RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE | view, &handle))) return false;
    const bool written = ok(::RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes));
    ::RegCloseKey(handle);
    return written;
  }
  // Why the last write did not happen: a key that was there before and writes the system refuses
  // (HKLM without administrator rights) leave the case unrun; anything else is a fault.
  bool may_skip() const { return existed_ || status_ == ERROR_ACCESS_DENIED; }
  bool text(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& data, REGSAM view = 0) {
    return value(root, key, name, REG_SZ, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)), view);
  }
  bool text(HKEY root, const std::wstring& key, const std::wstring& name, const fs::path& data) {
    return text(root, key, name, data.native());
  }

 private:
  struct Planted {
    HKEY root;
    std::wstring parent, name;
    REGSAM view;
  };

  bool exists(HKEY root, const std::wstring& key, REGSAM view) const {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return false;
    ::RegCloseKey(handle);
    return true;
  }
  bool ours(HKEY root, const std::wstring& key, REGSAM view) const {
    for (const Planted& p : planted_) {
      const std::wstring top = p.parent.empty() ? p.name : p.parent + L"\\" + p.name;
      if (p.root == root && p.view == view && (key == top || key.starts_with(top + L"\\"))) return true;
    }
    return false;
  }
  // Creates the key, remembering its highest ancestor that was missing.
  bool plant(HKEY root, const std::wstring& key, REGSAM view) {
    if (ours(root, key, view)) return create(root, key, view);
    if (exists(root, key, view)) {
      existed_ = true;
      return false;
    }
    std::size_t cut = 0;
    while (true) {
      const std::size_t next = key.find(L'\\', cut == 0 ? 0 : cut + 1);
      const std::wstring prefix = key.substr(0, next);
      if (!exists(root, prefix, view)) {
        const std::size_t slash = prefix.rfind(L'\\');
        planted_.push_back({root, slash == std::wstring::npos ? L"" : prefix.substr(0, slash),
                            slash == std::wstring::npos ? prefix : prefix.substr(slash + 1), view});
        break;
      }
      cut = next;
    }
    if (!create(root, key, view)) {
      planted_.pop_back();
      return false;
    }
    return true;
  }
  bool ok(LSTATUS status) {
    status_ = status;
    return status == ERROR_SUCCESS;
  }
  bool create(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY handle = nullptr;
    if (!ok(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &handle, nullptr)))
      return false;
    ::RegCloseKey(handle);
    return true;
  }

  std::vector<Planted> planted_;
  bool existed_ = false;
  LSTATUS status_ = ERROR_SUCCESS;
};

fs::path program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "MZ" << std::string(62, '\0');
  return path;
}

std::string text_of(const fs::path& path) { return core::path_utf8_lossy(path); }

// The probe of this machine: its registry and files, with the user's folders in `dir` so that no
// installed program of the machine is found by its default place.
EnvironmentProbe machine_probe(const telvo::testing::TempDir& dir) {
  EnvironmentProbeInputs inputs;
  inputs.env = platform::fixed_environment({{"USERPROFILE", text_of(dir / "profile")},
                                            {"LOCALAPPDATA", text_of(dir / "local")},
                                            {"APPDATA", text_of(dir / "roaming")},
                                            {"ProgramFiles", text_of(dir / "programs")}});
  inputs.registry = platform::system_registry_source();
  return new_environment_probe(inputs);
}

std::string fact(const EnvironmentCheckItemV1& item, std::string_view key) {
  const json::Value* value = item.facts.get(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string("<none>");
}

const std::wstring kHubKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub";
const std::wstring kPackagesKey =
    L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

struct Case {
  std::string name;
  std::function<bool(PlantedKeys&, const telvo::testing::TempDir&)> plant;  // false: the machine does not allow it
  DetectionPresence presence;
  std::function<void(const EnvironmentCheckItemV1&, const telvo::testing::TempDir&)> check;
};

// Whether a case's keys were written; a case whose keys the machine holds already, or does not
// let the test write, is told and not run.
bool planted(const std::string& name, const PlantedKeys& keys, bool written) {
  if (written) return true;
  EXPECT_TRUE(keys.may_skip()) << name << ": a key could not be written";
  std::cout << "[ note ] " << name << ": its keys exist already or cannot be written here; not run\n";
  return false;
}

void run_cases(const std::vector<Case>& cases, const std::function<EnvironmentCheckItemV1(const EnvironmentProbe&)>& detect) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    telvo::testing::TempDir dir;
    PlantedKeys keys;
    if (!planted(c.name, keys, c.plant(keys, dir))) continue;
    const EnvironmentCheckItemV1 item = detect(machine_probe(dir));
    EXPECT_EQ(item.presence, c.presence) << json::to_compact_string(item.facts);
    if (c.check) c.check(item, dir);
  }
}

TEST(DetectionWin32Test, UnityHubFromItsUninstallEntriesAndPackages) {
  const DWORD number = 1;
  const std::wstring too_long(20'000, L'a');
  const std::vector<Case> cases = {
      {"quoted icon with an index, per user",
       [](PlantedKeys& k, const telvo::testing::TempDir& d) {
         const fs::path exe = program(d / "hub" / "Unity Hub.exe");
         return k.text(HKEY_CURRENT_USER, kHubKey, L"DisplayIcon", L"\"" + exe.native() + L"\",0");
       },
       DetectionPresence::detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir& d) {
         EXPECT_EQ(fact(item, "exe"), text_of(d / "hub" / "Unity Hub.exe"));
         EXPECT_EQ(fact(item, "via"), "registry");
         EXPECT_EQ(fact(item, "registryKey"), "HKCU\\" + core::path_utf8_lossy(fs::path(kHubKey)));
       }},
      {"the user's entry names a missing file, the machine's a present one",
       [](PlantedKeys& k, const telvo::testing::TempDir& d) {
         const fs::path exe = program(d / "hub" / "Unity Hub.exe");
         return k.text(HKEY_CURRENT_USER, kHubKey, L"DisplayIcon", (d / "gone" / "Unity Hub.exe").native()) &&
                k.text(HKEY_LOCAL_MACHINE, kHubKey, L"DisplayIcon", exe.native() + L",0");
       },
       DetectionPresence::detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir& d) {
         EXPECT_EQ(fact(item, "exe"), text_of(d / "hub" / "Unity Hub.exe"));
         EXPECT_EQ(fact(item, "registryKey"), "HKLM\\" + core::path_utf8_lossy(fs::path(kHubKey)));
       }},
      {"a newer package before an older one",
       [](PlantedKeys& k, const telvo::testing::TempDir& d) {
         program(d / "p39" / "app" / "Unity Hub.exe");
         program(d / "p310" / "app" / "Unity Hub.exe");
         return k.text(HKEY_CURRENT_USER, kPackagesKey + L"\\UnityTechnologies.UnityHub_3.10", L"PackageRootFolder",
                       d / "p310") &&
                k.text(HKEY_CURRENT_USER, kPackagesKey + L"\\UnityTechnologies.UnityHub_3.9", L"PackageRootFolder",
                       d / "p39") &&
                k.text(HKEY_CURRENT_USER, kPackagesKey + L"\\unitytechnologies.unityhub_4.0", L"PackageRootFolder",
                       d / "p310");
       },
       DetectionPresence::detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir& d) {
         EXPECT_EQ(fact(item, "exe"), text_of(d / "p39" / "app" / "Unity Hub.exe"));
         EXPECT_EQ(fact(item, "package"), "UnityTechnologies.UnityHub_3.9");
       }},
      // Values that are not a usable text: a number, one too long for the value buffer, one whose
      // path goes on after a NUL, an icon index with a sign.
      {"bad values",
       [&](PlantedKeys& k, const telvo::testing::TempDir& d) {
         const fs::path exe = program(d / "hub" / "Unity Hub.exe");
         const std::wstring after_nul = exe.native() + std::wstring(1, L'\0') + L"x";
         return k.value(HKEY_CURRENT_USER, kHubKey, L"DisplayIcon", REG_DWORD, &number, sizeof number) &&
                k.text(HKEY_LOCAL_MACHINE, kHubKey, L"DisplayIcon", too_long) &&
                k.value(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub",
                        L"DisplayIcon", REG_SZ, after_nul.c_str(),
                        static_cast<DWORD>((after_nul.size() + 1) * sizeof(wchar_t))) &&
                k.text(HKEY_CURRENT_USER, kPackagesKey + L"\\UnityTechnologies.UnityHub_1", L"PackageRootFolder",
                       exe.native() + L",-1");
       },
       DetectionPresence::not_detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir&) {
         EXPECT_EQ(json::to_compact_string(*item.facts.get("registryKeys")),
                   R"(["HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub",)"
                   R"("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub",)"
                   R"("HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub"])");
       }},
      {"a per-user install wins over the registry",
       [](PlantedKeys& k, const telvo::testing::TempDir& d) {
         program(d / "local" / "Programs" / "Unity Hub" / "Unity Hub.exe");
         return k.text(HKEY_CURRENT_USER, kHubKey, L"DisplayIcon", program(d / "hub" / "Unity Hub.exe"));
       },
       DetectionPresence::detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir& d) {
         EXPECT_EQ(fact(item, "exe"), text_of(d / "local") + "\\Programs\\Unity Hub\\Unity Hub.exe");
         EXPECT_EQ(fact(item, "via"), "path");
       }},
  };
  run_cases(cases, detect_unity_hub);
}

TEST(DetectionWin32Test, UnityHubEntryThroughALink) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  telvo::testing::TempDir dir;
  PlantedKeys keys;
  const fs::path exe = program(dir / "hub" / "Unity Hub.exe");
  fs::create_symlink(exe, dir / "link.exe");
  fs::create_symlink(dir / "gone.exe", dir / "dangling.exe");
  if (!keys.text(HKEY_CURRENT_USER, kHubKey, L"DisplayIcon", dir / "dangling.exe") ||
      !keys.text(HKEY_LOCAL_MACHINE, kHubKey, L"DisplayIcon", dir / "link.exe"))
    GTEST_SKIP() << "the Unity Hub keys exist already or cannot be written here";
  // A link is judged by its target: the dangling one is passed over, the other one counts.
  const auto item = detect_unity_hub(machine_probe(dir));
  EXPECT_EQ(fact(item, "exe"), text_of(dir / "link.exe"));
  EXPECT_EQ(fact(item, "registryKey"), "HKLM\\" + core::path_utf8_lossy(fs::path(kHubKey)));
}

TEST(DetectionWin32Test, SteamFromTheMachinesEntryInBothViews) {
  const auto plant_steam = [](const telvo::testing::TempDir& d) {
    fs::create_directories(d / "steam" / "steamapps" / "common");
    program(d / "lib" / "steamapps" / "common" / "VRChat" / "VRChat.exe");
    std::string lib = text_of(d / "lib");
    std::string doubled;
    for (char c : lib) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::ofstream(d / "steam" / "steamapps" / "libraryfolders.vdf")
        << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << doubled << "\"\n\t}\n}\n";
  };
  const std::vector<Case> cases = {
      {"the machine's 32-bit entry, by its explicit path",
       [&](PlantedKeys& k, const telvo::testing::TempDir& d) {
         plant_steam(d);
         return k.text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath", d / "steam");
       },
       DetectionPresence::detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir& d) {
         EXPECT_EQ(fact(item, "path"), text_of(d / "steam"));
         EXPECT_EQ(json::to_compact_string(*item.facts.get("libraryRoots")),
                   json::to_compact_string(json::Value(json::Array{
                       json::Value(text_of(d / "steam") + "\\steamapps\\common"),
                       json::Value(text_of(d / "lib") + "\\steamapps\\common")})));
       }},
      // What a 32-bit installer writes to SOFTWARE\Valve\Steam lands in the 32-bit view.
      {"written through the 32-bit view",
       [&](PlantedKeys& k, const telvo::testing::TempDir& d) {
         plant_steam(d);
         return k.text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", L"InstallPath", (d / "steam").native(),
                       KEY_WOW64_32KEY);
       },
       DetectionPresence::detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir& d) {
         EXPECT_EQ(fact(item, "path"), text_of(d / "steam"));
       }},
      {"an entry naming a missing folder",
       [](PlantedKeys& k, const telvo::testing::TempDir& d) {
         return k.text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath", d / "gone");
       },
       DetectionPresence::not_detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir&) {
         EXPECT_EQ(fact(item, "registryKey"), "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam:InstallPath");
       }},
  };
  run_cases(cases, detect_steam);
  // VRChat is found in the second library the Steam entry leads to.
  telvo::testing::TempDir dir;
  PlantedKeys keys;
  plant_steam(dir);
  if (keys.text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath", dir / "steam")) {
    EXPECT_EQ(fact(detect_vrchat(machine_probe(dir)), "exe"),
              text_of(dir / "lib") + "\\steamapps\\common\\VRChat\\VRChat.exe");
  }
}

TEST(DetectionWin32Test, OpenXrActiveRuntime) {
  const std::wstring key = L"SOFTWARE\\Khronos\\OpenXR\\1";
  const auto manifest = [](const telvo::testing::TempDir& d, const std::string& name, const std::string& body) {
    fs::create_directories(d / "rt");
    std::ofstream(d / "rt" / name) << body;
    return d / "rt" / name;
  };
  const DWORD number = 3;
  const std::vector<Case> cases = {
      {"the machine's value before the user's",
       [&](PlantedKeys& k, const telvo::testing::TempDir& d) {
         return k.text(HKEY_LOCAL_MACHINE, key, L"ActiveRuntime", manifest(d, "m.json", R"({"runtime":{"name":"SteamVR"}})")) &&
                k.text(HKEY_CURRENT_USER, key, L"ActiveRuntime", manifest(d, "u.json", R"({"runtime":{"name":"Oculus"}})"));
       },
       DetectionPresence::detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir& d) {
         EXPECT_EQ(fact(item, "activeRuntimePath"), text_of(d / "rt" / "m.json"));
         EXPECT_EQ(fact(item, "runtimeName"), "SteamVR");
       }},
      {"the user's value alone",
       [&](PlantedKeys& k, const telvo::testing::TempDir& d) {
         return k.text(HKEY_CURRENT_USER, key, L"ActiveRuntime", manifest(d, "u.json", R"({"runtime":{"name":"Oculus"}})"));
       },
       DetectionPresence::detected,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir&) {
         EXPECT_EQ(fact(item, "runtimeName"), "Oculus");
       }},
      {"a manifest that is missing",
       [&](PlantedKeys& k, const telvo::testing::TempDir& d) {
         return k.text(HKEY_CURRENT_USER, key, L"ActiveRuntime", d / "rt" / "gone.json");
       },
       DetectionPresence::detection_failed,
       [](const EnvironmentCheckItemV1& item, const telvo::testing::TempDir& d) {
         EXPECT_EQ(fact(item, "activeRuntimePath"), text_of(d / "rt" / "gone.json"));
         EXPECT_EQ(item.error_code, "telvo.env.read_failed");
       }},
      {"a value that is a number",
       [&](PlantedKeys& k, const telvo::testing::TempDir&) {
         return k.value(HKEY_CURRENT_USER, key, L"ActiveRuntime", REG_DWORD, &number, sizeof number);
       },
       DetectionPresence::not_detected, nullptr},
  };
  run_cases(cases, detect_openxr_runtime);
}

TEST(DetectionWin32Test, ManagerAppsFromInstallFoldersAppPathsAndUninstallEntries) {
  const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::wstring app_paths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  struct AppCase {
    std::string name;
    std::function<bool(PlantedKeys&, const telvo::testing::TempDir&)> plant;
    std::string vcc, alcom;  // presences
    std::function<fs::path(const telvo::testing::TempDir&)> alcom_path;
  };
  const std::vector<AppCase> cases = {
      {"nothing installed", [](PlantedKeys&, const telvo::testing::TempDir&) { return true; }, "not_found", "not_found",
       nullptr},
      {"quoted App Paths default and an InstallLocation with the second program name",
       [&](PlantedKeys& k, const telvo::testing::TempDir& d) {
         const fs::path vcc = program(d / "vcc" / "CreatorCompanion.exe");
         program(d / "alcom" / "vrc-get-gui.exe");
         return k.text(HKEY_CURRENT_USER, app_paths + L"CreatorCompanion.exe", L"", L"\"" + vcc.native() + L"\"") &&
                k.text(HKEY_LOCAL_MACHINE, uninstall + L"ALCOM_is1", L"InstallLocation",
                       L"\"" + (d / "alcom").native() + L"\"");
       },
       "found", "found", [](const telvo::testing::TempDir& d) { return d / "alcom" / "vrc-get-gui.exe"; }},
      // An entry pointing at a folder without the program, one naming a folder as the program, and
      // values that are no text are passed over.
      {"entries that lead nowhere",
       [&](PlantedKeys& k, const telvo::testing::TempDir& d) {
         fs::create_directories(d / "empty");
         fs::create_directories(d / "dir" / "CreatorCompanion.exe");
         const DWORD number = 1;
         return k.text(HKEY_CURRENT_USER, uninstall + L"ALCOM", L"InstallLocation", d / "empty") &&
                k.text(HKEY_CURRENT_USER, app_paths + L"CreatorCompanion.exe", L"", (d / "dir" / "CreatorCompanion.exe").native()) &&
                k.value(HKEY_CURRENT_USER, uninstall + L"VRChat Creator Companion", L"InstallLocation", REG_DWORD,
                        &number, sizeof number);
       },
       "not_found", "not_found", nullptr},
  };
  for (const AppCase& c : cases) {
    SCOPED_TRACE(c.name);
    telvo::testing::TempDir dir;
    PlantedKeys keys;
    if (!planted(c.name, keys, c.plant(keys, dir))) continue;
    const auto probe = machine_probe(dir);
    core::SystemClock clock;
    const ManagerApps apps = inspect_manager_apps(probe, platform::fixed_environment({}), clock);
    ASSERT_EQ(apps.apps.size(), 3u);
    EXPECT_EQ(apps.apps[1].presence, c.vcc);
    EXPECT_EQ(apps.apps[2].presence, c.alcom);
    if (c.alcom_path) {
      EXPECT_EQ(apps.apps[2].path, c.alcom_path(dir));
    }
  }
}

// The version facts are Windows's own; nothing is written for them.
TEST(DetectionWin32Test, WindowsVersionFromTheMachine) {
  const auto item = detect_windows_version(*platform::system_registry_source());
  ASSERT_EQ(item.presence, DetectionPresence::detected) << json::to_compact_string(item.facts);
  EXPECT_NE(fact(item, "productName"), "<none>");
  const auto release = platform::system_release();
  ASSERT_TRUE(release.has_value());
  EXPECT_TRUE(release->ends_with("." + fact(item, "build"))) << *release << " " << fact(item, "build");
}

}  // namespace detection_win32_test
}  // namespace telvo::orchestrator
