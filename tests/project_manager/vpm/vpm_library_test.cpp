#include <gtest/gtest.h>

#include "core/json_parse.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "project_manager/vpm/apply.hpp"
#include "project_manager/vpm/collection.hpp"
#include "project_manager/vpm/listing.hpp"
#include "project_manager/vpm/repo_state.hpp"
#include "project_manager/vpm/resolver.hpp"
#include "project_manager/vpm/settings.hpp"
#include "project_manager/vpm/unity_project.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/power_loss.hpp"
#include "support/temp_dir.hpp"
#include "vpm_fixtures.hpp"

namespace telvo::project_manager::vpm {
namespace {

using namespace testing;
using telvo::testing::TempDir;
namespace fs = std::filesystem;

TEST(VpmSettings, MissingFileLoadsAsDefaultsAndUnknownMembersSurviveASave) {
  TempDir home;
  auto fresh = load_settings(home.path());
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  EXPECT_TRUE(fresh->user_repos.empty());
  EXPECT_FALSE(fresh->ignore_official_repository);

  write_text(home / "settings.json", R"({"pathToUnityExe":"/u","userRepos":[{"localPath":"/r/a.json","name":"A",)"
                                     R"("id":"a","url":"https://x/a","headers":{"K":"v"},"extra":7}],)"
                                     R"("ignoreCuratedRepository":true,"unityEditors":["/e"]})");
  auto s = load_settings(home.path());
  ASSERT_TRUE(s.has_value()) << s.error().message;
  ASSERT_EQ(s->user_repos.size(), 1u);
  EXPECT_EQ(s->user_repos[0].headers.at(0).second, "v");
  EXPECT_TRUE(s->ignore_curated_repository);
  s->user_package_folders.push_back("/pkgs/one");
  ASSERT_TRUE(save_settings(home.path(), *s).has_value());

  auto saved = json::parse_json_value_from_slice(read_text(home / "settings.json"));
  ASSERT_TRUE(saved.has_value());
  const auto& o = saved->as_object();
  EXPECT_EQ(o.at_index(0).key, "pathToUnityExe");
  EXPECT_EQ(o.find("unityEditors")->as_array().size(), 1u);
  EXPECT_EQ(o.find("userRepos")->as_array()[0].get("extra")->as_unsigned(), 7u);
  EXPECT_EQ(o.find("userPackageFolders")->as_array()[0].as_string(), "/pkgs/one");
  EXPECT_NE(read_text(home / "settings.json.bak").find("pathToUnityExe"), std::string::npos);
  EXPECT_EQ(read_text(home / "settings.json.bak").find("/pkgs/one"), std::string::npos);

  write_text(home / "settings.json", "{broken");
  EXPECT_FALSE(load_settings(home.path()).has_value());
}

TEST(VpmListing, CacheDocumentRoundTripAndRefusals) {
  const std::string listing = listing_json("com.x", "https://x/index.json",
                                           {{"com.x.a", "1.0.0", {}, ""}, {"com.x.a", "not-a-version", {}, ""},
                                            {"com.x.a", "1.1.0", {{"com.x.b", "^1.0.0"}}, R"("yanked":"broken")"}});
  auto parsed = parse_listing_text(listing);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  ASSERT_EQ(parsed->versions.size(), 2u);  // the invalid version is skipped
  EXPECT_TRUE(parsed->versions[1].yanked);
  EXPECT_EQ(parsed->url.value_or(""), "https://x/index.json");

  const std::string text = cache_document_text(parsed->raw, {{"Auth", "t"}}, std::string("\"e1\""));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 11), "{\n  \"repo\":");
  auto doc = parse_cache_document(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(doc->etag.value_or(""), "\"e1\"");
  EXPECT_EQ(doc->headers.at(0).first, "Auth");
  EXPECT_EQ(doc->listing.versions.size(), 2u);

  EXPECT_FALSE(parse_cache_document(listing).has_value());  // a bare listing is no cache document
  EXPECT_FALSE(parse_cache_document(R"({"repo":{}} x)").has_value());
  auto no_tag = parse_cache_document(R"({"repo":{},"telvoCache":{"etag":""}})");
  ASSERT_TRUE(no_tag.has_value());
  EXPECT_FALSE(no_tag->etag.has_value());
}

// Listings, cache documents and a project's vpm-manifest.json come from the outside world, where
// a UTF-8 byte-order mark before the document is common: one such mark reads as if absent. A second
// one, or one after white space, is no part of any document and still fails.
TEST(VpmListing, PublishedDocumentsReadWithOneLeadingByteOrderMarkAsWithout) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string listing = listing_json("com.x", "https://x/index.json",
                                           {{"com.x.a", "1.0.0", {}, ""}, {"com.x.b", "2.0.0", {}, ""}});
  const auto plain = parse_listing_text(listing);
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  const auto marked = parse_listing_text(bom + listing);
  ASSERT_TRUE(marked.has_value()) << marked.error().message;
  EXPECT_EQ(marked->id, plain->id);
  ASSERT_EQ(marked->versions.size(), 2u);
  EXPECT_EQ(marked->versions[1].name, "com.x.b");
  EXPECT_TRUE(marked->raw == plain->raw);

