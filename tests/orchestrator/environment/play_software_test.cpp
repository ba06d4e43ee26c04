#include "orchestrator/environment/play_software.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace {

using platform::RegistryHive;
using testing::FakeMachine;

const std::string kSteam = "C:\\Program Files (x86)\\Steam";

std::vector<std::string> texts(const json::Value* v) {
  std::vector<std::string> out;
  if (v != nullptr)
    for (const auto& e : v->as_array()) out.push_back(e.as_string());
  return out;
}

TEST(PlaySoftwareTest, LibraryFolderLines) {
  const std::string vdf =
      "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
      "\t\t\"label\"\t\t\"\"\r\n\t}\r\n\t\"1\"\r\n\t{\r\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\r\n"
      "\t\t\"Path\"\t\t\"E:\\\\Capital\"\r\n\t\t\"path\"\t\t\"\"\r\n\t\t\"path\"\t\"\"\"\r\n"
      "\t\t\"path\" unquoted\\\\\\\\x\r\n\t\t\"path\"\t\"open\r\n\"path\"  \"/home/u/lib\"";
  EXPECT_EQ(parse_library_folder_lines(vdf),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary", "\"",
                                      "unquoted\\\\x", "\"open", "/home/u/lib"}));
}

TEST(PlaySoftwareTest, SteamFromTheRegistryElseTheFirstCandidateWithItsLibraries) {
  FakeMachine m;
  m.value(RegistryHive::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath",
          json::Value("D:\\Gone\\Steam"));
  m.file(kSteam + "\\steamapps\\libraryfolders.vdf",
         "\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\"path\"\t\t\"D:\\\\SteamLibrary\"\n");
  m.file("D:\\SteamLibrary\\steamapps\\common\\VRChat\\VRChat.exe");
  auto p = m.probe();
  auto steam = find_steam_library_folders(p);
  ASSERT_TRUE(steam.has_value());
  EXPECT_EQ(steam->install_folder, kSteam);
  EXPECT_EQ(steam->library_roots,
            (std::vector<std::string>{kSteam + "\\steamapps\\common", "D:\\SteamLibrary\\steamapps\\common"}));
  auto item = detect_steam(p);
  EXPECT_EQ(item.presence, DetectionPresence::detected);
  EXPECT_EQ(json::to_compact_string(item.facts),
            R"({"path":"C:\\Program Files (x86)\\Steam","libraryRoots":["C:\\Program Files (x86)\\Steam\\steamapps\\common","D:\\SteamLibrary\\steamapps\\common"]})");
  auto vrchat = detect_vrchat(p);
  EXPECT_EQ(vrchat.presence, DetectionPresence::detected);
  EXPECT_EQ(vrchat.facts.get("exe")->as_string(), "D:\\SteamLibrary\\steamapps\\common\\VRChat\\VRChat.exe");
}

TEST(PlaySoftwareTest, NothingInstalledSearchesTheFallbacks) {
  FakeMachine m;
  auto p = m.probe({{"HOME", ""}});
  auto steam = detect_steam(p);
  EXPECT_EQ(steam.presence, DetectionPresence::not_detected);
  EXPECT_FALSE(steam.error_code.has_value());
  EXPECT_EQ(steam.facts.get("registryKey")->as_string(), "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam:InstallPath");
  EXPECT_EQ(texts(steam.facts.get("searchedCandidates")), std::vector<std::string>{kSteam});
  auto vrchat = detect_vrchat(p);
  EXPECT_EQ(texts(vrchat.facts.get("searchedRoots")), std::vector<std::string>{kSteam + "\\steamapps\\common"});
  auto items = read_play_software_facts(p);
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.check_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"steam", "vrchat", "steamvr", "pico_runtime", "unity_hub"}));
}

TEST(PlaySoftwareTest, WrongKindsAreNotDetectedAndAnyKindOfCandidateIs) {
  FakeMachine m;
  m.folder(kSteam + "\\steamapps\\common\\VRChat\\VRChat.exe");  // a folder, not the program
  m.file(kSteam + "\\steamapps\\common\\SteamVR");               // a file, not a folder
  m.file("C:\\Program Files\\PICO Connect");                    // a plain file counts
  auto p = m.probe({{"HOME", ""}});
  EXPECT_EQ(detect_steam(p).presence, DetectionPresence::detected);
  EXPECT_EQ(texts(detect_steam(p).facts.get("libraryRoots")).size(), 1u);  // no library list
  EXPECT_EQ(detect_vrchat(p).presence, DetectionPresence::not_detected);
  EXPECT_EQ(detect_steam_app_folder(p, "steamvr", "SteamVR").presence, DetectionPresence::not_detected);
  auto pico = detect_first_existing_candidate(p, "pico_runtime", p.vr_runtime_dirs.pico_connect);
  EXPECT_EQ(pico.presence, DetectionPresence::detected);
  EXPECT_EQ(json::to_compact_string(pico.facts), R"({"root":"C:\\Program Files\\PICO Connect","searchedCandidates":["C:\\Program Files\\PICO Connect"]})");
  auto none = detect_first_existing_candidate(p, "x", {});
  EXPECT_EQ(none.presence, DetectionPresence::not_detected);
  EXPECT_EQ(json::to_compact_string(none.facts), R"({"searchedCandidates":[]})");
}

}  // namespace
}  // namespace telvo::orchestrator
