// End-to-end: the built kelm-provider serving the packages and project methods. A remote VPM
// repository and its package archive come from the loopback HTTPS server (trusted through
// SSL_CERT_FILE), a local repository from a folder; the Creator Companion folder under
// XDG_DATA_HOME (LOCALAPPDATA on Windows) is the packages face's VPM home and registers the project.
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "provider_host/host/frame_reading.hpp"
#include "provider_process.hpp"
#include "support/https_server.hpp"
#include "support/json_path.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {
namespace {

namespace fs = std::filesystem;
using ::telvo::test::at;
using ::telvo::test::json_escaped_path;
using ::telvo::test::str;

// The provider reaches a remote repository over HTTPS only (on Windows through WinHTTP and the
// system's certificate store), and the Windows test server speaks plain HTTP: the remote
// repository's steps run where the test server speaks HTTPS.
bool serves_https(const LoopbackHttpsServer& server) { return !server.plain(); }

std::string text(const json::Value& v) { return json::to_compact_string(v); }

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A package archive holding package.json and one asset.
std::string package_zip(const fs::path& where, const std::string& manifest) {
  int err = 0;
  zip_t* z = zip_open(core::path_utf8_lossy(where).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  const std::vector<std::pair<std::string, std::string>> entries = {{"package.json", manifest},
                                                                     {"Runtime/Hat.txt", "a hat"}};
  for (const auto& [name, content] : entries) {
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, content.size(), 1), ZIP_FL_ENC_UTF_8);
  }
  EXPECT_EQ(zip_close(z), 0);
  return read_file(where);
}

class PackageRoutesSession : public ::testing::Test {
 protected:
  void SetUp() override {
    project = dir.path() / "projects" / "Avatar";
    write_file(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_file(project / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
    write_file(project / "Packages" / "manifest.json", R"({"dependencies":{}})");
    write_file(project / "Assets" / "Scene.unity", "scene");
    write_file(dir.path() / "xdg-data" / "VRChatCreatorCompanion" / "settings.json",
               R"({"userProjects":[")" + json_escaped_path(project) +
                   R"("],"ignoreOfficialRepository":true,"ignoreCuratedRepository":true,"userRepos":[]})");
    write_file(dir.path() / "xdg-config" / "alcom" / "setting.json", R"({"userProjects":[]})");

