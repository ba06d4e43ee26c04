#include "project_manager/installers/editor_installer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "project_manager/installers/trust_checks.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::DeploymentActivity;
using orchestrator::EditorDownloadPolicy;
using orchestrator::EditorEdition;
using orchestrator::EditorSource;
using testing::ScriptedResponse;
using Phase = orchestrator::DeploymentActivityPhase;

const std::string kGlobal = "MZ global editor installer bytes";
const std::string kChina = "MZ china editor installer bytes";
const std::string kChinaPath = "/cn" + std::string(kEditorInstallerPath);

std::string md5_of(std::string_view text) {
  Md5 md5;
  md5.update(text);
  return md5.finish_hex();
}

// Installs by creating <target>/Editor/Unity (Unity.exe on Windows), as the silent installer lays
// the editor out.
class InstallingLauncher final : public platform::ElevationLauncher {
 public:
  std::vector<platform::ElevatedInstallerRequest> requests;
  std::vector<std::string> programs_seen;
  std::optional<platform::ElevatedStartFailure> failure;
  std::int32_t exit_code = 0;
  Result<platform::ProcessOutcome, platform::ElevatedStartError> start_elevated_installer(
      const platform::ElevatedInstallerRequest& request) override {
    requests.push_back(request);
    programs_seen.push_back(core::read_file(request.program, 1 << 20).value_or("<unreadable>"));
    if (failure) return unexpected(platform::ElevatedStartError{*failure, "scripted"});
    if (exit_code == 0 && request.nsis_install_dir) {
      fs::create_directories(fs::path(*request.nsis_install_dir) / "Editor");
      std::ofstream(fs::path(*request.nsis_install_dir) / "Editor" / testing::program_file_name("Unity")) << "editor";
    }
    platform::ProcessOutcome outcome;
    outcome.exit_code = exit_code;
    return outcome;
  }
};

// The version an installed editor's folder names (<root>/<version>/Editor/<program>): Windows
// would read the program's version resource, which the test's stand-in program lacks.
class InstallFolderNames final : public platform::FileVersionSource {
 public:
  Result<std::vector<std::string>, std::string> read_file_version(const fs::path& program) const override {
    return std::vector<std::string>{program.parent_path().parent_path().filename().string()};
  }
};

class FixedVersionSource final : public platform::FileVersionSource {
 public:
  Result<std::vector<std::string>, std::string> read_file_version(const fs::path&) const override {
    return std::vector<std::string>{"2021.3.1f1"};
  }
};

class RecordingSink final : public DeploymentProgressSink {
 public:
  std::vector<DeploymentActivity> activities;
  std::optional<Phase> cancel_at;
  std::optional<std::string> report_activity(const DeploymentActivity& activity) override {
    activities.push_back(activity);
    if (cancel_at == activity.phase) return std::string("telvo.deployment.cancelled");
    return std::nullopt;
  }
  std::vector<Phase> phases() const {
    std::vector<Phase> out;
    for (const auto& a : activities) out.push_back(a.phase);
    return out;
  }
  const DeploymentActivity* first(Phase phase) const {
    for (const auto& a : activities)
      if (a.phase == phase) return &a;
    return nullptr;
  }
};

class EditorInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = testing::loopback_client(server)
                 .value();
    pins.global = {server.url(std::string(kEditorInstallerPath)), md5_of(kGlobal), core::sha256_hex(kGlobal)};
    pins.china = {server.url(kChinaPath), md5_of(kChina), core::sha256_hex(kChina)};
    pins.release_notes_page = "https://vendor.test/releases/editor/whats-new/2022.3.22f1";
    pins.mirror_page = server.url(std::string(kEditorMirrorPageTarget));
    pins.china_cdn_domain = "china-cdn.test";
    verifier.sign(kGlobal, "Unity Technologies ApS");
    verifier.sign(kChina, "优三缔科技（上海）有限公司");
    serve(std::string(kEditorInstallerPath), kGlobal);
    serve(kChinaPath, kChina);
    root = dir / "data";
    editors = dir / "editors";
    fs::create_directories(editors);
    policy.sources = {EditorSource::official};
    policy.editor_editions = {EditorEdition::global, EditorEdition::china};
  }
  // A fresh start for each row of a table.
  void reset() {
    fs::remove_all(root);
    fs::remove_all(editors);
    SetUp();
    launcher = InstallingLauncher{};
  }
  void serve(const std::string& path, const std::string& body) { server.on(path, ScriptedResponse::text(200, body)); }
  EditorInstallerTools tools() { return EditorInstallerTools{pins, verifier, client.get(), launcher, *versions, clock}; }
  Result<fs::path, std::string> install(RecordingSink& sink) {
    return install_unity_editor(root, editors, policy, tools(), sink);
  }
  fs::path cache(std::string_view version) const { return root / "environment/unity-editor" / std::string(version); }
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::size_t installer_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.target.find("UnitySetup64") != std::string::npos) ++n;
    return n;
  }

  testing::LoopbackHttpsServer server;
  testing::TempDir dir;
  testing::FakeClock clock{"2026-01-01T00:00:00.000Z"};
  testing::FakeSignatureVerifier verifier;
  InstallingLauncher launcher;
  InstallFolderNames install_folder_names;
  const platform::FileVersionSource* versions = &install_folder_names;
  std::shared_ptr<platform::http::HttpClient> client;
  EditorInstallerPins pins;
  EditorDownloadPolicy policy;
  fs::path root;
  fs::path editors;
};

TEST_F(EditorInstallerTest, DownloadsRecordsInstallsAndThenReusesTheCache) {
  RecordingSink sink;
  auto installed = install(sink);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, editors / "2022.3.22f1");
  EXPECT_EQ(sink.phases(), (std::vector<Phase>{Phase::resolving_source, Phase::downloading, Phase::downloading,
                                               Phase::downloading, Phase::verifying, Phase::verifying,
                                               Phase::installing, Phase::inspecting}));
  for (const auto& a : sink.activities) EXPECT_EQ(a.editor_version, "2022.3.22f1");
  EXPECT_EQ(sink.activities[3].completed_bytes, kGlobal.size());
  EXPECT_EQ(sink.activities[3].total_bytes, kGlobal.size());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) TELVO-N1");
  EXPECT_EQ(request.header("Referer"), pins.release_notes_page);

  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].args, std::vector<std::string>{"/S"});
  EXPECT_EQ(launcher.requests[0].nsis_install_dir, (editors / "2022.3.22f1").string());
  EXPECT_EQ(launcher.requests[0].timeout, std::chrono::seconds(1800));
  EXPECT_NE(fs::path(launcher.requests[0].program).parent_path(), cache("2022.3.22f1"));  // a private copy
  EXPECT_EQ(launcher.programs_seen[0], kGlobal);
  EXPECT_EQ(names(cache("2022.3.22f1")), (std::vector<std::string>{"UnitySetup64-2022.3.22f1.exe", "acquisition.json"}));
  EXPECT_EQ(core::read_file(cache("2022.3.22f1") / "acquisition.json", 4096).value(),
            "{\n  \"source\": \"official\",\n  \"sourcePage\": \"" + pins.release_notes_page +
                "\",\n  \"downloadRoute\": \"" + pins.global.installer_url +
                "\",\n  \"version\": \"2022.3.22f1\",\n  \"edition\": \"global\",\n  \"requestedChangeset\": "
                "\"887be4894c44\",\n  \"expectedMd5\": \"" +
                pins.global.expected_md5 + "\",\n  \"fileSha256\": \"" + core::sha256_hex(kGlobal) + "\"\n}");

  // Again, with the editor gone: the cached installer is verified and run, nothing is fetched
  // and no record is written.
  fs::remove_all(editors / "2022.3.22f1");
  fs::remove(cache("2022.3.22f1") / "acquisition.json");
  RecordingSink again;
  ASSERT_TRUE(install(again).has_value());
  EXPECT_EQ(again.phases(), (std::vector<Phase>{Phase::verifying, Phase::verifying, Phase::installing, Phase::inspecting}));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(cache("2022.3.22f1") / "acquisition.json"));
}

