#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "project_manager/vpm/change_preview.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/package_operations.hpp"
#include "project_manager/vpm/repo_state.hpp"
#include "project_manager/vpm/settings.hpp"
#include "project_manager/vpm/vpm_errors.hpp"
#include "support/folder_tree.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/path_spellings.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "vpm_fixtures.hpp"

namespace telvo::project_manager {
namespace {

using namespace vpm::testing;
using telvo::testing::LoopbackHttpsServer;
using telvo::testing::ScriptedResponse;
using telvo::testing::TempDir;
namespace fs = std::filesystem;

std::string param(const core::AppErrorV1& e, const std::string& key) {
  if (!e.params || !e.params->count(key)) return "<none>";
  return e.params->at(key).as_text();
}

TEST(VpmRepoState, ReadFormsAndExactWrittenText) {
  TempDir dir;
  const auto path = dir / "state.json";
  EXPECT_TRUE(read_repo_state(path)->empty());
  struct Case {
    const char* text;
    const char* error_prefix;  // nullptr: readable
    std::size_t size;
  };
  const Case cases[] = {
      {R"({"disabledRepoIds": [], "schemaVersion": 1, "note": true})", nullptr, 0},
      {R"([1, ["x", "x"]])", nullptr, 1},
      {"  {\"schemaVersion\": 1, \"disabledRepoIds\": [\"b\", \"a\"]}\n", nullptr, 2},
      {R"({"schemaVersion": 2, "disabledRepoIds": []})", "unsupported state schema version 2 (expected 1)", 0},
      {R"({"schemaVersion": -3, "disabledRepoIds": []})", "unsupported state schema version -3 (expected 1)", 0},
      {R"({"schemaVersion": 1.0, "disabledRepoIds": []})", "parsing the state file failed: ", 0},
      {R"({"schemaVersion": 1})", "parsing the state file failed: ", 0},
      {"", "parsing the state file failed: ", 0},
      {R"({"schemaVersion": 1, "schemaVersion": 1, "disabledRepoIds": []})", "parsing the state file failed: ", 0},
      {R"({"schemaVersion": 1, "disabledRepoIds": []} {})", "parsing the state file failed: ", 0},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    auto r = read_repo_state(path);
    if (c.error_prefix == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(r->size(), c.size) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    }
  }
  EXPECT_EQ(repo_state_text({"id-b", "id-a"}),
            "{\n  \"schemaVersion\": 1,\n  \"disabledRepoIds\": [\n    \"id-a\",\n    \"id-b\"\n  ]\n}\n");
  EXPECT_EQ(repo_state_text({}), "{\n  \"schemaVersion\": 1,\n  \"disabledRepoIds\": []\n}\n");
}

TEST(VpmErrors, RemovalFailuresAndDigest) {
  auto e = map_vpm_removal_failure({true, {"a", "b"}, "the following packages are not installed: a, b"},
                                   "calculating removal preview");
  EXPECT_EQ(e.code, "telvo.vpm.package_not_installed");
  EXPECT_EQ(e.category, core::ErrorCategory::validation);
  EXPECT_EQ(e.message_key, "errors.vpm.removeFailed");
  EXPECT_EQ(param(e, "packages"), "a, b");
  EXPECT_EQ(param(e, "reason"), "calculating removal preview: the following packages are not installed: a, b");
  const std::string text = core::write_app_error_v1_json(e);
  EXPECT_LT(text.find("\"packages\""), text.find("\"reason\""));
  auto conflict = map_vpm_removal_failure({false, {"x"}, "removing packages conflicts with the following packages: x"},
                                          "re-checking removal");
  EXPECT_EQ(conflict.code, "telvo.vpm.preview_failed");
  EXPECT_EQ(conflict.message_key, "errors.vpm.removeFailed");
  EXPECT_EQ(param(conflict, "packages"), "<none>");
  auto preview = build_vpm_preview_error("loading package cache", "boom");
  EXPECT_EQ(preview.correlation_id, "corr-vpm-lib");
  EXPECT_FALSE(preview.recoverable || preview.retryable);

  EXPECT_EQ(compute_preview_digest({}, {}, {}, {}), "975bc3a9961dfc1e");
  auto p = preview_of(summarize_pending_changes(vpm::ChangeSet{}));
  EXPECT_FALSE(p.destructive);
  EXPECT_EQ(p.digest, "975bc3a9961dfc1e");
}

TEST(VpmProjectName, ValidationTable) {
  for (const char* bad : {"", "   ", " a", "a ", ".", "..", "-a", "a/b", "a:b", "a|b", "a\"b", "a\\b", "\xe3\x80\x80"})
    EXPECT_FALSE(validate_project_name(bad).has_value()) << "[" << bad << "]";
  for (const char* good : {"My Avatar 2", "a.b", "..a", "Ünïcode"})
    EXPECT_TRUE(validate_project_name(good).has_value()) << good;
  auto e = validate_project_name("-x").error();
  EXPECT_EQ(e.code, "telvo.vpm.template_missing");
  EXPECT_EQ(e.message_key, "errors.vpm.projectNameInvalid");
  EXPECT_EQ(param(e, "name"), "-x");
}

// A backend on a fresh home whose client trusts the loopback server; the built-in repositories
// point at the server too.
class VpmBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BackendOptions options;
    options.endpoints.official_url = server.url("/official");
    options.endpoints.curated_url = server.url("/curated");
    options.sdk_index_url = server.url("/sdk");
    options.make_client = [this]() { return telvo::testing::loopback_client(server); };
    auto opened = open_vpm_backend(home.path(), false, options);
    ASSERT_TRUE(opened.has_value());
    backend = *opened;
    write_text(home / "settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
  }
  void serve_listing(const std::string& path, const std::string& id, const std::vector<PkgSpec>& versions,
                     std::string etag = "") {
    server.on(path, [this, path, id, versions, etag](const telvo::testing::RecordedRequest& req) {
      if (!etag.empty() && req.header("If-None-Match") == etag) return ScriptedResponse::with_status(304);
      auto r = ScriptedResponse::text(200, listing_json(id, server.url(path), versions));
      if (!etag.empty()) r.headers.emplace_back("ETag", etag);
      return r;
    });
  }
  LoopbackHttpsServer server;
  TempDir home;
  TempDir projects;
  std::shared_ptr<InProcessPackageBackend> backend;
};

TEST_F(VpmBackendTest, CapabilitiesAreAllTrue) {
  auto c = backend->backend_capabilities();
  EXPECT_TRUE(c.create && c.install && c.list_installed && c.remove && c.fifth && c.sixth);
  EXPECT_TRUE(backend->supports_repo_state() && backend->supports_catalog_v2() && backend->supports_installed_v2());
  EXPECT_TRUE(backend->repo_write_capabilities().add_remote && backend->repo_lifecycle_capabilities().refresh);
}

TEST_F(VpmBackendTest, LocalRepositoriesAndEnabledState) {
  EXPECT_TRUE(backend->list_vpm_repositories()->empty());
  EXPECT_EQ(backend->remove_repo("nope").error().code, "telvo.vpm.repo_not_found");

  write_text(projects / "file.txt", "x");
  fs::create_directories(projects / "empty");
  fs::create_directories(projects / "repo" / "repo.json" / "dir");
  const std::pair<fs::path, const char*> refusals[] = {
      {projects / "missing", "local repository path does not resolve: "},
      {projects / "file.txt", "local repository path is not a directory"},
      {projects / "empty", "repo.json is missing in the local repository directory"},
      {projects / "repo", "repo.json is missing in the local repository directory"},
  };
  for (const auto& [path, reason] : refusals) {
    auto r = backend->add_local_repo(path, "n");
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().code, "telvo.vpm.repo_invalid");
    EXPECT_EQ(param(r.error(), "reason").rfind(reason, 0), 0u) << param(r.error(), "reason");
  }