    const std::string manifest =
        R"({"name":"com.example.hat","version":"1.0.0","displayName":"Hat","url":")" + server.url("/hat-1.0.0.zip") + "\"";
    const std::string zip = package_zip(dir.path() / "hat.zip", manifest + "}");
    server.on("/hat-1.0.0.zip", ScriptedResponse::text(200, zip));
    server.on("/index.json",
              ScriptedResponse::text(200, R"({"id":"com.example.repo","name":"Example","url":")" + server.url("/index.json") +
                                              R"(","packages":{"com.example.hat":{"versions":{"1.0.0":)" + manifest +
                                              R"(,"zipSHA256":")" + core::sha256_hex(zip) + R"("}}}}})"));
    write_file(dir.path() / "local-repo" / "repo.json",
               R"({"id":"com.example.local","name":"Local","url":"","packages":{}})");

    provider = start_provider();
  }
  void TearDown() override {
    provider->close_input();
    EXPECT_EQ(provider->wait_exit(), 0) << provider->stderr_text();
  }

  // A provider on the session's data, past its handshake.
  std::unique_ptr<ProviderProcess> start_provider() {
    auto env = provider_environment(dir.path());
    env["XDG_DATA_HOME"] = (dir.path() / "xdg-data").string();
    env["XDG_CONFIG_HOME"] = (dir.path() / "xdg-config").string();
    // The same folders where Windows looks for them.
    env["LOCALAPPDATA"] = env["XDG_DATA_HOME"];
    env["APPDATA"] = env["XDG_CONFIG_HOME"];
    env["SSL_CERT_FILE"] = server.certificate_file().string();
    auto started = std::make_unique<ProviderProcess>(
        std::vector<std::string>{"--database", (dir.path() / "data" / "tasks.db").string()}, env);
    EXPECT_TRUE(started->send_line(handshake_frame("h")));
    EXPECT_EQ(str(started->read_frame(), {"kind"}), "response");
    return started;
  }

  // The response payload of one request; event frames before it are skipped.
  json::Value call(std::string_view method, const std::string& params, std::string_view extra = "") {
    const std::string id = "f" + std::to_string(++frames);
    EXPECT_TRUE(provider->send_line(request_frame(id, method, params, extra)));
    for (int i = 0; i < 200; ++i) {
      json::Value frame = provider->read_frame();
      if (frame.is_null()) break;
      if (str(frame, {"frameId"}) == id && str(frame, {"kind"}) == "response") return at(frame, {"payload"});
    }
    ADD_FAILURE() << "no response to " << method;
    return json::Value();
  }
  // The result of a command's task, read with task.get once it has finished.
  json::Value finish(const json::Value& receipt) {
    const std::string task_id = str(receipt, {"value", "taskId"});
    for (int i = 0; i < 3000; ++i) {
      json::Value got = call("task.get", R"({"taskId":")" + task_id + "\"}");
      const std::string state = str(got, {"value", "state"});
      if (state == "succeeded") return at(got, {"value", "result"});
      if (state != "queued" && state != "preparing" && state != "running") {
        ADD_FAILURE() << text(got);
        return json::Value();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "task " << task_id << " did not finish";
    return json::Value();
  }
  std::string project_params(const std::string& rest) const {
    return R"({"projectPath":")" + json_escaped_path(project) + "\"," + rest + "}";
  }

  TempDir dir;
  LoopbackHttpsServer server;
  fs::path project;
  std::unique_ptr<ProviderProcess> provider;
  int frames = 0;
};

TEST_F(PackageRoutesSession, RepositoryToInstalledPackageAndBack) {
  if (!serves_https(server)) GTEST_SKIP() << "the remote repository needs the HTTPS test server";
  json::Value added = finish(call("packages.addRemoteRepo", R"({"url":")" + server.url("/index.json") + R"(","name":"Example"})"));
  EXPECT_EQ(str(added, {"result", "kind"}), "repoReceipt") << text(added);
  json::Value local = finish(call("packages.addLocalRepo", R"({"path":")" + json_escaped_path(dir.path() / "local-repo") + R"(","name":"Local"})"));
  EXPECT_EQ(str(local, {"result", "kind"}), "repoReceipt") << text(local);

  json::Value repos = call("packages.listRepos", "{}");
  EXPECT_EQ(str(repos, {"value", "result", "schemaVersion"}), "telvo.packages-repos/v0.2");
  EXPECT_EQ(at(repos, {"value", "result", "repos"}).as_array().size(), 2u) << text(repos);

  const std::string hat = R"("packages":[{"packageId":"com.example.hat","version":null}])";
  json::Value preview = call("packages.previewInstall", project_params(hat));
  ASSERT_EQ(str(preview, {"value", "result", "kind"}), "plan") << text(preview);
  const std::string digest = str(preview, {"value", "result", "digest"});

  json::Value drift = finish(call("packages.applyInstall", project_params(hat + R"(,"confirmedDigest":"0000000000000000")")));
  EXPECT_EQ(str(drift, {"result", "guard"}), "preview_drift") << text(drift);
  EXPECT_FALSE(fs::exists(project / "Packages" / "com.example.hat"));

  json::Value installed = finish(call("packages.applyInstall", project_params(hat + R"(,"confirmedDigest":")" + digest + "\"")));
  ASSERT_EQ(str(installed, {"result", "kind"}), "receipt") << text(installed);
  EXPECT_EQ(read_file(project / "Packages" / "com.example.hat" / "Runtime" / "Hat.txt"), "a hat");

  // The same confirmation again meets the changed project.
  json::Value stale = finish(call("packages.applyInstall", project_params(hat + R"(,"confirmedDigest":")" + digest + "\"")));
  EXPECT_EQ(str(stale, {"result", "guard"}), "preview_drift") << text(stale);

  json::Value listed = call("packages.listInstalled", R"({"projectPath":")" + json_escaped_path(project) + "\"}");
  EXPECT_NE(text(at(listed, {"value", "result", "packages"})).find("com.example.hat"), std::string::npos) << text(listed);

  json::Value inspected = call("project.inspectProject", R"({"projectPath":")" + json_escaped_path(project) + "\"}");
  EXPECT_NE(text(at(inspected, {"value", "result", "locked"})).find("com.example.hat"), std::string::npos)
      << text(inspected);

  const std::string ids = R"("packageIds":["com.example.hat"])";
  json::Value removal = call("packages.previewRemove", project_params(ids));
  ASSERT_EQ(str(removal, {"value", "result", "kind"}), "plan") << text(removal);
  json::Value removed = finish(call(
      "packages.applyRemove", project_params(ids + R"(,"confirmedDigest":")" + str(removal, {"value", "result", "digest"}) + "\"")));
  EXPECT_EQ(str(removed, {"result", "kind"}), "receipt") << text(removed);
  EXPECT_FALSE(fs::exists(project / "Packages" / "com.example.hat"));

  EXPECT_EQ(str(call("packages.listInstalled", R"({"projectPath":")" + json_escaped_path(project) + R"(/"})"), {"error", "code"}),
            "telvo.project.project_not_found");
}

