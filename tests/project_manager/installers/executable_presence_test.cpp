#include "project_manager/installers/executable_presence.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::DeploymentObservation;
using orchestrator::DeploymentReason;
using orchestrator::DetectionPresence;
using orchestrator::EnvironmentCheckItemV1;

EnvironmentCheckItemV1 record(std::string id, DetectionPresence presence, json::Object facts) {
  EnvironmentCheckItemV1 r;
  r.check_id = std::move(id);
  r.presence = presence;
  r.facts = json::Value(std::move(facts));
  return r;
}

json::Object facts(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& m : members) o.set(m.first, m.second);
  return o;
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "MZ";
}

TEST(ExecutablePresence, ObservationsPerRecord) {
  testing::TempDir dir;
  const std::string steam = (dir / "Steam").string();
  const std::string native = (dir / "native-steam").string();
  const std::string steamvr = (dir / "SteamVR").string();
  touch(dir / "Steam" / "steam.exe");
  touch(dir / "native-steam" / "ubuntu12_32" / "steam");
  fs::create_directories(dir / "SteamVR" / "bin" / "win64" / "vrmonitor.exe");  // a folder, not a file
  touch(dir / "Hub" / "Unity Hub.exe");
  const std::vector<EnvironmentCheckItemV1> records = {
      record("steam", DetectionPresence::detected, facts({{"path", json::Value(steam)}})),
      record("steam", DetectionPresence::detected, facts({{"root", json::Value(native)}})),
      record("steam", DetectionPresence::detected, facts({{"path", json::Value((dir / "empty").string())}})),
      record("steamvr", DetectionPresence::detected, facts({{"root", json::Value(steamvr)}})),
      record("vrchat", DetectionPresence::detected,
             facts({{"exe", json::Value(std::uint64_t{3})}, {"root", json::Value(steam)}})),
      record("unity_hub", DetectionPresence::detected, facts({{"exe", json::Value((dir / "Hub" / "Unity Hub.exe").string())}})),
      record("pico_runtime", DetectionPresence::not_detected, facts({{"path", json::Value("C:\\PICO")}})),
      record("vrchat", DetectionPresence::detection_failed, {}),
      record("other", DetectionPresence::detected, facts({{"path", json::Value(steam)}})),
  };
  const std::vector<DeploymentObservation> expected = {
      {"steam", DeploymentReason::verified, steam, std::nullopt},
      // A native Steam root is the Linux stand-in's alone; Windows knows only steam.exe.
      {"steam", fs::path::preferred_separator == '/' ? DeploymentReason::verified : DeploymentReason::unsuitable,
       native, std::nullopt},
      {"steam", DeploymentReason::unsuitable, (dir / "empty").string(), std::nullopt},
      {"steamvr", DeploymentReason::unsuitable, steamvr, std::nullopt},
      {"vrchat", DeploymentReason::unsuitable, std::nullopt, std::nullopt},
      {"unity_hub", DeploymentReason::verified, (dir / "Hub" / "Unity Hub.exe").string(), std::nullopt},
      {"pico_runtime", DeploymentReason::missing, "C:\\PICO", std::nullopt},
      {"vrchat", DeploymentReason::detection_failed, std::nullopt, std::nullopt},
      {"other", DeploymentReason::unsuitable, steam, std::nullopt},
  };
  EXPECT_EQ(observations_from_play_software(records), expected);
}

TEST(ExecutablePresence, ProgramFilesOfTheComponents) {
  testing::TempDir dir;
  touch(dir / "PICO" / "PICO Connect.exe");
  const std::string pico = (dir / "PICO").string();
  EXPECT_EQ(component_program("pico_runtime", pico), dir / "PICO" / "PICO Connect.exe");
  EXPECT_TRUE(executable_usable("pico_runtime", pico));
  EXPECT_EQ(component_program("unity_hub", pico), dir / "PICO");
  EXPECT_FALSE(executable_usable("unity_hub", pico));  // the path is a folder
  EXPECT_EQ(component_program("steam", (dir / "Steam").string()), dir / "Steam" / "steam.exe");
  EXPECT_EQ(component_program("other", pico), std::nullopt);
}

TEST(ExecutablePresence, ComponentExecutablesInRequestOrder) {
  testing::TempDir dir;
  touch(dir / "PICO" / "PICO Connect.exe");
  const std::string pico = (dir / "PICO").string();
  const std::vector<EnvironmentCheckItemV1> records = {
      record("pico_runtime", DetectionPresence::detected, facts({{"root", json::Value(pico)}})),
      record("unity_hub", DetectionPresence::detected, facts({{"exe", json::Value(pico)}})),
      record("steam", DetectionPresence::not_detected, facts({{"path", json::Value((dir / "Steam").string())}})),
      record("steam", DetectionPresence::detected, facts({{"path", json::Value(pico)}})),  // not the first
  };
  const std::vector<std::string_view> asked = {"pico_runtime", "vrchat", "unity_hub", "steam"};
  const auto answers = collect_component_executables(asked, records);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].state, "verified");
  EXPECT_EQ(answers[0].executable, dir / "PICO" / "PICO Connect.exe");
  EXPECT_EQ(answers[1].state, "unknown");
  EXPECT_EQ(answers[1].executable, std::nullopt);
  EXPECT_EQ(answers[2].state, "unusable");  // the path is a folder
  EXPECT_EQ(answers[2].executable, std::nullopt);
  EXPECT_EQ(answers[3].state, "missing");
  EXPECT_EQ(answers[3].executable, dir / "Steam" / "steam.exe");
}

}  // namespace
}  // namespace telvo::project_manager