  write_text(projects / "local" / "repo.json", listing_json("com.local", "", {{"com.l", "1.0.0", {}, ""}}));
  write_text(home / ".telvo" / "vpm-repo-state.json", repo_state_text({"com.local", "other"}));
  ASSERT_TRUE(backend->add_local_repo(projects / "local", "Local").has_value());
  EXPECT_EQ(read_repo_state(repo_state_path(home.path()))->count("com.local"), 0u);
  auto again = backend->add_local_repo(projects / "local" / "." , "Again");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(param(again.error(), "reason"), "a repository with this path is already subscribed");
  auto rows = backend->list_vpm_repositories();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_FALSE((*rows)[0].repo_id.has_value());
  EXPECT_TRUE((*rows)[0].cached);
  EXPECT_TRUE((*rows)[0].enabled);
  EXPECT_EQ(fs::path((*rows)[0].local_path).filename(), "repo.json");
  EXPECT_EQ(backend->disable_repo("com.local").error().code, "telvo.vpm.repo_not_found");

  write_text(home / ".telvo" / "vpm-repo-state.json", "{broken");
  auto broken = backend->list_vpm_repositories();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().correlation_id, "corr-vpm-catalog");
  EXPECT_EQ(param(broken.error(), "reason").rfind("reading the TELVO repository state file: parsing", 0), 0u);
  EXPECT_TRUE(backend->load_vpm_settings_view().has_value());
}

TEST_F(VpmBackendTest, RemoteRepositoryAddRefreshDisableAndRemove) {
  serve_listing("/index.json", "com.remote", {{"com.r.a", "1.0.0", {}, ""}}, "\"v1\"");
  const std::string url = server.url("/index.json");
  ASSERT_TRUE(backend->add_remote_repo(url, "Remote").has_value());
  auto rows = *backend->list_vpm_repositories();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].repo_id.value_or(""), "com.remote");
  EXPECT_FALSE(rows[0].cached);
  const fs::path cache = rows[0].local_path;
  EXPECT_EQ(cache.parent_path().filename(), "Repos");
  EXPECT_EQ(cache.filename().string().size(), 16u + 5u);

  const std::size_t requests_before = server.requests().size();
  std::string shouting = url;
  shouting.replace(0, 5, "HTTPS");
  auto dup = backend->add_remote_repo(shouting, "Dup");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(param(dup.error(), "reason"), "a repository with this url is already subscribed");
  EXPECT_EQ(server.requests().size(), requests_before);

  serve_listing("/same-id.json", "com.remote", {}, "");
  auto same_id = backend->add_remote_repo(server.url("/same-id.json"), "Same");
  ASSERT_FALSE(same_id.has_value());
  EXPECT_EQ(param(same_id.error(), "reason"), "the library guard refused this subscription (official/curated or duplicate id)");

  auto first = backend->refresh_repo("com.remote");
  ASSERT_TRUE(first.has_value()) << param(first.error(), "reason");
  EXPECT_TRUE(*first);
  const std::string written = read_text(cache);
  EXPECT_NE(written.find("\"telvoCache\""), std::string::npos);
  EXPECT_TRUE((*backend->list_vpm_repositories())[0].cached);
  auto second = backend->refresh_repo("com.remote");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_text(cache), written);
  EXPECT_EQ(server.requests().back().header("If-None-Match"), "\"v1\"");

  ASSERT_TRUE(backend->disable_repo("com.remote").has_value());
  ASSERT_TRUE(backend->disable_repo("com.remote").has_value());
  EXPECT_FALSE((*backend->list_vpm_repositories())[0].enabled);
  ASSERT_TRUE(backend->remove_repo("com.remote").has_value());
  EXPECT_TRUE(read_repo_state(repo_state_path(home.path()))->empty());
  EXPECT_TRUE(fs::exists(cache));

  auto bad_url = backend->add_remote_repo("not a url", "x");
  EXPECT_EQ(param(bad_url.error(), "reason").rfind("url does not parse: ", 0), 0u);
  for (const std::string& bad : {"http://127.0.0.1:" + std::to_string(server.port()) + "/index.json",
                                std::string("file:///etc/passwd")}) {
    auto insecure = backend->add_remote_repo(bad, "x");
    ASSERT_FALSE(insecure.has_value()) << bad;
    EXPECT_EQ(insecure.error().code, "telvo.vpm.repo_fetch_failed");
    EXPECT_EQ(param(insecure.error(), "reason").rfind("fetching the remote repository manifest: refusing to fetch", 0), 0u);
  }
}