// A repository file, a project manifest, a package's package.json and the Creator Companion's
// settings that begin with a UTF-8 byte-order mark, as some other programs write them, read as
// they would without it: the repository is added and cached and offers its packages, and the
// project's locked package is listed against them.
TEST_F(PackageRoutesSession, PublishedFilesWithAByteOrderMarkReadAsWithout) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string scarf = bom + R"({"name":"com.example.scarf","version":"1.0.0","displayName":"Scarf"})";
  const fs::path settings = dir.path() / "xdg-data" / "VRChatCreatorCompanion" / "settings.json";
  write_file(settings, bom + read_file(settings));
  write_file(dir.path() / "marked-repo" / "repo.json",
             bom + R"({"id":"com.example.marked","name":"Marked","packages":{"com.example.scarf":{"versions":{)"
                   R"("1.0.0":{"name":"com.example.scarf","version":"1.0.0"},)"
                   R"("1.1.0":{"name":"com.example.scarf","version":"1.1.0"}}}}})");
  write_file(project / "Packages" / "com.example.scarf" / "package.json", scarf);
  write_file(project / "Packages" / "vpm-manifest.json",
             bom + R"({"dependencies":{"com.example.scarf":{"version":"1.0.0"}},)"
                   R"("locked":{"com.example.scarf":{"version":"1.0.0","dependencies":{}}}})");

  json::Value added = finish(call("packages.addLocalRepo", R"({"path":")" + json_escaped_path(dir.path() / "marked-repo") + R"(","name":"Marked"})"));
  EXPECT_EQ(str(added, {"result", "kind"}), "repoReceipt") << text(added);

  json::Value repos = call("packages.listRepos", "{}");
  const json::Value& rows = at(repos, {"value", "result", "repos"});
  ASSERT_TRUE(rows.is_array() && rows.as_array().size() == 1u) << text(repos);
  EXPECT_EQ(text(at(rows.as_array()[0], {"cached"})), "true") << text(repos);

  json::Value catalog = call("packages.repoCatalog", R"({"repoId":"com.example.marked","packageIds":null})");
  const json::Value& offered = at(catalog, {"value", "result", "repos"});
  ASSERT_TRUE(offered.is_array() && offered.as_array().size() == 1u) << text(catalog);
  const json::Value& packages = at(offered.as_array()[0], {"packages"});
  ASSERT_TRUE(packages.is_array() && packages.as_array().size() == 1u) << text(catalog);
  EXPECT_EQ(str(packages.as_array()[0], {"packageId"}), "com.example.scarf");
  EXPECT_EQ(str(packages.as_array()[0], {"latestVersion"}), "1.1.0");
  EXPECT_EQ(text(at(packages.as_array()[0], {"versionCount"})), "2");

  json::Value listed = call("packages.listInstalled", R"({"projectPath":")" + json_escaped_path(project) + "\"}");
  const json::Value& installed = at(listed, {"value", "result", "packages"});
  ASSERT_TRUE(installed.is_array() && installed.as_array().size() == 1u) << text(listed);
  EXPECT_EQ(str(installed.as_array()[0], {"version"}), "1.0.0");
  EXPECT_EQ(str(installed.as_array()[0], {"latestVersion"}), "1.1.0");
  EXPECT_EQ(text(at(installed.as_array()[0], {"updateAvailable"})), "true") << text(listed);
}