  const std::string cache = cache_document_text(plain->raw, {}, std::string("\"e\""));
  const auto doc = parse_cache_document(bom + cache);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(doc->listing.versions.size(), 2u);
  EXPECT_EQ(doc->etag.value_or(""), "\"e\"");

  for (const std::string& refused : {bom + bom + listing, " " + bom + listing, "\n" + bom + listing}) {
    const auto r = parse_listing_text(refused);
    ASSERT_FALSE(r.has_value()) << refused;
    EXPECT_EQ(r.error().message.rfind("repository listing: expected value at line ", 0), 0u) << r.error().message;
  }
  EXPECT_FALSE(parse_cache_document(bom + bom + cache).has_value());

  TempDir dir;
  write_text(dir.path() / "repo.json", bom + listing);
  EXPECT_TRUE(is_repo_cache_readable(core::path_utf8_lossy(dir.path() / "repo.json")));
  write_text(dir.path() / "twice.json", bom + bom + listing);
  EXPECT_FALSE(is_repo_cache_readable(core::path_utf8_lossy(dir.path() / "twice.json")));

  make_project(dir.path() / "p", "2022.3.22f1", {{"com.x.a", "1.0.0"}}, {{"com.x.a", "1.0.0", {{"com.x.b", "^2.0.0"}}, ""}});
  const fs::path manifest = dir.path() / "p" / "Packages" / "vpm-manifest.json";
  const auto unmarked = load_project(dir.path() / "p");
  ASSERT_TRUE(unmarked.has_value()) << unmarked.error().message;
  write_text(manifest, bom + read_text(manifest));
  const auto project = load_project(dir.path() / "p");
  ASSERT_TRUE(project.has_value()) << project.error().message;
  EXPECT_EQ(project->dependencies, unmarked->dependencies);
  ASSERT_EQ(project->locked.size(), 1u);
  EXPECT_EQ(project->locked[0].dependencies, unmarked->locked[0].dependencies);
  EXPECT_TRUE(project->vpm_manifest == unmarked->vpm_manifest);
  write_text(manifest, bom + read_text(manifest));
  EXPECT_FALSE(load_project(dir.path() / "p").has_value());

  // The Creator Companion's settings and a package's package.json are written by other programs too.
  write_text(dir / "settings.json", bom + R"({"userRepos":[],"ignoreCuratedRepository":true})");
  const auto settings = load_settings(dir.path());
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_TRUE(settings->ignore_curated_repository);
  write_text(dir / "package.json", bom + manifest_json({"com.x.a", "1.0.0", {}, ""}));
  const auto package = read_package_manifest(dir / "package.json");
  ASSERT_TRUE(package.has_value()) << package.error().message;
  ASSERT_TRUE(package->has_value());
  EXPECT_EQ((*package)->name, "com.x.a");
  write_text(dir / "package.json", bom + bom + manifest_json({"com.x.a", "1.0.0", {}, ""}));
  EXPECT_FALSE(read_package_manifest(dir / "package.json").has_value());
}