TEST_F(VpmBackendTest, InstallPreviewApplyAndRemoval) {
  write_zip(projects / "b.zip", {{"package.json", manifest_json({"com.b", "1.0.0", {}, ""})}, {"B.cs", "b"}});
  write_zip(projects / "a.zip", {{"package.json", manifest_json({"com.a", "1.0.0", {{"com.b", "^1.0.0"}}, ""})}});
  const std::string b_zip = read_text(projects / "b.zip"), a_zip = read_text(projects / "a.zip");
  server.on("/b.zip", ScriptedResponse::text(200, b_zip));
  server.on("/a.zip", ScriptedResponse::text(200, a_zip));
  serve_listing("/index.json", "com.remote",
                {{"com.a", "1.0.0", {{"com.b", "^1.0.0"}}, R"("url":")" + server.url("/a.zip") + "\""},
                 {"com.b", "1.0.0", {}, R"("url":")" + server.url("/b.zip") + R"(","zipSHA256":")" + core::sha256_hex(b_zip) + "\""},
                 {"com.b", "2.0.0-beta", {}, ""}});
  ASSERT_TRUE(backend->add_remote_repo(server.url("/index.json"), "Remote").has_value());
  const fs::path root = projects / "P";
  make_project(root, "2022.3.22f1", {}, {});
  const auto project = ProjectRef::of(root);

  auto preview = backend->compute_install_preview(project, {{"com.a", std::nullopt}});
  ASSERT_TRUE(preview.has_value()) << param(preview.error(), "reason");
  ASSERT_EQ(preview->items.size(), 2u);
  EXPECT_EQ(preview->items[0].package_id, "com.a");
  EXPECT_EQ(preview->items[1].version.value_or(""), "1.0.0");
  EXPECT_FALSE(preview->destructive);

  auto invalid = backend->compute_install_preview(project, {{"ghost", std::nullopt}, {"com.a", " 1.0.0"}});
  EXPECT_EQ(invalid.error().message_key, "errors.vpm.versionInvalid");
  EXPECT_EQ(param(invalid.error(), "version"), " 1.0.0");
  auto missing = backend->compute_install_preview(project, {{"ghost", std::nullopt}});
  EXPECT_EQ(missing.error().message_key, "errors.vpm.noMatchingPackage");
  EXPECT_EQ(missing.error().correlation_id, "corr-vpm-preview");

  auto drift = backend->apply_package_install(project, {{"com.a", std::nullopt}}, "0000000000000000");
  ASSERT_FALSE(drift.has_value());
  EXPECT_EQ(drift.error().code, "telvo.vpm.preview_drift");
  EXPECT_TRUE(drift.error().recoverable);
  EXPECT_FALSE(fs::exists(root / "Packages" / "com.a"));

  auto applied = backend->apply_package_install(project, {{"com.a", std::nullopt}}, preview->digest);
  ASSERT_TRUE(applied.has_value()) << param(applied.error(), "reason");
  EXPECT_EQ(applied->get("applied")->as_array().size(), 2u);
  EXPECT_EQ(read_text(root / "Packages" / "com.b" / "B.cs"), "b");

  auto listing = backend->list_installed_packages_with_updates(project);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->packages.size(), 2u);
  EXPECT_EQ(listing->packages[0].dependencies, std::vector<std::string>{"com.b"});
  EXPECT_EQ(listing->packages[1].latest_version.value_or(""), "1.0.0");  // the beta does not count
  EXPECT_EQ(listing->packages[1].update_available, std::optional<bool>(false));
  EXPECT_FALSE(listing->cache_sourced);
  EXPECT_TRUE(listing->diagnostics.empty());
  {
    // A locked package whose package.json cannot be read is listed as the lock records it, and said.
    const fs::path manifest = root / "Packages" / "com.b" / "package.json";
    const std::string kept = read_text(manifest);
    write_text(manifest, "{broken");
    auto broken = backend->list_installed_packages_with_updates(project);
    write_text(manifest, kept);
    ASSERT_TRUE(broken.has_value());
    ASSERT_EQ(broken->packages.size(), 2u);
    EXPECT_EQ(broken->packages[1].package_id, "com.b");
    EXPECT_EQ(broken->packages[1].version, listing->packages[1].version);
    ASSERT_EQ(broken->diagnostics.size(), 1u);
    EXPECT_EQ(broken->diagnostics[0].code, "telvo.vpm.package_manifest_unreadable");
  }

  auto catalog = backend->read_package_catalog_v2(project, "com.b");
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->versions.size(), 2u);
  EXPECT_EQ(catalog->versions[1].version, "2.0.0-beta");
  EXPECT_TRUE(catalog->installed);
  EXPECT_EQ(catalog->source, "repo");
  EXPECT_EQ(backend->read_package_catalog_v2(project, "ghost").error().code, "telvo.vpm.no_matching_package");

  auto gone = backend->preview_package_removal(project, {"x", "y"});
  EXPECT_EQ(gone.error().code, "telvo.vpm.package_not_installed");
  EXPECT_EQ(param(gone.error(), "packages"), "x, y");
  auto removal = backend->preview_package_removal(project, {"com.a"});
  ASSERT_TRUE(removal.has_value()) << param(removal.error(), "reason");
  EXPECT_FALSE(removal->destructive);
  auto removed = backend->apply_package_removal(project, {"com.a"}, removal->digest);
  ASSERT_TRUE(removed.has_value()) << param(removed.error(), "reason");
  ASSERT_TRUE(removed->get("removed") != nullptr && removed->get("removed")->is_array());
  EXPECT_FALSE(fs::exists(root / "Packages" / "com.a"));
  EXPECT_FALSE(fs::exists(root / "Packages" / "com.b"));  // unused once com.a is gone
}