// Package work whose provider is killed with SIGKILL (TerminateProcess) while its fetch stalls: an
// install whose package archive never comes, and a repository whose index never comes. The next
// provider on the same data closes both as interrupted, and a cancellation finds them finished.
TEST_F(PackageRoutesSession, PackageWorkOfAKilledProviderIsClosedByTheNext) {
  if (!serves_https(server)) GTEST_SKIP() << "the remote repository needs the HTTPS test server";
  finish(call("packages.addRemoteRepo", R"({"url":")" + server.url("/index.json") + R"(","name":"Example"})"));
  const std::string hat = R"("packages":[{"packageId":"com.example.hat","version":null}])";
  const json::Value preview = call("packages.previewInstall", project_params(hat));
  ASSERT_EQ(str(preview, {"value", "result", "kind"}), "plan") << text(preview);
  server.on("/hat-1.0.0.zip", ScriptedResponse::hanging());
  server.on("/stalled.json", ScriptedResponse::hanging());
  const std::vector<std::pair<std::string, std::string>> started = {
      {str(call("packages.applyInstall",
                project_params(hat + R"(,"confirmedDigest":")" + str(preview, {"value", "result", "digest"}) + "\"")),
           {"value", "taskId"}),
       "/hat-1.0.0.zip"},
      {str(call("packages.addRemoteRepo", R"({"url":")" + server.url("/stalled.json") + R"(","name":"Stalled"})"),
           {"value", "taskId"}),
       "/stalled.json"},
  };
  // Each task's fetch has reached the server, which never answers it.
  const auto fetched = [this](const std::string& target) {
    const auto requests = server.requests();
    return std::any_of(requests.begin(), requests.end(),
                       [&](const RecordedRequest& request) { return request.target == target; });
  };
  for (const auto& [task_id, target] : started) {
    for (int i = 0; i < 3000 && !fetched(target); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fetched(target)) << target;
  }
  std::vector<std::uint64_t> revisions;
  for (const auto& [task_id, target] : started) {
    const json::Value before = call("task.get", R"({"taskId":")" + task_id + "\"}");
    ASSERT_EQ(str(before, {"value", "state"}), "running") << text(before);
    revisions.push_back(at(before, {"value", "revision"}).as_unsigned());
  }
  kill_process(static_cast<std::uint64_t>(provider->pid()));
  provider->wait_exit();

  provider = start_provider();
  for (std::size_t i = 0; i < started.size(); ++i) {
    const std::string& task_id = started[i].first;
    SCOPED_TRACE(started[i].second);
    const json::Value closed = call("task.get", R"({"taskId":")" + task_id + "\"}");
    EXPECT_EQ(str(closed, {"value", "state"}), "failed") << text(closed);
    EXPECT_EQ(str(closed, {"value", "error", "code"}), "telvo.task.interrupted");
    EXPECT_EQ(text(at(closed, {"value", "revision"})), std::to_string(revisions[i] + 1));
    const json::Value cancel =
        call("task.requestCancellation", R"({"taskId":")" + task_id + "\"}", R"(,"commandId":"cancel-)" + task_id + "\"");
    EXPECT_EQ(str(cancel, {"value", "outcome"}), "already_terminal") << text(cancel);
  }
  EXPECT_FALSE(fs::exists(project / "Packages" / "com.example.hat"));
}

