#include "kelm_provider/environment_setup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelm_provider/editor_selection.hpp"
#include "kelm_provider/entry.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm_provider {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

void make_editor(const std::filesystem::path& root, const std::string& version) {
  std::filesystem::create_directories(root / version / "Editor");
  std::ofstream(root / version / "Editor" / "Unity") << "editor";
}

class EnvironmentSetupTest : public ::testing::Test {
 protected:
  // Runs the set-up; the lines it wrote.
  std::vector<std::string> run(Env env, Result<provider_host::HostInputs, std::string>* out = nullptr) {
    std::vector<std::string> lines;
    if (!env.count("TELVO_UNITY_EDITORS_ROOT")) env["TELVO_UNITY_EDITORS_ROOT"] = (dir / "editors").string();
    if (!env.count("TELVO_PROJECT_ROOT")) env["TELVO_PROJECT_ROOT"] = (dir / "projects").string();
    auto result = build_environment(platform::fixed_environment(env), folders(),
                                    [&](std::string_view line) { lines.emplace_back(line); });
    if (out != nullptr) *out = std::move(result);
    return lines;
  }
  std::string data() const { return (dir / "data").string(); }
  // An absolute path below the test's folder.
  std::string at(const std::string& relative) const { return (dir / relative).string(); }
  // The user's folders: a home folder below the test's folder.
  platform::KnownFolders folders() const {
    return platform::KnownFolders::from_environment(platform::fixed_environment({{"HOME", (dir / "home").string()}}));
  }
  testing::TempDir dir;
};

const std::string kNoEditorLine =
    "TELVO provider: no usable editor selection (NotDetected); job execution stays unavailable";

TEST_F(EnvironmentSetupTest, LinesOfTheOptionalParts) {
  struct Case {
    Env env;
    std::vector<std::string> lines;
    bool warehouse;
  };
  const std::string warehouse = (dir / "wh").string();
  const Case cases[] = {
      {{{"TELVO_PROVIDER_DATA", data()}}, {kNoEditorLine}, false},
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", warehouse}, {"TELVO_WAREHOUSE_DEFAULT_MODE", ""}},
       {kNoEditorLine}, true},
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", warehouse}, {"TELVO_WAREHOUSE_DEFAULT_MODE", "GENERATE_VPM"}},
       {"TELVO provider: TELVO_WAREHOUSE_DEFAULT_MODE=GENERATE_VPM is not a frozen mode; warehouse stays unavailable",
        kNoEditorLine},
       false},
      // A relative root is refused before the mode is read: no second line for the bad mode.
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", "wh"}, {"TELVO_WAREHOUSE_DEFAULT_MODE", "bad"}},
       {"TELVO provider: TELVO_WAREHOUSE_ROOT must be an absolute path; warehouse stays unavailable", kNoEditorLine},
       false},
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", "\xff/wh"}}, {kNoEditorLine}, false},
      // An explicit editor gives no selection line; a relative one still keeps production out.
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_UNITY_EDITOR", "Editor/Unity"}},
       {"TELVO provider: TELVO_UNITY_EDITOR/TELVO_PROVIDER_DATA must be absolute paths; production stays unavailable"},
       false},
  };
  for (const Case& c : cases) {
    Result<provider_host::HostInputs, std::string> result;
    EXPECT_EQ(run(c.env, &result), c.lines);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->warehouse.has_value(), c.warehouse);
    EXPECT_TRUE(result->job_execution && result->environment && result->project_command_sources);
    EXPECT_FALSE(result->material_environment);
    EXPECT_TRUE(result->package_backend);
  }
}

TEST_F(EnvironmentSetupTest, BothVpmBackendsOpenWithoutTouchingTheDisk) {
  Result<provider_host::HostInputs, std::string> result;
  EXPECT_EQ(run({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_UNITY_EDITOR", at("opt/2022.3.22f1/Editor/Unity")}}, &result),
            std::vector<std::string>{});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->material_environment);
  ASSERT_TRUE(result->material_environment->vpm_backend);
  EXPECT_EQ(result->material_environment->vpm_home, dir / "data" / "vpm-env");
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "vpm-env"));
  ASSERT_TRUE(result->package_backend);
  EXPECT_TRUE(result->package_backend->supports_templates());
  EXPECT_FALSE(std::filesystem::exists(folders().creator_companion_settings_candidates().front().parent_path()));
}

TEST_F(EnvironmentSetupTest, WarehouseModeAndJobSettings) {
  Result<provider_host::HostInputs, std::string> result;
  run({{"TELVO_PROVIDER_DATA", data()},
       {"TELVO_WAREHOUSE_ROOT", at("srv/wh")},
       {"TELVO_WAREHOUSE_DEFAULT_MODE", "generate_vpm"},
       {"TELVO_UNITY_EDITOR", at("opt/Unity/2022.3.22f1/Editor/Unity")}},
      &result);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->warehouse->default_mode, bdl_store::ArtifactMode::GenerateVpm);
  EXPECT_EQ(result->job_execution->bridge_editor, at("opt/Unity/2022.3.22f1/Editor/Unity"));
  EXPECT_EQ(result->job_execution->production_editor_version, "2022.3.22f1");
  EXPECT_EQ(result->job_execution->folders.inspections, dir / "data" / "production" / "inspections");
  EXPECT_EQ(result->environment->vcc_settings_candidates, folders().creator_companion_settings_candidates());
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "bdl" / "bdl.db"));
}