TEST_F(EditorInstallerTest, WithoutPinsOrEditionsNothingIsAsked) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no editions", [&] { policy.editor_editions.clear(); }, "telvo.deployment.hub_fallback_required"},
      {"built-in pins", [&] { pins = builtin_editor_installer_pins(); }, "telvo.deployment.installer_unavailable"},
      {"MD5 alone", [&] { pins.global.expected_sha256.clear(); pins.china.expected_sha256.clear(); },
       "telvo.deployment.installer_unavailable"},
  };
  for (const auto& c : cases) {
    reset();
    c.arrange();
    RecordingSink sink;
    auto result = install(sink);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_TRUE(sink.activities.empty()) << c.name;
    EXPECT_FALSE(fs::exists(root)) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());

  // Without a signer check that works: unavailable too.
  reset();
  platform::UnavailableSignatureVerifier unavailable;
  RecordingSink sink;
  auto result = install_unity_editor(root, editors, policy,
                                     EditorInstallerTools{pins, unavailable, client.get(), launcher, *versions, clock},
                                     sink);
  EXPECT_EQ(result.error(), "telvo.deployment.installer_unavailable");
}

TEST_F(EditorInstallerTest, ChangedCacheIsSetAsideAndDownloadedAgain) {
  fs::create_directories(cache("2022.3.22f1"));
  std::string changed = kGlobal;
  changed[3] = 'X';
  std::ofstream(cache("2022.3.22f1") / "UnitySetup64-2022.3.22f1.exe") << changed;
  RecordingSink sink;
  ASSERT_TRUE(install(sink).has_value());
  const DeploymentActivity* rejected = sink.first(Phase::cache_rejected);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->cause, "telvo.deployment.editor_integrity_failed");
  EXPECT_EQ(names(cache("2022.3.22f1")),
            (std::vector<std::string>{"UnitySetup64-1767225600000000000.rejected.exe", "UnitySetup64-2022.3.22f1.exe",
                                      "acquisition.json"}));
  EXPECT_EQ(core::read_file(cache("2022.3.22f1") / "UnitySetup64-1767225600000000000.rejected.exe", 100).value(),
            changed);
  EXPECT_EQ(installer_requests(), 1u);
}

TEST_F(EditorInstallerTest, GlobalAttemptReceivingTheChinaInstallerInstallsChinaOnce) {
  serve(std::string(kEditorInstallerPath), kChina);
  launcher.exit_code = 1;
  RecordingSink sink;
  auto result = install(sink);
  EXPECT_EQ(result.error(), "telvo.deployment.hub_fallback_required");
  ASSERT_EQ(launcher.requests.size(), 1u);  // the china edition that follows is skipped
  EXPECT_EQ(launcher.requests[0].nsis_install_dir, (editors / "2022.3.22f1c1").string());
  const DeploymentActivity* failed = sink.first(Phase::installation_failed);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->cause, "telvo.deployment.install_failed");
  EXPECT_EQ(failed->editor_version, "2022.3.22f1c1");
  EXPECT_EQ(names(cache("2022.3.22f1c1")),
            (std::vector<std::string>{"UnitySetup64-2022.3.22f1.exe", "acquisition.json"}));
  EXPECT_NE(core::read_file(cache("2022.3.22f1c1") / "acquisition.json", 4096).value().find("\"edition\": \"china\""),
            std::string::npos);
  EXPECT_EQ(names(cache("2022.3.22f1")), std::vector<std::string>{});  // no partial file left
}

TEST_F(EditorInstallerTest, OfficialFailureFallsBackToTheMirrorLink) {
  policy.sources = {EditorSource::official, EditorSource::zavoririz};
  policy.editor_editions = {EditorEdition::global};
  std::vector<std::vector<std::string>> seen;  // cache folder contents at each installer request
  int calls = 0;
  server.on(std::string(kEditorInstallerPath), [&](const testing::RecordedRequest&) {
    seen.push_back(names(cache("2022.3.22f1")));
    return ++calls == 1 ? ScriptedResponse::with_status(503) : ScriptedResponse::text(200, kGlobal);
  });
  server.on("/download", ScriptedResponse::text(200, "<a href=\"" + pins.china.installer_url + "\">cn</a><a href=\"" +
                                                         pins.global.installer_url + "\">dl</a>"));
  RecordingSink sink;
  ASSERT_TRUE(install(sink).has_value());
  const DeploymentActivity* failed = sink.first(Phase::source_failed);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->source, EditorSource::official);
  EXPECT_EQ(failed->cause, "telvo.deployment.editor_http_failed");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::vector<std::string>{"UnitySetup64-1767225600000000000-0.partial.exe"});
  EXPECT_EQ(seen[1], std::vector<std::string>{"UnitySetup64-1767225600000000000-1.partial.exe"});
  EXPECT_EQ(server.requests().back().header("Referer"), pins.mirror_page);
  EXPECT_NE(core::read_file(cache("2022.3.22f1") / "acquisition.json", 4096).value().find("\"source\": \"zavoririz\""),
            std::string::npos);
}