// The applyInstall task previews, then applies with the digest it confirmed: the apply reads the
// listings that preview fetched, so the task fetches each listing once. A listing that changed
// since the user's preview is still met as drift by the task's own preview.
TEST_F(VpmBackendTest, AnInstallTaskFetchesItsListingOnce) {
  write_zip(projects / "b.zip", {{"package.json", manifest_json({"com.b", "1.0.0", {}, ""})}, {"B.cs", "b"}});
  server.on("/b.zip", ScriptedResponse::text(200, read_text(projects / "b.zip")));
  serve_listing("/index.json", "com.remote", {{"com.b", "1.0.0", {}, R"("url":")" + server.url("/b.zip") + "\""}});
  ASSERT_TRUE(backend->add_remote_repo(server.url("/index.json"), "Remote").has_value());
  const fs::path root = projects / "P";
  make_project(root, "2022.3.22f1", {}, {});
  const auto project = ProjectRef::of(root);
  const std::vector<PackageRequestV1> requests = {{"com.b", std::nullopt}};
  auto preview = backend->compute_install_preview(project, requests);
  ASSERT_TRUE(preview.has_value()) << param(preview.error(), "reason");
  const auto fetches = [&] {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.target == "/index.json" ? 1 : 0;
    return n;
  };

  const std::size_t before = fetches();
  const json::Value result =
      run_package_operation(*backend, ApplyPackageInstall{root.string(), requests, preview->digest});
  EXPECT_EQ(fetches() - before, 1u);
  EXPECT_EQ(read_text(root / "Packages" / "com.b" / "B.cs"), "b") << json::to_compact_string(result);

  // Without the task, an apply called alone computes its preview and fetches as before.
  fs::remove_all(root);
  make_project(root, "2022.3.22f1", {}, {});
  const std::size_t alone = fetches();
  ASSERT_TRUE(backend->apply_package_install(project, requests, preview->digest).has_value());
  EXPECT_EQ(fetches() - alone, 2u);

  // The listing changes after the user's preview: the task's preview meets the drift.
  fs::remove_all(root);
  make_project(root, "2022.3.22f1", {}, {});
  serve_listing("/index.json", "com.remote",
                {{"com.b", "1.0.0", {}, R"("url":")" + server.url("/b.zip") + "\""}, {"com.b", "1.1.0", {}, ""}});
  const json::Value drifted =
      run_package_operation(*backend, ApplyPackageInstall{root.string(), requests, preview->digest});
  EXPECT_NE(json::to_compact_string(drifted).find("\"guard\":\"preview_drift\""), std::string::npos)
      << json::to_compact_string(drifted);
  EXPECT_FALSE(fs::exists(root / "Packages" / "com.b"));
}

// Offline, the preview answers from the listing an earlier fetch cached, while the apply needs the
// listing fetched anew: its task ends rejected, saying so, and the project is left as it was.
TEST_F(VpmBackendTest, OfflineThePreviewAnswersFromTheCacheAndTheApplySaysItNeedsTheListing) {
  write_zip(projects / "b.zip", {{"package.json", manifest_json({"com.b", "1.0.0", {}, ""})}, {"B.cs", "b"}});
  server.on("/b.zip", ScriptedResponse::text(200, read_text(projects / "b.zip")));
  write_text(home / "settings.json", R"({"ignoreCuratedRepository":true})");  // the official repository only
  serve_listing("/official", "com.vrchat.repos.official",
                {{"com.b", "1.0.0", {}, R"("url":")" + server.url("/b.zip") + "\""}});
  const fs::path root = projects / "P";
  make_project(root, "2022.3.22f1", {}, {});
  const auto project = ProjectRef::of(root);
  const std::vector<PackageRequestV1> requests = {{"com.b", std::nullopt}};
  auto online = backend->compute_install_preview(project, requests);
  ASSERT_TRUE(online.has_value()) << param(online.error(), "reason");

  server.on("/official", ScriptedResponse::text(503, "offline"));
  auto offline = backend->compute_install_preview(project, requests);
  ASSERT_TRUE(offline.has_value()) << param(offline.error(), "reason");
  EXPECT_EQ(offline->digest, online->digest);
  const std::string result = json::to_compact_string(
      run_package_operation(*backend, ApplyPackageInstall{root.string(), requests, offline->digest}));
  EXPECT_NE(result.find(R"("guard":"execution_failed")"), std::string::npos) << result;
  EXPECT_NE(result.find("port code telvo.vpm.preview_failed: errors.vpm.previewFailed: the repository listings could "
                        "not be fetched, and the apply needs them fetched anew (only a preview answers from the cached "
                        "ones): "),
            std::string::npos)
      << result;
  EXPECT_FALSE(fs::exists(root / "Packages" / "com.b"));
}

// A listing's legacy keys name what the apply deletes; only a path strictly below Assets/ or
// Packages/ can be one, read with "\" as "/" and without trailing separators, and the apply
// deletes exactly what the preview listed.
TEST_F(VpmBackendTest, LegacyKeysDeleteOnlyLegacyPathsBelowAssetsOrPackages) {
  const fs::path root = projects / "P";
  make_project(root, "2022.3.22f1", {}, {});
  const std::vector<std::pair<fs::path, std::string>> kept = {
      {root / "Assets" / "Scene.unity", "scene"},
      {root / "Assets1" / "x", "other top folder"},
      {root / "Packages" / "manifest.json", R"({"dependencies":{}})"},
      {projects / "x", "beside the project"},
  };
  for (const auto& [path, text] : kept) write_text(path, text);
  write_text(root / "Assets" / "Old" / "old.cs", "old");
  write_text(root / "Assets" / "Old.cs", "old");

  const std::string folders =
      R"("legacyFolders":{".":"","./":"","Assets":"","Assets/.":"","Packages":"","Packages/":"",)"
      R"("Assets1/x":"","..\\x":"","Assets/../Assets1":"","/Assets/Old":"","Assets\\Old":"","Assets/Old/":""})";
  const std::string files =
      R"("legacyFiles":{"Assets\\Old.cs":"","Packages/manifest.json":"","Packages\\vpm-manifest.json":"",)"
      R"("ProjectSettings/ProjectVersion.txt":"","Assets/Scene.unity/..":""})";
  write_text(projects / "pkg" / "package.json", manifest_json({"com.legacy", "1.0.0", {}, folders + "," + files}));
  write_text(projects / "pkg" / "Runtime" / "New.cs", "new");
  ASSERT_TRUE(backend->register_local_package(projects / "pkg").has_value());

  const auto project = ProjectRef::of(root);
  auto preview = backend->compute_install_preview(project, {{"com.legacy", std::nullopt}});
  ASSERT_TRUE(preview.has_value()) << param(preview.error(), "reason");
  EXPECT_EQ(preview->remove_legacy_folders, std::vector<std::string>{"Assets/Old"});
  EXPECT_EQ(preview->remove_legacy_files, std::vector<std::string>{"Assets/Old.cs"});
  EXPECT_TRUE(preview->destructive);

  auto applied = backend->apply_package_install(project, {{"com.legacy", std::nullopt}}, preview->digest);
  ASSERT_TRUE(applied.has_value()) << param(applied.error(), "reason");
  EXPECT_FALSE(fs::exists(root / "Assets" / "Old"));
  EXPECT_FALSE(fs::exists(root / "Assets" / "Old.cs"));
  EXPECT_EQ(read_text(root / "Packages" / "com.legacy" / "Runtime" / "New.cs"), "new");
  for (const auto& [path, text] : kept) EXPECT_EQ(read_text(path), text) << path;
  EXPECT_TRUE(fs::is_regular_file(root / "ProjectSettings" / "ProjectVersion.txt"));
  EXPECT_TRUE(fs::is_regular_file(root / "Packages" / "vpm-manifest.json"));
}