// The system's own documents keep their strict reading: the repository state file with a
// byte-order mark is a parse failure.
TEST(VpmRepoStateFile, AByteOrderMarkIsAParseFailure) {
  TempDir dir;
  write_text(dir.path() / "vpm-repo-state.json", "\xEF\xBB\xBF{\"schemaVersion\":1,\"disabledRepoIds\":[]}");
  const auto read = read_repo_state(dir.path() / "vpm-repo-state.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().rfind("parsing the state file failed: expected value", 0), 0u) << read.error();
}

TEST(VpmUnityCheck, SdkResolverAndOrdinaryRules) {
  auto m = [](const std::string& name, const std::string& version, const std::string& unity) {
    PackageManifest p;
    p.name = name;
    p.version = *parse_version(version);
    if (!unity.empty()) p.unity = parse_unity_major_minor(unity);
    return p;
  };
  struct Case {
    PackageManifest pkg;
    const char* project;
    bool ok;
  };
  const Case cases[] = {
      {m("com.vrchat.avatars", "3.4.0", ""), "2019.4", true},
      {m("com.vrchat.avatars", "3.4.0", ""), "2022.3", false},
      {m("com.vrchat.avatars", "3.7.0", "2022.3"), "2022.3", true},
      {m("com.vrchat.avatars", "3.7.0", "2022.3"), "2022.2", false},
      {m("com.vrchat.avatars", "3.7.0", "2022.3"), "2023.1", false},
      {m("com.vrchat.avatars", "3.7.0", ""), "2023.1", true},
      {m("com.vrchat.core.vpm-resolver", "0.1.26", ""), "2022.3", false},
      {m("com.vrchat.core.vpm-resolver", "0.1.27", "2022.3"), "2023.1", true},
      {m("com.x", "1.0.0", "2022.3"), "2022.3", true},
      {m("com.x", "1.0.0", "2022.3"), "2023.1", true},
      {m("com.x", "1.0.0", "2022.3"), "2022.2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_unity_compatible(c.pkg, parse_unity_major_minor(c.project)), c.ok) << c.pkg.name << " " << c.project;
  EXPECT_TRUE(is_unity_compatible(cases[1].pkg, std::nullopt));
}

// The project's editor version comes from the first line that begins with "m_EditorVersion:",
// Unicode white space trimmed; an empty value or no such line leaves it unknown.
TEST(VpmUnityCheck, ProjectEditorVersionFollowsTheOneLineRule) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"m_EditorVersion: 2022.3.22f1\r\nm_EditorVersionWithRevision: x\n", "2022.3.22f1"},
      {"m_EditorVersion:\xE3\x80\x80" "2019.4.31f1\xC2\xA0\n", "2019.4.31f1"},
      {"  m_EditorVersion: 2022.3.22f1\n", std::nullopt},  // not at the start of the line
      {"m_EditorVersion: \nm_EditorVersion: 2022.3.22f1\n", std::nullopt},  // the first line decides
      {"m_EditorVersionWithRevision: 2022.3.22f1 (abc)\n", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_text(dir.path() / "ProjectSettings" / "ProjectVersion.txt", c.text);
    auto project = load_project(dir.path());
    ASSERT_TRUE(project.has_value()) << project.error().message;
    EXPECT_EQ(project->unity_text, c.version) << c.text;
  }
}

class VpmCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.ignore_official_repository = true;
    settings.ignore_curated_repository = true;
  }
  CollectionLoad load() { return CollectionLoad{&settings, home.path(), {}}; }
  TempDir home;
  VpmSettings settings;
};