TEST_F(EditorInstallerTest, SourceFailuresAreReportedAndLeaveNoPartialFile) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string cause;
  };
  const std::string path(kEditorInstallerPath);
  ScriptedResponse empty_declared = ScriptedResponse::with_status(200);
  ScriptedResponse empty_chunked = ScriptedResponse::with_status(200);
  empty_chunked.chunked_encoding = true;
  const std::vector<Case> cases = {
      {"china attempt given the global installer",
       [&] {
         policy.editor_editions = {EditorEdition::china};
         serve(kChinaPath, kGlobal);
       },
       "telvo.deployment.editor_integrity_failed"},
      {"declared length 0", [&] { server.on(path, empty_declared); }, "telvo.deployment.editor_download_failed"},
      {"empty body without a length", [&] { server.on(path, empty_chunked); }, "telvo.deployment.editor_integrity_failed"},
      {"status 500", [&] { server.on(path, ScriptedResponse::with_status(500)); }, "telvo.deployment.editor_http_failed"},
      {"redirect to the china domain over http",
       [&] { server.on(path, ScriptedResponse::redirect(302, "http://dl.china-cdn.test/x.exe")); },
       "telvo.deployment.editor_regional_redirect"},
      {"redirect to another http host", [&] { server.on(path, ScriptedResponse::redirect(302, "http://other.test/x")); },
       "telvo.deployment.editor_redirect_failed"},
      {"seven redirects",
       [&] {
         for (int i = 0; i < 7; ++i) {
           server.on(i == 0 ? path : "/hop" + std::to_string(i),
                     ScriptedResponse::redirect(302, server.url("/hop" + std::to_string(i + 1))));
         }
       },
       "telvo.deployment.editor_redirect_failed"},
      {"unsigned installer", [&] { verifier.signer_by_digest.clear(); }, "telvo.deployment.editor_integrity_failed"},
      {"mirror page linking only the china URL",
       [&] {
         policy.sources = {EditorSource::zavoririz};
         server.on("/download", ScriptedResponse::text(200, "<a href=\"" + pins.china.installer_url + "\">"));
       },
       "telvo.deployment.editor_source_changed"},
      {"mirror page not found",
       [&] {
         policy.sources = {EditorSource::zavoririz};
         server.on("/download", ScriptedResponse::with_status(404));
       },
       "telvo.deployment.editor_download_failed"},
  };
  for (const auto& c : cases) {
    reset();
    policy.editor_editions = {EditorEdition::global};
    c.arrange();
    RecordingSink sink;
    auto result = install(sink);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), "telvo.deployment.hub_fallback_required") << c.name;
    const DeploymentActivity* failed = sink.first(Phase::source_failed);
    ASSERT_NE(failed, nullptr) << c.name;
    EXPECT_EQ(failed->cause, c.cause) << c.name;
    EXPECT_EQ(sink.first(Phase::installation_failed), nullptr) << c.name;
    EXPECT_TRUE(launcher.requests.empty()) << c.name;
    for (std::string_view version : {"2022.3.22f1", "2022.3.22f1c1"}) {
      EXPECT_EQ(names(cache(version)), std::vector<std::string>{}) << c.name;
    }
  }
}

TEST_F(EditorInstallerTest, TerminalCodesEndTheStep) {
  struct Case {
    const char* name;
    std::function<void(RecordingSink&)> arrange;
    std::string expected;
    std::size_t launches;
  };
  const std::vector<Case> cases = {
      {"cancelled while downloading", [](RecordingSink& sink) { sink.cancel_at = Phase::downloading; },
       "telvo.deployment.cancelled", 0},
      {"target folder exists", [&](RecordingSink&) { fs::create_directories(editors / "2022.3.22f1"); },
       "telvo.deployment.plan_changed", 0},
      {"elevation declined", [&](RecordingSink&) { launcher.failure = platform::ElevatedStartFailure::declined; },
       "telvo.deployment.elevation_declined", 1},
      {"elevation refused", [&](RecordingSink&) { launcher.failure = platform::ElevatedStartFailure::elevation_required; },
       "telvo.deployment.elevation_required", 1},
  };
  for (const auto& c : cases) {
    reset();
    RecordingSink sink;
    c.arrange(sink);
    auto result = install(sink);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_EQ(launcher.requests.size(), c.launches) << c.name;
    EXPECT_EQ(sink.first(Phase::installation_failed), nullptr) << c.name;
    for (const auto& name : names(cache("2022.3.22f1"))) EXPECT_EQ(name.find(".partial."), std::string::npos) << c.name;
  }
}