// What a legacy key names is what the file system opens by it, not its spelling: an 8.3 alias of
// one of Packages/' own files names that file and so nothing to delete, and an alias or another
// letter case of a legacy folder or file names that entry, listed once under its own name.
TEST_F(VpmBackendTest, LegacyKeysNameWhatTheFileSystemOpensByThem) {
  const fs::path root = projects / "P";
  make_project(root, "2022.3.22f1", {}, {});
  const std::vector<std::pair<fs::path, std::string>> kept = {
      {root / "Assets" / "Scene.unity", "scene"},
      {root / "Packages" / "manifest.json", R"({"dependencies":{}})"},
      {root / "Packages" / "packages-lock.json", R"({"dependencies":{}})"},
  };
  for (const auto& [path, text] : kept) write_text(path, text);
  write_text(root / "Assets" / "OldPlugin" / "old.cs", "old");
  write_text(root / "Assets" / "OldLibrary.dll", "old");

  // Keys every system answers the same: other letter cases name the entry only where the file
  // system ignores case, and then the entry is listed once, by its own name.
  std::vector<std::string> folder_keys = {"Assets/OldPlugin", "assets/oldplugin", "ASSETS\\OLDPLUGIN"};
  std::vector<std::string> file_keys = {"Assets/OldLibrary.dll", "assets/oldlibrary.DLL"};
  std::string not_made;
  auto add_alias = [&](std::vector<std::string>& keys, const fs::path& entry, const std::string& folder) {
    const std::optional<std::string> alias = telvo::testing::short_name_of(entry);
    if (!alias) {
      not_made += (not_made.empty() ? "" : ", ") + entry.filename().string();
      return;
    }
    keys.push_back(folder + "/" + *alias);
    keys.push_back(folder + "\\" + *alias);
  };
  for (const char* own : {"manifest.json", "packages-lock.json", "vpm-manifest.json"})
    add_alias(file_keys, root / "Packages" / own, "Packages");
  add_alias(folder_keys, root / "Assets" / "OldPlugin", "Assets");
  add_alias(file_keys, root / "Assets" / "OldLibrary.dll", "Assets");

  auto keys_json = [](const std::vector<std::string>& keys) {
    json::Object o;
    for (const std::string& key : keys) o.set(key, "");
    return json::to_compact_string(json::Value(std::move(o)));
  };
  write_text(projects / "pkg" / "package.json",
             manifest_json({"com.legacy", "1.0.0", {},
                            "\"legacyFolders\":" + keys_json(folder_keys) + ",\"legacyFiles\":" + keys_json(file_keys)}));
  write_text(projects / "pkg" / "Runtime" / "New.cs", "new");
  ASSERT_TRUE(backend->register_local_package(projects / "pkg").has_value());

  const auto project = ProjectRef::of(root);
  auto preview = backend->compute_install_preview(project, {{"com.legacy", std::nullopt}});
  ASSERT_TRUE(preview.has_value()) << param(preview.error(), "reason");
  EXPECT_EQ(preview->remove_legacy_folders, std::vector<std::string>{"Assets/OldPlugin"});
  EXPECT_EQ(preview->remove_legacy_files, std::vector<std::string>{"Assets/OldLibrary.dll"});

  auto applied = backend->apply_package_install(project, {{"com.legacy", std::nullopt}}, preview->digest);
  ASSERT_TRUE(applied.has_value()) << param(applied.error(), "reason");
  for (const auto& [path, text] : kept) EXPECT_EQ(read_text(path), text) << path;
  EXPECT_EQ(telvo::testing::folder_tree_text(root / "Assets"), "Scene.unity=scene\n");
  EXPECT_TRUE(fs::is_regular_file(root / "Packages" / "vpm-manifest.json"));
  EXPECT_EQ(read_text(root / "Packages" / "com.legacy" / "Runtime" / "New.cs"), "new");
  if (!not_made.empty()) GTEST_SKIP() << "8.3 aliases not tried: this file system gives none to " << not_made;
}