TEST_F(VpmCollectionTest, FetchWritesCacheSends304TagAndCacheLoadReadsItBack) {
  telvo::testing::LoopbackHttpsServer server;
  int calls = 0;
  server.on("/index.json", [&](const telvo::testing::RecordedRequest& req) {
    ++calls;
    if (req.header("If-None-Match") == "\"t1\"") return telvo::testing::ScriptedResponse::with_status(304);
    auto r = telvo::testing::ScriptedResponse::text(200, listing_json("com.r", server.url("/index.json"),
                                                                      {{"com.r.a", "1.0.0", {}, ""}}));
    r.headers.emplace_back("ETag", "\"t1\"");
    return r;
  });
  UserRepo repo;
  repo.local_path = (home / "Repos" / "r.json").string();
  repo.url = server.url("/index.json");
  repo.id = "com.r";
  settings.user_repos.push_back(repo);
  // A local repository file holds a bare listing.
  write_text(home / "local" / "repo.json", listing_json("com.l", "", {{"com.l.a", "2.0.0", {}, ""}}));
  UserRepo local;
  local.local_path = (home / "local" / "repo.json").string();
  settings.user_repos.push_back(local);
  write_text(home / "pkgfolder" / "package.json", manifest_json({"com.loc", "0.1.0", {}, ""}));
  settings.user_package_folders.push_back((home / "pkgfolder").string());

  auto client = telvo::testing::loopback_client(server);
  ASSERT_TRUE(client.has_value());
  for (int round = 0; round < 2; ++round) {
    auto c = load_collection_fetching(load(), **client, {});
    ASSERT_TRUE(c.has_value()) << c.error().message;
    ASSERT_EQ(c->repos.size(), 2u);
    EXPECT_EQ(c->repos[0].id.value_or(""), "com.r");
    EXPECT_EQ(c->repos[1].versions.at(0).name, "com.l.a");
    ASSERT_EQ(c->local_packages.size(), 1u);
    EXPECT_EQ(c->local_packages[0].local_folder->filename(), "pkgfolder");
  }
  EXPECT_EQ(calls, 2);
  auto doc = parse_cache_document(read_text(home / "Repos" / "r.json"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->etag.value_or(""), "\"t1\"");

  auto cached = load_collection_from_cache(load());
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->repos.size(), 2u);

  settings.user_repos[0].url = "http://127.0.0.1:1/index.json";  // not https: the fetch fails
  EXPECT_FALSE(load_collection_fetching(load(), **client, {}).has_value());
}

// A server without ETag answers the whole listing at every fetch: the same listing again leaves its
// cache file untouched (nothing written, nothing flushed); a changed one replaces it.
TEST_F(VpmCollectionTest, AListingServedAgainUnchangedLeavesItsCacheAsItIs) {
  telvo::testing::LoopbackHttpsServer server;
  std::string version = "1.0.0";
  server.on("/index.json", [&](const telvo::testing::RecordedRequest&) {
    return telvo::testing::ScriptedResponse::text(
        200, listing_json("com.r", server.url("/index.json"), {{"com.r.a", version, {}, ""}}));
  });
  UserRepo repo;
  repo.local_path = (home / "Repos" / "r.json").string();
  repo.url = server.url("/index.json");
  repo.id = "com.r";
  settings.user_repos.push_back(repo);
  auto client = telvo::testing::loopback_client(server);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(load_collection_fetching(load(), **client, {}).has_value());
  const std::string first = read_text(home / "Repos" / "r.json");

  {
    telvo::testing::PowerLossRecorder recorder(home / "Repos");
    auto again = load_collection_fetching(load(), **client, {});
    recorder.stop();
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->repos.at(0).versions.at(0).version.to_string(), "1.0.0");
    EXPECT_EQ(recorder.changes(), 0u) << recorder.log();
  }
  EXPECT_EQ(read_text(home / "Repos" / "r.json"), first);

  version = "1.1.0";
  auto changed = load_collection_fetching(load(), **client, {});
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  auto doc = parse_cache_document(read_text(home / "Repos" / "r.json"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->listing.versions.at(0).version.to_string(), "1.1.0");
}