// A refused change and a refused preview say why: the archive whose digest does not match its
// listing, the package that is not there. The change is a succeeded task whose result is
// "rejected", its detail the port code and then the backend's reason; nothing is installed.
TEST_F(PackageRoutesSession, RefusedChangesAndPreviewsSayWhy) {
  const std::string ids = R"("packageIds":["com.example.none"])";
  const json::Value absent = call("packages.previewRemove", project_params(ids));
  EXPECT_EQ(str(absent, {"error", "code"}), "telvo.packages.package_not_found") << text(absent);
  EXPECT_NE(str(absent, {"error", "params", "reason"}).find("com.example.none"), std::string::npos) << text(absent);

  if (!serves_https(server)) GTEST_SKIP() << "the remote repository needs the HTTPS test server";
  const std::string manifest = R"({"name":"com.example.hat","version":"1.0.0","displayName":"Hat","url":")" +
                               server.url("/hat-1.0.0.zip") + "\"";
  const std::string wrong(64, 'a');
  server.on("/index.json", ScriptedResponse::text(200, R"({"id":"com.example.repo","name":"Example","url":")" +
                                                           server.url("/index.json") +
                                                           R"(","packages":{"com.example.hat":{"versions":{"1.0.0":)" +
                                                           manifest + R"(,"zipSHA256":")" + wrong + R"("}}}}})"));
  finish(call("packages.addRemoteRepo", R"({"url":")" + server.url("/index.json") + R"(","name":"Example"})"));
  const std::string hat = R"("packages":[{"packageId":"com.example.hat","version":null}])";
  const json::Value preview = call("packages.previewInstall", project_params(hat));
  ASSERT_EQ(str(preview, {"value", "result", "kind"}), "plan") << text(preview);
  const json::Value refused = finish(call(
      "packages.applyInstall", project_params(hat + R"(,"confirmedDigest":")" + str(preview, {"value", "result", "digest"}) + "\"")));
  EXPECT_EQ(str(refused, {"result", "kind"}), "rejected") << text(refused);
  const std::string detail = str(refused, {"result", "detail"});
  EXPECT_TRUE(detail.starts_with("port code telvo.vpm.apply_failed: errors.vpm.applyFailed: package com.example.hat@1.0.0"))
      << detail;
  EXPECT_NE(detail.find("does not match zipSHA256 " + wrong), std::string::npos) << detail;
  EXPECT_FALSE(fs::exists(project / "Packages" / "com.example.hat"));
}