TEST_F(EnvironmentSetupTest, EditorSelectionFromTheEditorsRoot) {
  const auto editors = dir / "editors";
  make_editor(editors, "2023.1.0f1");
  make_editor(editors, "2021.3.5f1");
  std::filesystem::create_directories(editors / "notes");
  std::filesystem::create_directories(editors / "2019.4.1f1");  // no Editor/Unity inside
  auto lines = run({{"TELVO_PROVIDER_DATA", data()}});
  EXPECT_EQ(lines.front(),
            "TELVO provider: no usable editor selection (NoProductionTarget { observed_versions: [\"2023.1.0f1\", "
            "\"2021.3.5f1\"] }); job execution stays unavailable");
  make_editor(editors, "2022.3.22f1");
  Result<provider_host::HostInputs, std::string> result;
  lines = run({{"TELVO_PROVIDER_DATA", data()}}, &result);
  EXPECT_EQ(lines.front(), "TELVO provider: production-target editor detected at " + (editors / "2022.3.22f1").string() +
                               " (2022.3.22f1); job execution waits for the first-use confirmation in setup and stays "
                               "unavailable");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->job_execution->bridge_editor.empty());
  EXPECT_EQ(result->job_execution->production_editor_version, "2022.3.22f1");
}

TEST_F(EnvironmentSetupTest, ProjectRootAndVccCandidates) {
  auto lines = run({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_PROJECT_ROOT", ""}});
  EXPECT_EQ(lines, (std::vector<std::string>{kNoEditorLine}));
  std::vector<std::string> unset_lines;
  auto folders = platform::KnownFolders{};  // no home: no candidates
  auto result = build_environment(
      platform::fixed_environment({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_UNITY_EDITORS_ROOT", at("none")}}), folders,
      [&](std::string_view line) { unset_lines.emplace_back(line); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(unset_lines, (std::vector<std::string>{
                             kNoEditorLine,
                             "TELVO provider: TELVO_PROJECT_ROOT unset; job execution stays unavailable",
                             "TELVO provider: no VCC settings candidate resolved; packages face stays unavailable"}));
}

TEST_F(EnvironmentSetupTest, LibraryDatabaseIsRequired) {
  const std::string set_it =
      "; set it to the absolute path of the provider's data folder (on Windows with its drive letter, C:\\..., "
      "or its network share, \\\\server\\share\\...)";
  struct Case {
    Env env;
    std::string error;
  };
  const Case cases[] = {
      {{}, "environment variable not found: TELVO_PROVIDER_DATA is not set" + set_it},
      {{{"TELVO_PROVIDER_DATA", "/tmp/a\xff\"b"}},
       "environment variable was not valid unicode: \"/tmp/a\\xFF\\\"b\" (TELVO_PROVIDER_DATA)" + set_it},
      {{{"TELVO_PROVIDER_DATA", ""}}, "TELVO_PROVIDER_DATA is empty" + set_it},
      // Refused before the material environment would say that production stays unavailable.
      {{{"TELVO_PROVIDER_DATA", "data"}, {"TELVO_UNITY_EDITOR", at("Editor/Unity")}},
       "TELVO_PROVIDER_DATA is not an absolute path: \"data\"" + set_it},
  };
  for (const Case& c : cases) {
    Result<provider_host::HostInputs, std::string> result;
    EXPECT_TRUE(run(c.env, &result).empty());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  std::filesystem::create_directories(dir / "blocked");
  std::ofstream(dir / "blocked" / "bdl") << "a file where the folder should be";
  Result<provider_host::HostInputs, std::string> result;
  run({{"TELVO_PROVIDER_DATA", (dir / "blocked").string()}}, &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("BDL store failed: ")) << result.error();
  EXPECT_TRUE(result.error().ends_with("; " + (dir / "blocked" / "bdl").string() + " is a file where the folder of " +
                                       (dir / "blocked" / "bdl" / "bdl.db").string() +
                                       " must be: move it away, or set TELVO_PROVIDER_DATA to another folder"))
      << result.error();
}

TEST(RegistryEnvTest, TheRegistryFileOrTheSystemRegistry) {
  telvo::testing::TempDir dir;
  std::vector<std::string> lines;
  auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  EXPECT_EQ(read_registry_env(platform::fixed_environment({}), sink), platform::system_registry_source());
  EXPECT_TRUE(lines.empty());
  std::ofstream(dir / "registry.json") << R"({"HKLM":{"SOFTWARE\\Valve\\Steam":{"values":{"InstallPath":"D:\\Steam"}}}})";
  auto source = read_registry_env(platform::fixed_environment({{"TELVO_REGISTRY_FILE", (dir / "registry.json").string()}}), sink);
  EXPECT_EQ(source->read_registry_string(platform::RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam", "InstallPath"),
            "D:\\Steam");
  EXPECT_TRUE(lines.empty());
  read_registry_env(platform::fixed_environment({{"TELVO_REGISTRY_FILE", "registry.json"}}), sink);
  read_registry_env(platform::fixed_environment({{"TELVO_REGISTRY_FILE", (dir / "missing.json").string()}}), sink);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TELVO provider: TELVO_REGISTRY_FILE must be an absolute path; the registry stays empty");
  EXPECT_TRUE(lines[1].starts_with("TELVO provider: registry file ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("; the registry stays empty")) << lines[1];
}

TEST(EditorSelectionTest, VersionsInPaths) {
  EXPECT_EQ(orchestrator::find_editor_version_in_path("/opt/2022.3.22f1/Editor/Unity").value_or(""), "2022.3.22f1");
  EXPECT_EQ(orchestrator::find_editor_version_in_path("/a/2021.1.1f1/b/2022.3.22f1/Editor").value_or(""),
            "2022.3.22f1");
  EXPECT_FALSE(orchestrator::find_editor_version_in_path("/opt/unity/Editor/Unity").has_value());
  orchestrator::EditorListing failed{orchestrator::EditorListing::Kind::RootUnreadable, "Permission \"denied\"", {}};
  EXPECT_EQ(resolve_editor_selection(std::nullopt, failed).reason,
            "DetectionFailed { reason: \"Permission \\\"denied\\\"\" }");
  EXPECT_EQ(resolve_editor_selection(std::filesystem::path("rel/Unity"), failed).kind, EditorSelection::Kind::Explicit);
}

TEST(EditorSelectionTest, JobRunsSeeTheSelectionWithItsReason) {
  using Job = provider_host::JobEditorSelection;
  const auto editor = [](const char* version) {
    return orchestrator::InstalledEditor{orchestrator::parse_unity_version(version).value(),
                                         std::filesystem::path("/editors") / version};
  };
  const orchestrator::EditorListing none{};
  const orchestrator::EditorListing failed{orchestrator::EditorListing::Kind::RootUnreadable, "denied", {}};
  const orchestrator::EditorListing off{orchestrator::EditorListing::Kind::Editors, "",
                                        {editor("2023.1.1f1"), editor("2021.3.1f1")}};
  const orchestrator::EditorListing target{orchestrator::EditorListing::Kind::Editors, "",
                                           {editor(std::string(orchestrator::kProductionTargetVersion).c_str())}};

  const Job confirmed = job_editor_selection(resolve_editor_selection(std::filesystem::path("/x/Unity"), none), none);
  EXPECT_EQ(confirmed.kind, Job::Kind::confirmed);
  EXPECT_EQ(confirmed.editor_path, "/x/Unity");
  const Job awaiting = job_editor_selection(resolve_editor_selection(std::nullopt, target), target);
  EXPECT_EQ(awaiting.kind, Job::Kind::awaiting_confirmation);
  EXPECT_EQ(awaiting.version_text, orchestrator::kProductionTargetVersion);
  EXPECT_EQ(awaiting.editor_path, std::filesystem::path("/editors") / std::string(orchestrator::kProductionTargetVersion));
  const Job empty = job_editor_selection(resolve_editor_selection(std::nullopt, none), none);
  EXPECT_EQ(empty.kind, Job::Kind::unavailable);
  EXPECT_EQ(empty.reason, Job::Unavailable::no_editor_found);
  const Job unreadable = job_editor_selection(resolve_editor_selection(std::nullopt, failed), failed);
  EXPECT_EQ(unreadable.reason, Job::Unavailable::detection_failed);
  EXPECT_EQ(unreadable.failure, "denied");
  const Job off_target = job_editor_selection(resolve_editor_selection(std::nullopt, off), off);
  EXPECT_EQ(off_target.reason, Job::Unavailable::off_target);
  EXPECT_EQ(off_target.off_target_versions, (std::vector<std::string>{"2023.1.1f1", "2021.3.1f1"}));
}

TEST(CommandLineTest, DatabaseArgument) {
  testing::TempDir dir;
  const std::string database = (dir / "tasks.db").string();
  EXPECT_EQ(parse_database_arg({"--database", database}).value_or(""), database);
  EXPECT_EQ(parse_database_arg({"--database", "tasks.db"}).error(), "Provider database path must be absolute");
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--database"}, {"--database", "/a", "/b"}, {"/a", "--database"}}) {
    EXPECT_EQ(parse_database_arg(args).error(), "usage: provider --database <absolute-path>");
  }
}

TEST(CommandLineTest, ComponentIdentityLine) {
  const std::string line = component_identity_line();
  const std::string build = build_revision().empty() ? "unknown" : build_revision();
  EXPECT_EQ(line, R"({"schemaVersion":"0.1","component":"kelm","version":"0.4.0","build":")" + build +
                      R"(","bdlWrite":"0.11","dataRecoveryAbi":"kelm-data/0.1","serviceBuildId":"kelm/0.4.0@)" + build +
                      "\"}\n");
}

}  // namespace
}  // namespace telvo::kelm_provider