// Resolver cases over a small collection: a -> b ^1, b 1.0/1.1/2.0, c (legacy of b), pre-release p.
class VpmResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& s : std::vector<PkgSpec>{
             {"a", "1.0.0", {{"b", "^1.0.0"}}, ""},
             {"a", "2.0.0", {{"b", ">=2.0.0"}}, ""},
             {"b", "1.0.0", {}, ""},
             {"b", "1.1.0", {}, R"("legacyPackages":["old"],"legacyFolders":{"Assets/Old":"g"},"legacyFiles":{"../x":"g"})"},
             {"b", "1.2.0", {}, R"("yanked":true)"},
             {"b", "2.0.0", {}, ""},
             {"needs-missing", "1.0.0", {{"ghost", "^3.0.0"}}, ""},
             {"p", "1.0.0-beta", {}, ""},
         }) {
      auto m = parse_package_manifest(*json::parse_json_value_from_slice(manifest_json(s)));
      repo.versions.push_back(*m);
    }
    repo.id = "com.repo";
    collection.repos.push_back(repo);
  }
  PackageManifest version(const std::string& name, const std::string& v) {
    for (const auto* m : collection.versions_of(name))
      if (m->version.to_string() == v) return *m;
    throw std::runtime_error("no " + name + "@" + v);
  }
  UnityProject project(const std::vector<std::pair<std::string, std::string>>& declared, const std::vector<PkgSpec>& locked) {
    make_project(dir.path(), "2022.3.22f1", declared, locked);
    auto p = load_project(dir.path());
    EXPECT_TRUE(p.has_value());
    return *p;
  }
  TempDir dir;
  RepoSource repo;
  PackageCollection collection;
};

TEST_F(VpmResolverTest, TransitiveInstallPicksNewestNonYankedRelease) {
  auto p = project({}, {});
  EXPECT_EQ(p.unity->major, 2022u);
  auto set = add_package_request(p, collection, {version("a", "1.0.0")}, false);
  ASSERT_TRUE(set.has_value()) << set.error().message;
  ASSERT_EQ(set->packages.size(), 2u);
  EXPECT_EQ(set->packages.at("b").package->version.to_string(), "1.1.0");
  EXPECT_TRUE(set->conflicts.empty());
  EXPECT_TRUE(set->legacy_folders.empty());  // Assets/Old does not exist; ../x is never listed
}

TEST_F(VpmResolverTest, LockedUnusedLegacyAndConflictCases) {
  fs::create_directories(dir / "Assets" / "Old");
  // b 1.0.0 locked satisfies ^1: kept; "old" locked but unreachable once the legacy removal runs.
  auto p = project({{"a", "1.0.0"}}, {{"a", "1.0.0", {{"b", "^1.0.0"}}, ""}, {"b", "1.0.0", {}, ""}, {"stray", "1.0.0", {}, ""}});
  auto set = add_package_request(p, collection, {version("b", "1.1.0")}, false);
  ASSERT_TRUE(set.has_value()) << set.error().message;
  EXPECT_EQ(set->packages.at("b").package->version.to_string(), "1.1.0");
  EXPECT_FALSE(set->packages.at("stray").install);
  EXPECT_EQ(set->packages.at("stray").reason, RemoveReason::Unused);
  ASSERT_EQ(set->legacy_folders.size(), 1u);
  EXPECT_EQ(set->legacy_folders[0].first, "Assets/Old");

  // a 2.0.0 needs b >=2: b is locked at 1.0.0 and moves up; nobody else holds b.
  auto up = add_package_request(p, collection, {version("a", "2.0.0")}, false);
  ASSERT_TRUE(up.has_value()) << up.error().message;
  EXPECT_EQ(up->packages.at("b").package->version.to_string(), "2.0.0");

  // Requesting b 2.0.0 explicitly while a 1.0.0 (^1) stays: conflict on b.
  auto conflict = add_package_request(p, collection, {version("b", "2.0.0")}, false);
  ASSERT_TRUE(conflict.has_value());
  ASSERT_EQ(conflict->conflicts.count("b"), 1u);
  EXPECT_EQ(conflict->conflicts.at("b").at(0), "a");
}

