#include "kelm_provider/environment_setup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/utf16.hpp"
#include "kelm_provider/editor_selection.hpp"
#include "kelm_provider/entry.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "platform/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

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
    if (!env.count("TELVO_PROJECT_ROOT")) {
      std::filesystem::create_directories(dir / "projects");
      env["TELVO_PROJECT_ROOT"] = (dir / "projects").string();
    }
    auto result = build_environment(platform::fixed_environment(env), folders(),
                                    [&](std::string_view line) { lines.emplace_back(line); });
    if (out != nullptr) *out = std::move(result);
    return lines;
  }
  std::string data() const { return (dir / "data").string(); }
  // The line of no editor under the test's editors root.
  std::string no_editor_line(const std::string& reason = "no editor is installed") const {
    return "TELVO provider: no usable editor selection (" + reason +
           "); job execution stays unavailable; install Unity 2022.3.22f1 in " + (dir / "editors").string() +
           ", or set TELVO_UNITY_EDITOR to the editor program";
  }
  // An absolute path below the test's folder.
  std::string at(const std::string& relative) const { return (dir / relative).string(); }
  // The user's folders: a home folder below the test's folder.
  platform::KnownFolders folders() const {
    return platform::KnownFolders::from_environment(platform::fixed_environment({{"HOME", (dir / "home").string()}}));
  }
  testing::TempDir dir;
};