TEST_F(PackageRoutesSession, ProjectNotesLockStatusAndImportCopy) {
  EXPECT_EQ(str(call("project.lockStatus", R"({"projectPath":")" + json_escaped_path(project) + "\"}"), {"value", "result", "mutationStatus"}),
            "none");
  json::Value listed = call("project.listProjects", "{}");
  EXPECT_EQ(at(listed, {"value", "result", "projects"}).as_array().size(), 1u);

  const std::string note = project_params(R"("note":"for the festival")");
  EXPECT_EQ(str(finish(call("project.setNote", note)), {"result", "guard"}), "not_telvo_native");
  write_file(project / ".telvo" / "project.json", R"({"identityVersion":1,"markedAt":"2026-01-01T00:00:00.000Z"})");
  json::Value stored = finish(call("project.setNote", note));
  EXPECT_EQ(text(at(stored, {"result"})), R"({"kind":"note","projectPath":")" + json_escaped_path(project) +
                                              R"(","markedAt":"2026-01-01T00:00:00.000Z","note":"for the festival"})");

  const std::string copy = R"("sourcePath":")" + json_escaped_path(project) + R"(","targetParentDirectory":")" +
                           json_escaped_path(dir.path() / "copies") + R"(","targetProjectName":"Avatar Copy")";
  fs::create_directories(dir.path() / "copies");
  json::Value plan = finish(call("project.import-copy", R"({"phase":"plan",)" + copy + "}"));
  ASSERT_EQ(str(plan, {"result", "kind"}), "plan") << text(plan);
  json::Value receipt = finish(call("project.import-copy", R"({"phase":"apply",)" + copy + R"(,"confirmedPlanDigest":")" +
                                                               str(plan, {"result", "planDigest"}) + "\"}"));
  ASSERT_EQ(str(receipt, {"result", "kind"}), "receipt") << text(receipt);
  EXPECT_EQ(read_file(dir.path() / "copies" / "Avatar Copy" / "Assets" / "Scene.unity"), "scene");

  json::Value managers = call("project.environmentManagers", "{}");
  EXPECT_EQ(str(managers, {"value", "result", "schemaVersion"}), "telvo.environment-managers-snapshot/v0.1");
  EXPECT_EQ(str(managers, {"value", "result", "alcom", "presence"}), "found");
}

// A line long enough for its params to be held as text gets, for every method and every refusal,
// the answer the same params get on a short line.
TEST_F(PackageRoutesSession, ALongLineIsAnsweredAsAShortOne) {
  // The remote repository makes the package known; without it the answers are compared all the same.
  if (serves_https(server)) {
    finish(call("packages.addRemoteRepo", R"({"url":")" + server.url("/index.json") + R"(","name":"Example"})"));
  }
  auto answer = [&](std::string_view method, const std::string& params, std::size_t padding) {
    const std::string id = "f" + std::to_string(++frames);
    const std::string padded = params.substr(0, 1) + std::string(padding, ' ') + params.substr(1);
    EXPECT_TRUE(provider->send_line(R"({"frameVersion":"0.1","frameId":")" + id +
                                    R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":"r",)"
                                    R"("correlationId":"c","kind":"command","method":")" +
                                    std::string(method) + R"(","params":)" + padded + "}}"));
    for (int i = 0; i < 200; ++i) {
      json::Value frame = provider->read_frame();
      if (frame.is_null()) break;
      if (str(frame, {"frameId"}) == id && str(frame, {"kind"}) == "response") return text(at(frame, {"payload"}));
    }
    ADD_FAILURE() << "no response to " << method;
    return std::string();
  };
  const std::string hat = R"({"packageId":"com.example.hat","version":null})";
  const std::string path = R"("projectPath":")" + json_escaped_path(project) + "\"";
  const std::pair<std::string_view, std::string> requests[] = {
      {"packages.previewInstall", "{" + path + R"(,"packages":[)" + hat + "]}"},
      {"packages.previewInstall", R"({"projectPath":"/elsewhere",)" + path + R"(,"packages":[)" + hat + "]}"},
      {"packages.previewInstall", R"({"projectPath":"/elsewhere","packages":[)" + hat + "]}"},
      {"packages.previewInstall", "{" + path + R"(,"packages":[)" + hat + "," + hat + "]}"},
      {"packages.previewInstall", "{" + path + R"(,"packages":["com.example.hat"]})"},
      {"packages.previewInstall", "{" + path + R"(,"packages":[)" + hat + R"(],"extra":1})"},
      {"packages.previewInstall", "[" + hat + "]"},
      {"packages.listRepos", "{}"},
      {"task.get", R"({"taskId":"nope"})"},
  };
  for (const auto& [method, params] : requests) {
    const std::string expected = answer(method, params, 0);
    EXPECT_EQ(answer(method, params, provider_host::kDecodeAsideLineBytes), expected) << method << " " << params;
  }
}

}  // namespace
}  // namespace telvo::testing