TEST_F(VpmResolverTest, FixedErrorTexts) {
  auto missing = add_package_request(project({}, {}), collection, {version("needs-missing", "1.0.0")}, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Following dependencies are not found: ghost@^3.0.0");

  // b installed without a lock entry: another version of it is refused.
  make_project(dir.path(), "2022.3.1f1", {}, {});
  write_text(dir / "Packages" / "b" / "package.json", manifest_json({"b", "1.0.0", {}, ""}));
  auto unlocked = load_project(dir.path());
  auto up = add_package_request(*unlocked, collection, {version("b", "2.0.0")}, false);
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().message, "Package b is not locked, so it cannot be upgraded");
  auto transitive = add_package_request(*unlocked, collection, {version("a", "2.0.0")}, false);
  ASSERT_FALSE(transitive.has_value());
  EXPECT_EQ(transitive.error().message, "Package b is not locked, so it cannot be upgraded");

  // b locked at 2.0.0, a 1.0.0 needs ^1: a transitive downgrade is refused.
  auto locked = project({}, {{"b", "2.0.0", {}, ""}});
  auto down = add_package_request(locked, collection, {version("a", "1.0.0")}, false);
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().message, "Package b is locked, so it cannot be downgraded");
  // An explicit request may move it down.
  EXPECT_TRUE(add_package_request(locked, collection, {version("b", "1.0.0")}, false).has_value());
}

TEST_F(VpmResolverTest, RemovalAndResolution) {
  auto p = project({{"a", "1.0.0"}}, {{"a", "1.0.0", {{"b", "^1.0.0"}}, ""}, {"b", "1.0.0", {}, ""}});
  auto gone = remove_package_request(p, {"x", "y"});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().display(), "the following packages are not installed: x, y");
  auto held = remove_package_request(p, {"b"});
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().display(), "removing packages conflicts with the following packages: a");
  auto removed = remove_package_request(p, {"a"});
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->packages.at("a").reason, RemoveReason::Requested);
  EXPECT_EQ(removed->packages.at("b").reason, RemoveReason::Unused);

  EXPECT_FALSE(needs_resolution(p));
  fs::remove_all(dir / "Packages" / "b");
  auto missing_b = *load_project(dir.path());
  EXPECT_TRUE(needs_resolution(missing_b));
  auto plan = resolve_locked(missing_b, collection);
  EXPECT_TRUE(plan.unresolved.empty());
  EXPECT_EQ(plan.origin.at("b"), "com.repo");
  write_text(dir / "Packages" / "vpm-manifest.json", R"({"locked":{"b":{"version":"9.9.9"}}})");
  auto unresolvable = resolve_locked(*load_project(dir.path()), collection);
  ASSERT_EQ(unresolvable.unresolved.size(), 1u);
  EXPECT_TRUE(unresolvable.changes.packages.empty());
}