// A legacy path at or below a package folder that the same change installs or keeps names
// nothing: an upgrade whose new version lists its own folder, another package's or an embedded
// package's keeps them all, and deletes only the legacy folder outside them.
TEST_F(VpmBackendTest, LegacyPathsWithinPackageFoldersThatStayNameNothing) {
  const fs::path root = projects / "P";
  make_project(root, "2022.3.22f1", {{"com.example.pkg", "0.9.0"}, {"com.kept", "1.0.0"}},
               {{"com.example.pkg", "0.9.0", {}, ""}, {"com.kept", "1.0.0", {}, ""}});
  write_text(root / "Packages" / "com.example.pkg" / "Runtime" / "Old.cs", "0.9.0");
  write_text(root / "Packages" / "com.kept" / "Runtime" / "Kept.cs", "kept");
  write_text(root / "Packages" / "Embedded" / "package.json", manifest_json({"com.user.embedded", "1.0.0", {}, ""}));
  write_text(root / "Packages" / "Embedded" / "Runtime" / "Mine.cs", "mine");
  write_text(root / "Assets" / "OldSdk" / "old.cs", "old");
  const std::string kept_before = telvo::testing::folder_tree_text(root / "Packages" / "com.kept") +
                                  telvo::testing::folder_tree_text(root / "Packages" / "Embedded");

  const std::string legacy =
      R"("legacyFolders":{"Packages/com.example.pkg":"","Packages\\com.example.pkg\\Runtime":"","Packages/com.kept":"",)"
      R"("Packages/Embedded/Runtime":"","Assets/OldSdk":""},)"
      R"("legacyFiles":{"Packages/com.example.pkg/package.json":"","Packages/com.kept/Runtime/Kept.cs":""})";
  write_text(projects / "pkg" / "package.json", manifest_json({"com.example.pkg", "1.0.0", {}, legacy}));
  write_text(projects / "pkg" / "Runtime" / "New.cs", "1.0.0");
  ASSERT_TRUE(backend->register_local_package(projects / "pkg").has_value());

  const auto project = ProjectRef::of(root);
  auto preview = backend->compute_install_preview(project, {{"com.example.pkg", std::nullopt}});
  ASSERT_TRUE(preview.has_value()) << param(preview.error(), "reason");
  EXPECT_EQ(preview->remove_legacy_folders, std::vector<std::string>{"Assets/OldSdk"});
  EXPECT_EQ(preview->remove_legacy_files, std::vector<std::string>{});

  auto applied = backend->apply_package_install(project, {{"com.example.pkg", std::nullopt}}, preview->digest);
  ASSERT_TRUE(applied.has_value()) << param(applied.error(), "reason");
  EXPECT_EQ(read_text(root / "Packages" / "com.example.pkg" / "Runtime" / "New.cs"), "1.0.0");
  EXPECT_FALSE(fs::exists(root / "Assets" / "OldSdk"));
  EXPECT_EQ(telvo::testing::folder_tree_text(root / "Packages" / "com.kept") +
                telvo::testing::folder_tree_text(root / "Packages" / "Embedded"),
            kept_before);
  auto installed = backend->list_installed_packages(project);
  ASSERT_TRUE(installed.has_value());
  std::vector<std::string> listed;
  for (const auto& p : *installed) listed.push_back(p.package_id + "@" + p.version);
  EXPECT_EQ(listed, (std::vector<std::string>{"com.example.pkg@1.0.0", "com.kept@1.0.0", "com.user.embedded@1.0.0"}));
}

// An archive whose package.json names another package or another version than the listing's
// entry is refused before the project changes, the failure naming both; its own manifest installs.
TEST_F(VpmBackendTest, AnArchiveNamingAnotherPackageOrVersionIsRefused) {
  struct Case {
    const char* what;
    std::string held_name;
    std::string held_version;
  };
  const std::vector<Case> cases = {
      {"another package", "com.user.embedded", "9.0.0"},
      {"another version", "com.example.a1", "1.0.1"},
      {"its own manifest", "com.example.a2", "1.0.0"},
  };
  std::vector<PkgSpec> listed;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "com.example.a" + std::to_string(i);
    const fs::path zip = projects / (id + ".zip");
    write_zip(zip, {{"package.json", manifest_json({cases[i].held_name, cases[i].held_version, {}, ""})}, {"A.cs", "a"}});
    server.on("/" + id + ".zip", ScriptedResponse::text(200, read_text(zip)));
    listed.push_back({id, "1.0.0", {}, R"("url":")" + server.url("/" + id + ".zip") + "\""});
  }
  serve_listing("/index.json", "com.remote", listed);
  ASSERT_TRUE(backend->add_remote_repo(server.url("/index.json"), "Remote").has_value());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string id = "com.example.a" + std::to_string(i);
    const fs::path root = projects / ("P" + std::to_string(i));
    make_project(root, "2022.3.22f1", {}, {});
    write_text(root / "Assets" / "Scene.unity", "scene");
    write_text(root / "Packages" / "manifest.json", R"({"dependencies":{}})");
    const std::string before = telvo::testing::folder_tree_text(root);
    const auto project = ProjectRef::of(root);
    auto preview = backend->compute_install_preview(project, {{id, std::nullopt}});
    ASSERT_TRUE(preview.has_value()) << param(preview.error(), "reason");
    auto applied = backend->apply_package_install(project, {{id, std::nullopt}}, preview->digest);
    if (c.held_name == id && c.held_version == "1.0.0") {
      ASSERT_TRUE(applied.has_value()) << param(applied.error(), "reason");
      EXPECT_EQ(read_text(root / "Packages" / id / "A.cs"), "a");
      continue;
    }
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().code, "telvo.vpm.apply_failed");
    const std::string reason = param(applied.error(), "reason");
    EXPECT_NE(reason.find(id + "@1.0.0"), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.held_name + "@" + c.held_version), std::string::npos) << reason;
    EXPECT_EQ(telvo::testing::folder_tree_text(root), before);
  }
}