TEST_F(EditorInstallerTest, ThisMachinesRefusingLauncherAnswersElevationRequired) {
  platform::RefusingElevationLauncher refusing;
  RecordingSink sink;
  auto result = install_unity_editor(root, editors, policy,
                                     EditorInstallerTools{pins, verifier, client.get(), refusing, *versions, clock}, sink);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "telvo.deployment.elevation_required");
  EXPECT_EQ(sink.first(Phase::installation_failed), nullptr);
}

TEST_F(EditorInstallerTest, InstalledEditorOfAnotherVersionFailsThatEditionOnly) {
  FixedVersionSource other;
  versions = &other;
  RecordingSink sink;
  auto result = install(sink);
  EXPECT_EQ(result.error(), "telvo.deployment.hub_fallback_required");
  std::vector<std::string> causes;
  for (const auto& a : sink.activities)
    if (a.phase == Phase::installation_failed) causes.push_back(*a.cause);
  EXPECT_EQ(causes, (std::vector<std::string>{"telvo.deployment.verification_failed",
                                              "telvo.deployment.verification_failed"}));
  EXPECT_EQ(launcher.requests.size(), 2u);  // the china edition was tried next
}

TEST(EditorInstallerRules, EditionsLinksAndHosts) {
  EditorInstallerPins pins;
  pins.global = {"https://dl.test" + std::string(kEditorInstallerPath), std::string(32, 'a'), std::string(64, '1')};
  pins.china = {"https://cn.test" + std::string(kEditorInstallerPath), std::string(32, 'b'), std::string(64, '2')};
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
  EXPECT_EQ(identify_editor_installer_edition(a, EditorEdition::global, pins), EditorEdition::global);
  EXPECT_EQ(identify_editor_installer_edition(a, EditorEdition::china, pins), std::nullopt);
  EXPECT_EQ(identify_editor_installer_edition(b, EditorEdition::global, pins), EditorEdition::china);
  EXPECT_EQ(identify_editor_installer_edition(b, EditorEdition::china, pins), EditorEdition::china);
  EXPECT_EQ(identify_editor_installer_edition(c, EditorEdition::global, pins), std::nullopt);
  EXPECT_EQ(identify_editor_installer_edition("", EditorEdition::global, EditorInstallerPins{}), std::nullopt);

  const std::string& url = pins.global.installer_url;
  const std::vector<std::pair<std::string, bool>> pages = {
      {"<a href=\"" + url + "\">x</a>", true},
      {"<a href=\"" + pins.china.installer_url + "\">x</a>", false},
      {"<a href='" + url + "'>x</a>", false},
      {"<a href=\"" + url + "?x\">", false},
      {"text href=\"" + url, true},  // to the end of the page
      {"<a HREF=\"" + url + "\">", false},
      {std::string(2'000'000, ' ') + "<a href=\"" + url + "\">", false},
  };
  for (const auto& page : pages) {
    EXPECT_EQ(find_installer_link(page.first, pins).has_value(), page.second) << page.first.substr(0, 80);
  }

  const std::vector<std::pair<std::string, bool>> hosts = {
      {"https://china-cdn.test/a", true},     {"https://dl.China-CDN.test/a", true},
      {"http://x.y.china-cdn.test:8080/", true}, {"https://notchina-cdn.test/a", false},
      {"https://china-cdn.test.evil/a", false}, {"not a url", false},
  };
  for (const auto& host : hosts) EXPECT_EQ(is_china_cdn_host(host.first, "china-cdn.test"), host.second) << host.first;
  EXPECT_FALSE(is_china_cdn_host("https://china-cdn.test/a", ""));
  EXPECT_EQ(editor_installer_cache_path("/data", EditorEdition::china),
            fs::path("/data/environment/unity-editor/2022.3.22f1c1/UnitySetup64-2022.3.22f1.exe"));
}

}  // namespace
}  // namespace telvo::project_manager