TEST(VpmApply, ExtractionRefusesTraversalAbsoluteAndLinkEntries) {
  TempDir dir;
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string link;
    bool ok;
  };
  const Case cases[] = {
      {{{"package.json", "{}"}, {"Runtime/", ""}, {"Runtime/a.cs", "x"}}, "", true},
      {{{"../evil.txt", "x"}}, "", false},
      {{{"a/../../evil.txt", "x"}}, "", false},
      {{{"/abs.txt", "x"}}, "", false},
      {{{"package.json", "{}"}}, "link", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto zip = dir / ("t" + std::to_string(n) + ".zip");
    write_zip(zip, c.entries, c.link, c.link.empty() ? "" : "/etc/passwd");
    const auto target = dir / ("out" + std::to_string(n++));
    auto r = extract_package_zip(zip, target);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
  }
  EXPECT_EQ(read_text(dir / "out0" / "Runtime" / "a.cs"), "x");
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

// Sets the declared (uncompressed) size of the first entry in its local and central headers.
void declare_first_entry_size(const fs::path& zip, std::uint32_t size) {
  std::string bytes = read_text(zip);
  for (const auto& [signature, offset] : {std::pair<const char*, std::size_t>{"PK\x03\x04", 22},
                                          std::pair<const char*, std::size_t>{"PK\x01\x02", 24}}) {
    const std::size_t at = bytes.find(signature, 0, 4);
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  write_text(zip, bytes);
}

TEST(VpmApply, ExtractionFollowsTheWarehouseZipRules) {
  TempDir dir;
  formats::ZipExtractionLimits small;
  small.max_entries = 3;
  small.max_total_bytes = 10;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::uint32_t declared_first = 0;  // when not 0, the first entry's declared size is patched to it
    bool small_limits = false;
    const char* code;  // empty: extracted
  };
  const std::vector<Case> cases = {
      {"content beyond its declared size", {{"big.bin", std::string(4u << 20, '\0')}}, 10, false, "zip_invalid"},
      {"content short of its declared size", {{"a.txt", "abc"}}, 4, false, "zip_invalid"},
      {"two names that differ only in case", {{"A.txt", "1"}, {"a.txt", "2"}}, 0, false, "zip_path_collision"},
      {"a file that is also a folder", {{"docs", "1"}, {"docs/readme.txt", "2"}}, 0, false, "zip_path_collision"},
      {"a name Windows misreads", {{"con.txt", "1"}}, 0, false, "zip_unsafe_path"},
      {"entries at the cap", {{"a", "1"}, {"b", "2"}, {"c/", ""}}, 0, true, ""},
      {"one entry over the cap", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, 0, true, "zip_limit_exceeded"},
      {"bytes at the cap", {{"a", "12345"}, {"b", "67890"}}, 0, true, ""},
      {"one byte over the cap", {{"a", "12345"}, {"b", "678901"}}, 0, true, "zip_limit_exceeded"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto zip = dir / ("r" + std::to_string(n) + ".zip");
    write_zip(zip, c.entries);
    if (c.declared_first != 0) declare_first_entry_size(zip, c.declared_first);
    const auto target = dir / ("rout" + std::to_string(n++));
    auto r = extract_package_zip(zip, target, c.small_limits ? small : formats::ZipExtractionLimits{});
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
      EXPECT_TRUE(fs::is_directory(target));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().message.find(c.code), std::string::npos) << r.error().message;
      EXPECT_FALSE(fs::exists(target)) << "a refused archive leaves nothing";
    }
  }
}

TEST(VpmApply, ALyingArchiveInstallsNothing) {
  TempDir home, proj, zips;
  make_project(proj.path(), "2022.3.1f1", {}, {});
  auto project = *load_project(proj.path());
  // The archive of b@1.0.0: 4 MiB of content declared as 10 bytes.
  write_zip(zips / "b.zip", {{"Runtime/big.bin", std::string(4u << 20, 'z')}, {"package.json", "{}"}});
  declare_first_entry_size(zips / "b.zip", 10);
  telvo::testing::LoopbackHttpsServer server;
  server.on("/b.zip", telvo::testing::ScriptedResponse::text(200, read_text(zips / "b.zip")));
  auto client = telvo::testing::loopback_client(server);
  ASSERT_TRUE(client.has_value());
  ChangeSet set;
  set.packages["b"] = PackageChange{true, *parse_package_manifest(*json::parse_json_value_from_slice(manifest_json(
                                              {"b", "1.0.0", {}, R"("url":")" + server.url("/b.zip") + "\""}))),
                                    RemoveReason::Requested};
  ApplyContext ctx{home.path(), client->get(), ApplyContext::default_download_limits()};
  auto applied = apply_change_set(set, project, ctx);
  ASSERT_FALSE(applied.has_value());
  EXPECT_NE(applied.error().message.find("zip_invalid"), std::string::npos) << applied.error().message;
  EXPECT_FALSE(fs::exists(proj / "Packages" / "b"));
  EXPECT_FALSE(fs::exists(proj / "Packages" / ".b.tmp"));
}