// A package, or a dependency of one, named like a file the project keeps in Packages/ is refused
// by the preview, and the apply leaves that file; the name is compared as the file system compares
// names, so an upper-case name is refused where it reaches the same file and installs beside it
// where it does not.
TEST_F(VpmBackendTest, APackageNamedLikeAFileOfPackagesNeverReplacesIt) {
  const std::vector<std::string> names = {"manifest.json",      "Manifest.json",      "vpm-manifest.json",
                                          "VPM-MANIFEST.JSON",  "packages-lock.json", "Packages-Lock.json"};
  std::vector<PkgSpec> offered;
  for (const std::string& name : names) {
    write_zip(projects / (name + ".zip"), {{"package.json", manifest_json({name, "1.0.0", {}, ""})}});
    server.on("/" + name + ".zip", ScriptedResponse::text(200, read_text(projects / (name + ".zip"))));
    offered.push_back({name, "1.0.0", {}, R"("url":")" + server.url("/" + name + ".zip") + "\""});
  }
  write_zip(projects / "needs.zip", {{"package.json", manifest_json({"com.needs", "1.0.0", {}, ""})}});
  server.on("/needs.zip", ScriptedResponse::text(200, read_text(projects / "needs.zip")));
  offered.push_back({"com.needs", "1.0.0", {{"vpm-manifest.json", "^1.0.0"}},
                     R"("url":")" + server.url("/needs.zip") + "\""});
  serve_listing("/index.json", "com.names", offered);
  ASSERT_TRUE(backend->add_remote_repo(server.url("/index.json"), "Names").has_value());

  std::vector<std::pair<std::string, std::string>> cases;  // requested, the folder it would take
  for (const std::string& name : names) cases.emplace_back(name, name);
  cases.emplace_back("com.needs", "vpm-manifest.json");
  int n = 0;
  for (const auto& [requested, folder] : cases) {
    SCOPED_TRACE(requested);
    const fs::path root = projects / ("P" + std::to_string(n++));
    make_project(root, "2022.3.22f1", {}, {});
    write_text(root / "Packages" / "manifest.json", R"({"dependencies":{}})");
    write_text(root / "Packages" / "packages-lock.json", R"({"dependencies":{}})");
    const std::string vpm_manifest = read_text(root / "Packages" / "vpm-manifest.json");
    const bool reaches_a_file = fs::is_regular_file(root / "Packages" / folder);
    const auto project = ProjectRef::of(root);

    auto preview = backend->compute_install_preview(project, {{requested, std::nullopt}});
    if (reaches_a_file) {
      ASSERT_FALSE(preview.has_value());
      EXPECT_EQ(preview.error().code, "telvo.vpm.preview_failed");
      EXPECT_EQ(param(preview.error(), "reason"),
                "Package " + folder + " cannot be installed: no package folder may take that name");
      EXPECT_FALSE(backend->apply_package_install(project, {{requested, std::nullopt}}, "975bc3a9961dfc1e").has_value());
      EXPECT_EQ(read_text(root / "Packages" / "vpm-manifest.json"), vpm_manifest);
    } else {
      ASSERT_TRUE(preview.has_value()) << param(preview.error(), "reason");
      EXPECT_FALSE(preview->destructive);
      auto applied = backend->apply_package_install(project, {{requested, std::nullopt}}, preview->digest);
      ASSERT_TRUE(applied.has_value()) << param(applied.error(), "reason");
      EXPECT_TRUE(fs::is_regular_file(root / "Packages" / folder / "package.json"));
      EXPECT_TRUE(fs::is_regular_file(root / "Packages" / "vpm-manifest.json"));
    }
    EXPECT_EQ(read_text(root / "Packages" / "manifest.json"), R"({"dependencies":{}})");
    EXPECT_EQ(read_text(root / "Packages" / "packages-lock.json"), R"({"dependencies":{}})");
  }
}

// A package named like a device Windows gives every folder is refused by the preview on every
// system, saying so: its folder could not be made on Windows.
TEST_F(VpmBackendTest, APackageNamedLikeADeviceIsRefusedByThePreview) {
  const std::vector<std::string> names = {"CON", "nul.txt", "COM1.json", "Aux", "lpt9"};
  std::vector<PkgSpec> offered;
  for (const std::string& name : names) {
    write_zip(projects / ("device-" + name + ".zip"), {{"package.json", manifest_json({name, "1.0.0", {}, ""})}});
    server.on("/device-" + name + ".zip",
              ScriptedResponse::text(200, read_text(projects / ("device-" + name + ".zip"))));
    offered.push_back({name, "1.0.0", {}, R"("url":")" + server.url("/device-" + name + ".zip") + "\""});
  }
  serve_listing("/index.json", "com.devices", offered);
  ASSERT_TRUE(backend->add_remote_repo(server.url("/index.json"), "Devices").has_value());
  const fs::path root = projects / "P";
  make_project(root, "2022.3.22f1", {}, {});
  const std::string vpm_manifest = read_text(root / "Packages" / "vpm-manifest.json");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto preview = backend->compute_install_preview(ProjectRef::of(root), {{name, std::nullopt}});
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error().code, "telvo.vpm.preview_failed");
    EXPECT_EQ(param(preview.error(), "reason"), "Package " + name + " cannot be installed: " + name +
                                                    " is a device name on Windows, which no package folder may take");
  }
  EXPECT_EQ(read_text(root / "Packages" / "vpm-manifest.json"), vpm_manifest);
}