TEST_F(EnvironmentSetupTest, LinesOfTheOptionalParts) {
  struct Case {
    Env env;
    std::vector<std::string> lines;
    bool warehouse;
  };
  const std::string warehouse = (dir / "wh").string();
  const Case cases[] = {
      {{{"TELVO_PROVIDER_DATA", data()}}, {no_editor_line()}, false},
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", warehouse}, {"TELVO_WAREHOUSE_DEFAULT_MODE", ""}},
       {no_editor_line()}, true},
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", warehouse}, {"TELVO_WAREHOUSE_DEFAULT_MODE", "GENERATE_VPM"}},
       {"TELVO provider: TELVO_WAREHOUSE_DEFAULT_MODE=GENERATE_VPM is not a frozen mode; warehouse stays unavailable; "
        "set it to use_original_unitypackage or generate_vpm, or unset it",
        no_editor_line()},
       false},
      // A relative root is refused before the mode is read: no second line for the bad mode.
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", "wh"}, {"TELVO_WAREHOUSE_DEFAULT_MODE", "bad"}},
       {"TELVO provider: TELVO_WAREHOUSE_ROOT must be an absolute path; warehouse stays unavailable "
        "(TELVO_WAREHOUSE_ROOT=wh); set it to the absolute path of the warehouse folder, or unset it",
        no_editor_line()},
       false},
      // Values that are not Unicode text are no root and no mode either, shown as every line shows them.
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", "/srv/\xff/wh"}},
       {"TELVO provider: TELVO_WAREHOUSE_ROOT=/srv/\\xFF/wh is not valid Unicode; warehouse stays unavailable; set it "
        "to the absolute path of the warehouse folder in Unicode text, or unset it",
        no_editor_line()},
       false},
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", warehouse}, {"TELVO_WAREHOUSE_DEFAULT_MODE", "\xffgenerate_vpm"}},
       {"TELVO provider: TELVO_WAREHOUSE_DEFAULT_MODE=\\xFFgenerate_vpm is not a frozen mode; warehouse stays "
        "unavailable; set it to use_original_unitypackage or generate_vpm, or unset it",
        no_editor_line()},
       false},
      // TELVO_KELM_HANDOFF_FROM_DESKTOP takes 1 and 0; any other value is named with them.
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_KELM_HANDOFF_FROM_DESKTOP", "0"}}, {no_editor_line()}, false},
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_KELM_HANDOFF_FROM_DESKTOP", "yes"}},
       {no_editor_line(),
        "TELVO provider: TELVO_KELM_HANDOFF_FROM_DESKTOP=yes is not 1 or 0: Kelm's open, upload and local-test jobs "
        "start the Unity editor themselves; set it to 1 for the front end to start the editor, or to 0, or unset it"},
       false},
      // An explicit editor gives no selection line; a relative one still keeps production out, and
      // one that names no file will fail every editor run.
      {{{"TELVO_PROVIDER_DATA", data()}, {"TELVO_UNITY_EDITOR", "Editor/Unity"}},
       {"TELVO provider: TELVO_UNITY_EDITOR must be an absolute path; production stays unavailable "
        "(TELVO_UNITY_EDITOR=Editor/Unity); set TELVO_UNITY_EDITOR to the absolute path of the Unity editor program",
        "TELVO provider: TELVO_UNITY_EDITOR=Editor/Unity names no file: job runs, inspections and Kelm production will "
        "fail to start the editor"},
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
  make_editor(dir / "opt", "2022.3.22f1");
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
  EXPECT_EQ(lines.front(), no_editor_line("only other versions are installed: 2023.1.0f1, 2021.3.5f1"));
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

// Without an editors root to look in (the variable empty; unset, on Linux, with no home folder
// below which the default lies) the line names what is missing, not an empty folder.
TEST_F(EnvironmentSetupTest, NoEditorsRootIsNamedForWhatLeftItOut) {
  const std::string unavailable =
      "TELVO provider: no usable editor selection (no editor is installed); job execution stays "
      "unavailable; ";
  std::filesystem::create_directories(dir / "projects");
  std::vector<std::string> lines;
  auto result = build_environment(
      platform::fixed_environment({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_UNITY_EDITORS_ROOT", ""},
                                   {"TELVO_PROJECT_ROOT", at("projects")}}),
      folders(), [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(lines, std::vector<std::string>{
                       unavailable + "TELVO_UNITY_EDITORS_ROOT is empty, so no editor is looked for: set it to the "
                                     "folder Unity Hub installs editors in (with Unity 2022.3.22f1 there), or set "
                                     "TELVO_UNITY_EDITOR to the editor program"});
  result = unexpected(std::string());  // its data folder lock goes with it

  lines.clear();
  const platform::KnownFolders no_home;
  result = build_environment(
      platform::fixed_environment({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_PROJECT_ROOT", at("projects")}}), no_home,
      [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_FALSE(lines.empty());
  const std::filesystem::path default_root = no_home.default_unity_editors_root();
  if (default_root.empty()) {
    EXPECT_EQ(lines.front(), unavailable + "HOME is not set to an absolute path, so no editor is looked for in its "
                                           "Unity/Hub/Editor: set HOME, or TELVO_UNITY_EDITORS_ROOT to the folder Unity "
                                           "Hub installs editors in (with Unity 2022.3.22f1 there), or set "
                                           "TELVO_UNITY_EDITOR to the editor program");
  } else {  // Windows' default needs no home folder
    EXPECT_EQ(lines.front(), unavailable + "install Unity 2022.3.22f1 in " + default_root.string() +
                                 ", or set TELVO_UNITY_EDITOR to the editor program");
  }
}

TEST_F(EnvironmentSetupTest, ProjectRootAndVccCandidates) {
  {
    // An empty root is the empty path, as unset: job execution stays unavailable, and says so.
    Result<provider_host::HostInputs, std::string> result;
    auto lines = run({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_PROJECT_ROOT", ""}}, &result);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         no_editor_line(),
                         "TELVO provider: TELVO_PROJECT_ROOT is empty; job execution stays unavailable; set it to the "
                         "folder of the Unity project that job runs, inspections, recipes and releases work in"}));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->job_execution->project_root.empty());
  }  // its data folder lock goes with it
  std::vector<std::string> unset_lines;
  auto folders = platform::KnownFolders{};  // no home: no candidates
  auto result = build_environment(
      platform::fixed_environment({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_UNITY_EDITORS_ROOT", at("editors")}}),
      folders, [&](std::string_view line) { unset_lines.emplace_back(line); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(unset_lines,
            (std::vector<std::string>{
                no_editor_line(),
                "TELVO provider: TELVO_PROJECT_ROOT unset; job execution stays unavailable; set it to the folder of "
                "the Unity project that job runs, inspections, recipes and releases work in",
                "TELVO provider: no VCC settings candidate resolved; packages face stays unavailable; set HOME (on "
                "Windows LOCALAPPDATA) so that the Creator Companion's folder can be found"}));
}

// Values taken as they are keep what they serve, and each that will make work fail says what in
// one line naming the variable and its value.
TEST_F(EnvironmentSetupTest, SettingsTakenAsTheyAreSayWhatWillFail) {
  std::ofstream(dir / "plain-file") << "not a folder";
  make_editor(dir / "editors", "2022.3.22f1");
  const std::string file = at("plain-file");
  const std::string editor = (dir / "editors" / "2022.3.22f1" / "Editor" / "Unity").string();
  // The test's editors root as a relative path, taken from the working folder.
  const std::filesystem::path relative_editors = std::filesystem::relative(dir / "editors");
  const std::filesystem::path relative_editors_taken = std::filesystem::current_path() / relative_editors;
  struct Case {
    std::string name;
    Env env;
    std::vector<std::string> lines;
  };
  const std::string will_fail = "the warehouse's imports, downloads and Kelm production will fail until it can";
  const Case cases[] = {
      {"a warehouse root that is a file",
       {{"TELVO_WAREHOUSE_ROOT", file}, {"TELVO_UNITY_EDITOR", editor}},
       {"TELVO provider: TELVO_WAREHOUSE_ROOT=" + file + " cannot be a folder, " + file + " is a file: " + will_fail +
        "; move the file away, or set TELVO_WAREHOUSE_ROOT to another folder"}},
      {"a warehouse root below a file",
       {{"TELVO_WAREHOUSE_ROOT", at("plain-file/store/wh")}, {"TELVO_UNITY_EDITOR", editor}},
       {"TELVO provider: TELVO_WAREHOUSE_ROOT=" + at("plain-file/store/wh") + " cannot be a folder, " + file +
        " is a file: " + will_fail + "; move the file away, or set TELVO_WAREHOUSE_ROOT to another folder"}},
      {"an editor that is not there",
       {{"TELVO_UNITY_EDITOR", at("gone/Editor/Unity")}},
       {"TELVO provider: TELVO_UNITY_EDITOR=" + at("gone/Editor/Unity") +
        " names no file: job runs, inspections and Kelm production will fail to start the editor"}},
      {"an editor that is a folder",
       {{"TELVO_UNITY_EDITOR", at("editors")}},
       {"TELVO provider: TELVO_UNITY_EDITOR=" + at("editors") +
        " names no file: job runs, inspections and Kelm production will fail to start the editor"}},
      {"a relative project root",
       {{"TELVO_UNITY_EDITOR", editor}, {"TELVO_PROJECT_ROOT", "MyAvatar"}},
       {"TELVO provider: TELVO_PROJECT_ROOT=MyAvatar is not an absolute path: job runs, inspections, recipes and "
        "releases will work in " +
        (std::filesystem::current_path() / "MyAvatar").string() + ", below the working folder"}},
      {"a project root that is not there",
       {{"TELVO_UNITY_EDITOR", editor}, {"TELVO_PROJECT_ROOT", at("gone")}},
       {"TELVO provider: TELVO_PROJECT_ROOT=" + at("gone") +
        " names no folder: job runs, inspections, recipes and releases will fail until the Unity project is there"}},
      {"a project root that is a file",
       {{"TELVO_UNITY_EDITOR", editor}, {"TELVO_PROJECT_ROOT", file}},
       {"TELVO provider: TELVO_PROJECT_ROOT=" + file +
        " names no folder: job runs, inspections, recipes and releases will fail until the Unity project is there"}},
      {"a relative editors root",
       {{"TELVO_UNITY_EDITORS_ROOT", "editors"}},
       {"TELVO provider: TELVO_UNITY_EDITORS_ROOT=editors is not an absolute path: editors are listed in " +
            (std::filesystem::current_path() / "editors").string() + ", below the working folder",
        "TELVO provider: no usable editor selection (no editor is installed); job execution stays unavailable; install "
        "Unity "
        "2022.3.22f1 in " +
            (std::filesystem::current_path() / "editors").string() +
            ", or set TELVO_UNITY_EDITOR to the editor program"}},
      {"a relative editors root holding the editor",
       {{"TELVO_UNITY_EDITORS_ROOT", relative_editors.string()}},
       {"TELVO provider: TELVO_UNITY_EDITORS_ROOT=" + relative_editors.string() +
            " is not an absolute path: editors are listed in " + relative_editors_taken.string() +
            ", below the working folder",
        "TELVO provider: production-target editor detected at " + (relative_editors_taken / "2022.3.22f1").string() +
            " (2022.3.22f1); job execution waits for the first-use confirmation in setup and stays unavailable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No relative path leads to another drive (on Windows the temporary folder may be on one).
    if (relative_editors.empty() && c.name == "a relative editors root holding the editor") continue;
    Env env = c.env;
    env["TELVO_PROVIDER_DATA"] = data();
    Result<provider_host::HostInputs, std::string> result;
    EXPECT_EQ(run(env, &result), c.lines);
    ASSERT_TRUE(result.has_value()) << result.error();
    // What the value serves stays as it is.
    EXPECT_EQ(result->warehouse.has_value(), env.count("TELVO_WAREHOUSE_ROOT") != 0);
    if (env.count("TELVO_PROJECT_ROOT")) EXPECT_EQ(result->job_execution->project_root, env["TELVO_PROJECT_ROOT"]);
    if (env.count("TELVO_UNITY_EDITOR")) EXPECT_EQ(result->job_execution->bridge_editor, env["TELVO_UNITY_EDITOR"]);
  }
  // The write check of a root leaves nothing behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kelm-provider-write-check")) << entry.path();
  }
}

// A root through a device name reaches the device on Windows, which says so; on Linux the same
// names are plain folders.
TEST_F(EnvironmentSetupTest, WarehouseRootThroughADeviceNameIsToldOnWindows) {
  make_editor(dir / "editors", "2022.3.22f1");
  const std::string editor = (dir / "editors" / "2022.3.22f1" / "Editor" / "Unity").string();
  const bool windows = std::filesystem::path::preferred_separator == '\\';
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  for (const std::string device : {"CON", "nul.txt", "COM1", "Aux", "lpt9"}) {
    for (const std::string& root : {at(device), at(device + separator + "wh")}) {
      SCOPED_TRACE(root);
      Result<provider_host::HostInputs, std::string> result;
      const std::vector<std::string> lines = run(
          {{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", root}, {"TELVO_UNITY_EDITOR", editor}}, &result);
      const std::vector<std::string> expected =
          windows
              ? std::vector<std::string>{"TELVO provider: TELVO_WAREHOUSE_ROOT=" + root + " passes through " + device +
                                         ", a device name on Windows, so it cannot be a folder: the warehouse's "
                                         "imports, downloads and Kelm production will fail; set "
                                         "TELVO_WAREHOUSE_ROOT to a folder whose path holds no device name"}
              : std::vector<std::string>{};
      EXPECT_EQ(lines, expected);
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_TRUE(result->warehouse.has_value());  // taken as it is, as every other root
    }
  }
}

// Each setting is read as every other one is (an empty one as unset), and each line's advice is
// one that can be followed where the setting leads.
TEST_F(EnvironmentSetupTest, SettingsReadOneWayGiveAdviceThatCanBeFollowed) {
  std::ofstream(dir / "plain-file") << "not a folder";
  const std::string file = at("plain-file");
  const auto root_cannot_be_a_folder = [&](const std::string& root) {
    const std::string reason =
        resolve_editor_selection(std::nullopt, orchestrator::list_installed_editors(root)).reason;
    // In words (on Windows a file lists as no folder, so as no editor).
    EXPECT_TRUE(reason.starts_with("the editors root cannot be read: ") || reason == "no editor is installed")
        << reason;
    return "TELVO provider: no usable editor selection (" + reason + "); job execution stays unavailable; the "
           "editors root " + root + " cannot be a folder, " + file + " is a file: set TELVO_UNITY_EDITORS_ROOT to the "
           "folder Unity Hub installs editors in (with Unity 2022.3.22f1 there), or set TELVO_UNITY_EDITOR to the "
           "editor program";
  };
  struct Case {
    std::string name;
    Env env;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // One line, the selection's: no editor named "" that is relative and names no file.
      {"an empty editor", {{"TELVO_UNITY_EDITOR", ""}}, {no_editor_line()}},
      {"an editors root that is a file", {{"TELVO_UNITY_EDITORS_ROOT", file}}, {root_cannot_be_a_folder(file)}},
      {"an editors root below a file", {{"TELVO_UNITY_EDITORS_ROOT", at("plain-file/Editor")}},
       {root_cannot_be_a_folder(at("plain-file/Editor"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    env["TELVO_PROVIDER_DATA"] = data();
    Result<provider_host::HostInputs, std::string> result;
    EXPECT_EQ(run(env, &result), c.lines);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->material_environment);
    EXPECT_TRUE(result->job_execution->bridge_editor.empty());
    EXPECT_EQ(result->job_execution->editor_selection.kind, unity_bridge::JobEditorSelection::Kind::unavailable);
  }
}

// A folder on a file system that holds no files of its own (/proc) is told as one where no file
// can be made, not as one to make writable.
TEST_F(EnvironmentSetupTest, AWarehouseRootWhereNoFileCanBeMadeIsToldSo) {
  std::error_code ignored;
  if (!platform::is_absolute_path("/proc") || !std::filesystem::is_directory("/proc/self", ignored)) {
    GTEST_SKIP() << "no /proc file system here (on Windows /proc is no absolute path)";
  }
  const Env env = {{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", "/proc/telvo-warehouse"}};
  Result<provider_host::HostInputs, std::string> result;
  const std::vector<std::string> lines = run(env, &result);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->warehouse);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "TELVO provider: TELVO_WAREHOUSE_ROOT=/proc/telvo-warehouse cannot be written (No such file "
                           "or directory (os error 2)): the warehouse's imports, downloads and Kelm production will "
                           "fail until it can; no file can be made in /proc: set TELVO_WAREHOUSE_ROOT to another folder");
}

// A root on /sys, where even root may make no file, is told as such: no advice to make /sys writable.
TEST_F(EnvironmentSetupTest, AWarehouseRootOnASystemFileSystemIsToldSo) {
  std::error_code ignored;
  if (!platform::is_absolute_path("/sys") || !std::filesystem::is_directory("/sys/kernel", ignored)) {
    GTEST_SKIP() << "no sysfs at /sys here (on Windows /sys is no absolute path)";
  }
  Result<provider_host::HostInputs, std::string> result;
  const std::vector<std::string> lines =
      run({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_WAREHOUSE_ROOT", "/sys/telvo-warehouse"}}, &result);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->warehouse);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines.front(),
      "TELVO provider: TELVO_WAREHOUSE_ROOT=/sys/telvo-warehouse cannot be written (Permission "
      "denied (os error 13)): the warehouse's imports, downloads and Kelm production will fail; "
      "/sys is on a system or read-only file system (sysfs, procfs, a read-only mount), where nobody can make a file: "
      "set TELVO_WAREHOUSE_ROOT to another folder");
}

// A value that is not UTF-8 is shown the same way in every line, its bytes in hexadecimal: never
// raw on standard error.
TEST_F(EnvironmentSetupTest, ValuesThatAreNotUnicodeAreShownEscaped) {
  const Env env = {{"TELVO_PROVIDER_DATA", data()},
                   {"TELVO_UNITY_EDITOR", "Editor\xff/Unity"},
                   {"TELVO_UNITY_EDITORS_ROOT", "editors\xfe"},
                   {"TELVO_PROJECT_ROOT", "proj\xff\n"},
                   {"TELVO_REGISTRY_FILE", "reg\xff.json"}};
  const std::vector<std::string> lines = run(env);
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  for (const std::string shown : {"TELVO_UNITY_EDITOR=Editor\\xFF/Unity", "TELVO_UNITY_EDITORS_ROOT=editors\\xFE",
                                  "TELVO_PROJECT_ROOT=proj\\xFF\\n", "TELVO_REGISTRY_FILE=reg\\xFF.json"}) {
    EXPECT_NE(joined.find(shown), std::string::npos) << shown << " in:\n" << joined;
  }
  EXPECT_EQ(joined.find_first_of("\xff\xfe"), std::string::npos) << joined;
  std::vector<std::string> legacy;
  read_legacy_task_db_env(platform::fixed_environment({{"TELVO_LEGACY_TASK_DB", "old\xff.db"}}),
                          [&](std::string_view line) { legacy.emplace_back(line); });
  EXPECT_EQ(legacy, std::vector<std::string>{"TELVO provider: TELVO_LEGACY_TASK_DB=old\\xFF.db names no file: "
                                             "nothing is imported from it"});
}

// A file where the Creator Companion's folder must be (XDG_DATA_HOME, on Windows LOCALAPPDATA,
// naming a file) fails every packages. method: the start says so.
TEST_F(EnvironmentSetupTest, ACreatorCompanionFolderThatCannotBeAFolderIsNamed) {
  std::ofstream(dir / "plain-file") << "not a folder";
  const platform::KnownFolders blocked = platform::KnownFolders::from_environment(platform::fixed_environment(
      {{"HOME", at("home")}, {"XDG_DATA_HOME", at("plain-file")}, {"LOCALAPPDATA", at("plain-file")}}));
  ASSERT_FALSE(blocked.creator_companion_settings_candidates().empty());
  const std::filesystem::path folder = blocked.creator_companion_settings_candidates().front().parent_path();
  std::filesystem::create_directories(dir / "projects");
  std::vector<std::string> lines;
  auto result = build_environment(
      platform::fixed_environment({{"TELVO_PROVIDER_DATA", data()}, {"TELVO_UNITY_EDITORS_ROOT", at("editors")},
                                   {"TELVO_PROJECT_ROOT", at("projects")}}),
      blocked, [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->package_backend);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       no_editor_line(),
                       "TELVO provider: the Creator Companion's folder " + folder.string() + " cannot be a folder, " +
                           at("plain-file") + " is a file: every packages. method answers "
                           "telvo.vpm.backend_unavailable until it can; move the file away, or set XDG_DATA_HOME (on "
                           "Windows LOCALAPPDATA) to another folder"}));
}

// A warehouse root that this process cannot write is served, with its line; where permissions do
// not bind this process, a user that they bind is asked.
TEST_F(EnvironmentSetupTest, AWarehouseRootThatCannotBeWrittenSaysSo) {
  std::filesystem::create_directories(dir / "locked");
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_directories(dir / "projects");
  const Env env = {{"TELVO_PROVIDER_DATA", data()},
                   {"TELVO_WAREHOUSE_ROOT", at("locked/wh")},
                   {"TELVO_UNITY_EDITORS_ROOT", at("editors")},
                   {"TELVO_PROJECT_ROOT", at("projects")}};
  const auto answer = testing::answer_where_permissions_bind(dir.path(), [&] {
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string lines;
    auto result = build_environment(platform::fixed_environment(env), folders(),
                                    [&](std::string_view line) { lines += std::string(line) + "\n"; });
    lines += result.has_value() && result->warehouse ? "warehouse served" : "warehouse left out";
    return lines;
  });
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  if (!answer.answer) GTEST_SKIP() << answer.why_not;
  EXPECT_EQ(*answer.answer, "TELVO provider: TELVO_WAREHOUSE_ROOT=" + at("locked/wh") +
                                " cannot be written (Permission denied (os error 13)): the warehouse's imports, "
                                "downloads and Kelm production will fail until it can; make " + at("locked") +
                                " writable, or set TELVO_WAREHOUSE_ROOT to another folder\n" + no_editor_line() +
                                "\nwarehouse served");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "locked"));
}

TEST_F(EnvironmentSetupTest, ALegacyTaskDatabaseThatNamesNoFileIsHandedOnWithItsLine) {
  std::ofstream(dir / "legacy.db") << "whatever is there";
  struct Case {
    std::string value;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {at("legacy.db"), {}},
      {at("gone.db"), {"TELVO provider: TELVO_LEGACY_TASK_DB=" + at("gone.db") + " names no file: nothing is imported from it"}},
      {at(""), {"TELVO provider: TELVO_LEGACY_TASK_DB=" + at("") + " names no file: nothing is imported from it"}},
      {"", {"TELVO provider: TELVO_LEGACY_TASK_DB= names no file: nothing is imported from it"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    auto legacy = read_legacy_task_db_env(platform::fixed_environment({{"TELVO_LEGACY_TASK_DB", c.value}}),
                                          [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(legacy.value_or("unset"), std::filesystem::path(c.value)) << c.value;
    EXPECT_EQ(lines, c.lines) << c.value;
  }
  std::vector<std::string> lines;
  EXPECT_FALSE(read_legacy_task_db_env(platform::fixed_environment({}), [&](std::string_view line) {
                 lines.emplace_back(line);
               }).has_value());
  EXPECT_TRUE(lines.empty());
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
  // Empty counts as unset: the system's registry, and no line.
  EXPECT_EQ(read_registry_env(platform::fixed_environment({{"TELVO_REGISTRY_FILE", ""}}), sink),
            platform::system_registry_source());
  EXPECT_TRUE(lines.empty());
  std::ofstream(dir / "registry.json") << R"({"HKLM":{"SOFTWARE\\Valve\\Steam":{"values":{"InstallPath":"D:\\Steam"}}}})";
  auto source = read_registry_env(platform::fixed_environment({{"TELVO_REGISTRY_FILE", (dir / "registry.json").string()}}), sink);
  EXPECT_EQ(source->read_registry_string(platform::RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam", "InstallPath"),
            "D:\\Steam");
  EXPECT_TRUE(lines.empty());
  read_registry_env(platform::fixed_environment({{"TELVO_REGISTRY_FILE", "registry.json"}}), sink);
  read_registry_env(platform::fixed_environment({{"TELVO_REGISTRY_FILE", (dir / "missing.json").string()}}), sink);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "TELVO provider: TELVO_REGISTRY_FILE must be an absolute path; the registry stays empty "
            "(TELVO_REGISTRY_FILE=registry.json)");
  EXPECT_TRUE(lines[1].starts_with("TELVO provider: registry file ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("; the registry stays empty")) << lines[1];

  // A file named with control characters (and, where a name holds bytes, bytes that are not
  // UTF-8) is shown as every line shows a value: escaped, with no raw byte and no U+FFFD.
  const bool names_hold_bytes = !core::path_utf8(core::path_from_utf8("\xff")).has_value();
  const std::string name = names_hold_bytes ? "reg\x01\n\xff.json" : "reg\x01\n.json";
  const std::string shown = names_hold_bytes ? "reg\\u{1}\\n\\xFF.json: " : "reg\\u{1}\\n.json: ";
  lines.clear();
  read_registry_env(platform::fixed_environment({{"TELVO_REGISTRY_FILE", (dir / "").string() + name}}), sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("TELVO provider: registry file " + (dir / "").string() + shown)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("; the registry stays empty")) << lines[0];
  EXPECT_EQ(lines[0].find("\xEF\xBF\xBD"), std::string::npos) << lines[0];
  for (char c : lines[0]) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << lines[0];
}

TEST(EditorSelectionTest, VersionsInPaths) {
  EXPECT_EQ(orchestrator::find_editor_version_in_path("/opt/2022.3.22f1/Editor/Unity").value_or(""), "2022.3.22f1");
  EXPECT_EQ(orchestrator::find_editor_version_in_path("/a/2021.1.1f1/b/2022.3.22f1/Editor").value_or(""),
            "2022.3.22f1");
  EXPECT_FALSE(orchestrator::find_editor_version_in_path("/opt/unity/Editor/Unity").has_value());
  orchestrator::EditorListing failed{orchestrator::EditorListing::Kind::RootUnreadable, "Permission \"denied\"", {}};
  EXPECT_EQ(resolve_editor_selection(std::nullopt, failed).reason,
            "the editors root cannot be read: Permission \"denied\"");
  EXPECT_EQ(resolve_editor_selection(std::filesystem::path("rel/Unity"), failed).kind, EditorSelection::Kind::Explicit);
}

TEST(EditorSelectionTest, JobRunsSeeTheSelectionWithItsReason) {
  using Job = unity_bridge::JobEditorSelection;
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
  EXPECT_EQ(parse_database_arg({"--database", "tasks.db"}).error(),
            "Provider database path must be absolute: \"tasks.db\"; give --database the absolute path of the task "
            "database file (on Windows with its drive letter, C:\\..., or its network share, \\\\server\\share\\...)");
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--database"}, {"--database", "/a", "/b"}, {"/a", "--database"}}) {
    EXPECT_EQ(parse_database_arg(args).error(),
              "usage: provider --database <absolute-path>; kelm-provider --help shows every form");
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