TEST(VpmApply, InstallsDownloadsChecksDigestAndSavesBothManifests) {
  TempDir home, proj, zips;
  telvo::testing::LoopbackHttpsServer server;
  write_zip(zips / "b.zip", {{"package.json", manifest_json({"b", "1.1.0", {}, ""})}, {"Runtime/b.cs", "b"}});
  const std::string zip_bytes = read_text(zips / "b.zip");
  server.on("/b.zip", telvo::testing::ScriptedResponse::text(200, zip_bytes));
  auto client = telvo::testing::loopback_client(server);

  make_project(proj.path(), "2022.3.1f1", {{"a", "1.0.0"}}, {{"a", "1.0.0", {}, ""}});
  // Unity's own manifest, which the apply edits, begins with a byte-order mark (read as if absent).
  write_text(proj / "Packages" / "manifest.json",
             "\xEF\xBB\xBF" R"({"dependencies":{"com.unity.x":"1.0.0","b":"1.0.0"},"scopedRegistries":[]})");
  fs::create_directories(proj / "Assets" / "Old");
  auto project = *load_project(proj.path());

  auto make_set = [&](const std::string& sha) {
    PkgSpec spec{"b", "1.1.0", {}, R"("url":")" + server.url("/b.zip") + R"(","zipSHA256":")" + sha + "\""};
    ChangeSet set;
    set.packages["b"] = PackageChange{true, *parse_package_manifest(*json::parse_json_value_from_slice(manifest_json(spec))),
                                      RemoveReason::Requested};
    set.declare.emplace_back("b", "1.1.0");
    set.legacy_folders.emplace_back("Assets/Old", "b");
    return set;
  };
  ApplyContext ctx{home.path(), client->get(), ApplyContext::default_download_limits()};

  auto wrong = apply_change_set(make_set(std::string(64, '0')), project, ctx);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().message.find("does not match zipSHA256"), std::string::npos);
  EXPECT_FALSE(fs::exists(proj / "Packages" / "b"));
  EXPECT_TRUE(fs::exists(proj / "Assets" / "Old"));

  ChangeSet escape = make_set("");
  escape.legacy_files.emplace_back("../outside.txt", "b");
  EXPECT_FALSE(apply_change_set(escape, project, ctx).has_value());
  EXPECT_FALSE(fs::exists(proj / "Packages" / "b"));

  auto ok = apply_change_set(make_set(core::sha256_hex(zip_bytes)), project, ctx);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(read_text(proj / "Packages" / "b" / "Runtime" / "b.cs"), "b");
  EXPECT_FALSE(fs::exists(proj / "Packages" / ".b.tmp"));
  EXPECT_FALSE(fs::exists(proj / "Assets" / "Old"));
  ASSERT_TRUE(fs::is_directory(home / "PackageCache" / "b"));
  const auto cached = *fs::directory_iterator(home / "PackageCache" / "b");
  EXPECT_EQ(cached.path().filename().string().rfind("1.1.0-", 0), 0u) << cached.path();
  EXPECT_EQ(cached.path().extension(), ".zip");
  auto reloaded = *load_project(proj.path());
  EXPECT_EQ(reloaded.locked_package("b")->version_text, "1.1.0");
  EXPECT_EQ(*reloaded.declared("b"), "1.1.0");
  const std::string unity = read_text(proj / "Packages" / "manifest.json");
  EXPECT_NE(unity.find("com.unity.x"), std::string::npos);
  EXPECT_NE(unity.find("scopedRegistries"), std::string::npos);
  EXPECT_EQ(unity.find("\"b\""), std::string::npos);
}

}  // namespace
}  // namespace telvo::project_manager::vpm