TEST_F(VpmBackendTest, RepoCatalogPlaceholdersAndCacheFallback) {
  write_text(home / "settings.json", "{}");  // official and curated expected
  serve_listing("/official", "com.vrchat.repos.official", {{"com.vrchat.avatars", "3.7.0", {}, ""}});
  server.on("/curated", ScriptedResponse::text(500, "down"));
  auto catalog = backend->read_repo_catalog(std::nullopt, {});
  ASSERT_TRUE(catalog.has_value());
  // The curated fetch fails, so the collection comes from the cache, which holds the official
  // listing fetched on the way; the curated repository is a placeholder row.
  EXPECT_TRUE(catalog->cache_sourced);
  ASSERT_EQ(catalog->repos.size(), 2u);
  EXPECT_EQ(catalog->repos[0].repo_id.value_or(""), "com.vrchat.repos.official");
  EXPECT_FALSE(catalog->repos[1].repo_id.has_value());
  EXPECT_FALSE(catalog->repos[1].cached);
  EXPECT_TRUE(catalog->repos[1].packages.empty());
  auto unknown = backend->read_repo_catalog(std::string("nope"), {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "telvo.vpm.repo_not_found");
  EXPECT_EQ(unknown.error().correlation_id, "corr-vpm-catalog");

  serve_listing("/curated", "com.vrchat.repos.curated", {});
  auto fetched = backend->read_repo_catalog(std::nullopt, {"com.vrchat.avatars"});
  ASSERT_TRUE(fetched.has_value());
  EXPECT_FALSE(fetched->cache_sourced);
  ASSERT_EQ(fetched->repos.size(), 2u);
  EXPECT_EQ(fetched->repos[0].packages.at(0).latest_version.value_or(""), "3.7.0");
}

TEST_F(VpmBackendTest, TemplatesAndProjectCreation) {
  EXPECT_TRUE(backend->list_project_templates()->empty());
  write_text(home / "VRCTemplates" / "Avatar" / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  write_text(home / "VRCTemplates" / "Avatar" / "ProjectSettings" / "ProjectSettings.asset", "x\r\n  productName: old\r\n");
  fs::create_directories(home / "Templates" / "Avatar");
  fs::create_directories(home / "Templates" / "world");
  write_text(home / "Templates" / "file.txt", "");
  telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("a link in a template, never copied", telvo::testing::Plant::link)) {
    fs::create_symlink(home / "Templates", home / "VRCTemplates" / "Avatar" / "etc-link");
  }
  auto list = *backend->list_project_templates();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "Avatar");
  EXPECT_EQ(list[1].id, "world");

  auto created = backend->create_project_from_template(projects.path(), "New One", std::nullopt);
  ASSERT_TRUE(created.has_value()) << param(created.error(), "reason");
  EXPECT_EQ(created->id, "proj-New One");
  EXPECT_FALSE(fs::exists(created->path / "etc-link"));
  // The default creation steps: the identity module's identity file and product name.
  EXPECT_TRUE(fs::exists(created->path / ".telvo" / "project.json"));
  EXPECT_TRUE(fs::is_directory(created->path / ".telvo" / "bridge"));
  std::ifstream asset(created->path / "ProjectSettings" / "ProjectSettings.asset");
  const std::string settings((std::istreambuf_iterator<char>(asset)), std::istreambuf_iterator<char>());
  EXPECT_NE(settings.find("productName: \"New One\""), std::string::npos) << settings;
  auto exists = backend->create_project_from_template(projects.path(), "New One", std::nullopt);
  EXPECT_EQ(exists.error().message_key, "errors.vpm.projectExists");
  auto missing = backend->create_project_from_template(projects.path(), "Other", std::string("Nope"));
  EXPECT_EQ(missing.error().message_key, "errors.vpm.templateMissing");
  EXPECT_EQ(param(missing.error(), "template"), "Nope");
  auto not_unity = backend->create_project_from_template(projects.path(), "W", std::string("world"));
  EXPECT_EQ(param(not_unity.error(), "reason"), "template is not a Unity project");
  EXPECT_TRUE(fs::exists(projects / "W"));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(VpmBackendTest, LocalPackageRegistration) {
  write_text(projects / "pkg" / "package.json", manifest_json({"com.local", "1.0.0", {}, ""}));
  write_text(projects / "blank" / "package.json", "  ");
  fs::create_directories(projects / "none");
  EXPECT_EQ(param(backend->register_local_package(projects / "none").error(), "reason"), "package.json is missing");
  EXPECT_EQ(param(backend->register_local_package(projects / "blank").error(), "reason"),
            "package.json is not a valid local VPM package");
  ASSERT_TRUE(backend->register_local_package(projects / "pkg").has_value());
  ASSERT_TRUE(backend->register_local_package(projects / "pkg").has_value());
  auto s = vpm::load_settings(home.path());
  ASSERT_EQ(s->user_package_folders.size(), 1u);
  EXPECT_EQ(s->user_package_folders[0], fs::canonical(projects / "pkg").string());
}

TEST_F(VpmBackendTest, OfficialRepositoryCheck) {
  std::string listing = listing_json("com.vrchat.repos.official", "", {{"com.vrchat.avatars", "3.7.0", {}, ""}});
  server.on("/sdk", ScriptedResponse::text(200, listing + " \n"));
  ASSERT_TRUE(check_official_repository(*backend).has_value());
  const std::string cache = read_text(home / "Repos" / "vrc-official.json");
  EXPECT_EQ(cache.substr(0, 11), "{\n  \"repo\":");
  EXPECT_NE(cache.back(), '\n');
  EXPECT_FALSE(fs::exists(home / "Repos" / "vrc-official.pending"));
  EXPECT_EQ(read_text(home / "telvo-sdk-source.json"),
            "{\"schemaVersion\":\"0.1\",\"fetchedFrom\":\"" + server.url("/sdk") +
                "\",\"repositoryId\":\"com.vrchat.repos.official\"}");
  const std::size_t calls = server.requests().size();
  ASSERT_TRUE(check_official_repository(*backend).has_value());
  EXPECT_EQ(server.requests().size(), calls);  // an accepted cache needs no request

  fs::remove(home / "Repos" / "vrc-official.json");
  server.on("/sdk", ScriptedResponse::text(200, listing_json("com.other", "", {})));
  EXPECT_EQ(param(check_official_repository(*backend).error(), "reason"),
            "official SDK feed identity/package set does not match");
  server.on("/sdk", ScriptedResponse::text(200, std::string(2'097'153, ' ')));
  EXPECT_EQ(param(check_official_repository(*backend).error(), "reason"), "official SDK feed exceeds the metadata budget");
}

TEST_F(VpmBackendTest, CreatorCompanionRegistry) {
  auto none = backend->list_creator_companion_projects();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  write_text(home / "vcc.liteDb", std::string(8192, 'x'));
  auto broken = backend->list_creator_companion_projects();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, "telvo.vpm.project_load_failed");
  EXPECT_EQ(param(broken.error(), "reason"), "opening the manager project registry: not a LiteDB database");
}

TEST_F(VpmBackendTest, ResolutionOfLockedDependencies) {
  const fs::path root = projects / "R";
  make_project(root, "2022.3.22f1", {{"com.b", "1.0.0"}}, {{"com.b", "1.0.0", {}, ""}});
  auto satisfied = backend->resolve_declared_dependencies(root);
  ASSERT_TRUE(satisfied.has_value());
  EXPECT_EQ(satisfied->satisfied, std::vector<std::string>{"com.b"});

  fs::remove_all(root / "Packages" / "com.b");
  auto unresolved = backend->resolve_declared_dependencies(root);
  ASSERT_TRUE(unresolved.has_value());
  ASSERT_EQ(unresolved->unresolved.size(), 1u);
  EXPECT_EQ(unresolved->unresolved[0].code, "telvo.vpm.no_matching_package");

  write_zip(projects / "b.zip", {{"package.json", manifest_json({"com.b", "1.0.0", {}, ""})}});
  server.on("/b.zip", ScriptedResponse::text(200, read_text(projects / "b.zip")));
  serve_listing("/index.json", "com.remote", {{"com.b", "1.0.0", {}, R"("url":")" + server.url("/b.zip") + "\""}});
  ASSERT_TRUE(backend->add_remote_repo(server.url("/index.json"), "Remote").has_value());
  auto resolved = backend->resolve_declared_dependencies(root);
  ASSERT_TRUE(resolved.has_value()) << param(resolved.error(), "reason");
  ASSERT_EQ(resolved->installed.size(), 1u);
  EXPECT_EQ(resolved->installed[0].source, "com.remote");
  EXPECT_TRUE(fs::exists(root / "Packages" / "com.b" / "package.json"));
}

}  // namespace
}  // namespace telvo::project_manager
