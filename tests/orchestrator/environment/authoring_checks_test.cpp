#include "orchestrator/environment/authoring_checks.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace {

using testing::FakeMachine;
using testing::ScriptedRunner;

EnvironmentProbe probe_with_root(const FakeMachine& m, const std::string& root) {
  auto p = m.probe();
  p.unity_editor_root = root;
  p.vpm_cli_program = "/opt/vpm/vpm";
  return p;
}

TEST(AuthoringChecksTest, UnityEditorsUnderTheRoot) {
  FakeMachine m;
  const std::string root = "C:\\Program Files\\Unity\\Hub\\Editor";
  auto missing = detect_unity_editors(probe_with_root(m, root));
  EXPECT_EQ(missing.presence, DetectionPresence::not_detected);
  EXPECT_EQ(json::to_compact_string(missing.facts), R"({"root":"C:\\Program Files\\Unity\\Hub\\Editor"})");
  m.folder(root);
  EXPECT_EQ(json::to_compact_string(detect_unity_editors(probe_with_root(m, root)).facts),
            R"({"root":"C:\\Program Files\\Unity\\Hub\\Editor"})");
  for (const std::string v : {"2021.3.5f1", "2022.3.22f1", "2019.4.31f1", "2022.3.2t3"})
    m.file(root + "\\" + v + "\\Editor\\Unity.exe");
  auto item = detect_unity_editors(probe_with_root(m, root));
  EXPECT_EQ(item.presence, DetectionPresence::detected);
  EXPECT_EQ(item.facts.get("productionTarget")->as_string(), "2022.3.22f1");
  std::vector<std::string> seen;
  for (const auto& e : item.facts.get("editors")->as_array())
    seen.push_back(e.get("version")->as_string() + " " + e.get("classification")->as_string() + " " +
                   e.get("guidanceCode")->as_string());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2022.3.22f1 production_target telvo.env_managers.editor_production_target",
                      "2022.3.2t3 tuanjie_family telvo.env_managers.editor_tuanjie_unsupported",
                      "2021.3.5f1 other_unity_version telvo.env_managers.editor_off_target",
                      "2019.4.31f1 migration_source telvo.env_managers.editor_migration_source",
                  }));
  EXPECT_EQ(item.facts.get("editors")->as_array()[0].get("path")->as_string(),
            m.native(root + "\\2022.3.22f1").string());
}

TEST(AuthoringChecksTest, StandaloneVpmToolOutcomes) {
  FakeMachine m;
  const EmbeddedVpmLibrary embedded{"telvo-vpm", "0.1.0"};
  auto run = [&](std::function<void(ScriptedRunner&)> script) {
    ScriptedRunner runner;
    script(runner);
    auto item = detect_vpm_tooling(probe_with_root(m, "/x"), runner, embedded);
    EXPECT_EQ(item.presence, DetectionPresence::detected);
    if (!runner.specs.empty()) {
      const auto& spec = runner.specs[0];
      EXPECT_EQ(spec.program, "/opt/vpm/vpm");
      EXPECT_EQ(spec.args, std::vector<std::string>{"--version"});
      EXPECT_EQ(spec.timeout, std::chrono::seconds(30));
      EXPECT_EQ(spec.max_output_bytes, 65'536u);
      EXPECT_EQ(spec.env_remove, platform::child_environment_scrub_list());
    }
    return json::to_compact_string(*item.facts.get("standaloneCli"));
  };
  EXPECT_EQ(run([](ScriptedRunner& r) {
              r.outcome.exit_code = 0;
              r.outcome.stdout_text = "  0.1.28 \r\nsecond line\n";
            }),
            R"({"state":"detected","exe":"/opt/vpm/vpm","version":"0.1.28"})");
  EXPECT_EQ(run([](ScriptedRunner& r) { r.outcome.exit_code = 1; }),
            R"({"state":"not_detected","exe":"/opt/vpm/vpm","exitCode":1})");
  EXPECT_EQ(run([](ScriptedRunner& r) { r.outcome.timed_out = true; }),
            R"({"state":"detection_failed","exe":"/opt/vpm/vpm"})");
  EXPECT_EQ(run([](ScriptedRunner& r) { r.outcome.cancelled = true; }),
            R"({"state":"not_detected","exe":"/opt/vpm/vpm","exitCode":null})");
  EXPECT_EQ(run([](ScriptedRunner& r) { r.error = core::IoError::from_errno(ENOENT); }),
            R"({"state":"not_detected","exe":"/opt/vpm/vpm"})");
  EXPECT_EQ(run([](ScriptedRunner& r) { r.outcome.exit_code = 0; }),
            R"({"state":"detected","exe":"/opt/vpm/vpm","version":""})");

  // Not found on PATH at start-up: nothing is run.
  ScriptedRunner runner;
  auto p = probe_with_root(m, "/x");
  p.vpm_cli_program.clear();
  auto item = detect_vpm_tooling(p, runner, embedded);
  EXPECT_TRUE(runner.specs.empty());
  EXPECT_EQ(json::to_compact_string(item.facts),
            R"({"embedded":{"library":"telvo-vpm","version":"0.1.0"},"standaloneCli":{"state":"not_detected","exe":"vpm"}})");
}

class FixedSettings final : public ManagerSettingsSource {
 public:
  CreatorCompanionReading read_manager_settings(const std::vector<std::filesystem::path>& candidates) const override {
    seen = candidates;
    return reading;
  }
  CreatorCompanionReading reading;
  mutable std::vector<std::filesystem::path> seen;
};

TEST(AuthoringChecksTest, CreatorCompanionReportsTheSettingsRead) {
  FakeMachine m;
  FixedSettings settings;
  auto none = detect_creator_companion(m.probe({{"LOCALAPPDATA", "C:\\L"}, {"APPDATA", "C:\\R"}, {"HOME", ""}}), settings);
  EXPECT_EQ(settings.seen, (std::vector<std::filesystem::path>{m.native("C:\\L\\VRChatCreatorCompanion\\settings.json"),
                                                                m.native("C:\\R\\VRChatCreatorCompanion\\settings.json")}));
  EXPECT_EQ(none.presence, DetectionPresence::not_detected);
  EXPECT_EQ(json::to_compact_string(none.facts),
            R"({"settingsPath":null,"projectsSource":null,"registeredProjects":0,"registeredFolders":0,"diagnostics":[]})");

  settings.reading.presence = DetectionPresence::detection_failed;
  settings.reading.error_code = "telvo.env_managers.vcc_settings_unreadable";
  settings.reading.settings_path = "/x/settings.json";
  settings.reading.projects_source = "userProjects";
  settings.reading.registered_projects = 2;
  json::Object d;
  d.insert("code", "c");
  d.insert("severity", "warning");
  d.insert("detail", "x");
  settings.reading.diagnostics.push_back(json::Value(std::move(d)));
  auto failed = detect_creator_companion(m.probe(), settings);
  EXPECT_EQ(failed.error_code, "telvo.env_managers.vcc_settings_unreadable");
  EXPECT_EQ(json::to_compact_string(failed.facts),
            R"({"settingsPath":"/x/settings.json","projectsSource":"userProjects","registeredProjects":2,)"
            R"("registeredFolders":0,"diagnostics":[{"code":"c","severity":"warning","detail":"x"}]})");
}

}  // namespace
}  // namespace telvo::orchestrator
