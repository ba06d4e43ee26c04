#include "provider_host/families/project.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/free_space.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"

namespace telvo::provider_host::test {
namespace project_test {

class PlentyOfSpace final : public platform::FreeSpace {
 public:
  Result<std::uint64_t, platform::OsError> available_bytes(const std::filesystem::path&) const override {
    return std::uint64_t{1} << 40;
  }
};

class ProjectRoutesTest : public RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    service->free_space = std::make_shared<PlentyOfSpace>();
  }
  json::Value send(const std::string& method, const std::string& params_json, bool with_service = true) {
    const json::Value body = payload(params_json);
    RouteRequest request{method, body, "req-1", "corr-1"};
    RouteFacilities facilities;
    facilities.parts.add<ProjectService>(with_service ? service : nullptr);
    return answer_by_family(make_project_family, facilities, request);
  }
  std::string with_project(const std::string& rest = "") {
    return "{\"projectPath\":\"" + json_escaped(project) + "\"" + (rest.empty() ? "" : "," + rest) + "}";
  }
  void make_vpm_project(const std::filesystem::path& root) {
    write_file(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_file(root / "Packages" / "vpm-manifest.json",
               R"({"dependencies":{"com.vrchat.avatars":{"version":"3.7.0"}},"locked":{}})");
    write_file(root / "Assets" / "a.txt", "hello");
  }
};

TEST_F(ProjectRoutesTest, RefusalsAndParameterRules) {
  struct Case {
    const char* what;
    std::string method;
    std::string params;  // "" for no params member
    bool service;
    std::string code;
  };
  const std::string note2000(2000, 'n');
  const std::string note1999_plus_kana = std::string(1999, 'n') + "\xE3\x81\x82";  // 2,000 code points
  const std::vector<Case> cases = {
      {"no service", "project.listProjects", "", false, "telvo.project.unavailable"},
      {"no service, unknown name", "project.nope", "", false, "telvo.project.unavailable"},
      {"case differs", "project.listprojects", "", true, "telvo.provider.unknown_method"},
      {"list without params", "project.listProjects", "", true, "ok"},
      {"list with empty params", "project.listProjects", "{}", true, "ok"},
      {"list with null params", "project.listProjects", "null", true, "telvo.project.invalid_params"},
      {"list with a member", "project.listProjects", "{\"a\":1}", true, "telvo.project.invalid_params"},
      {"managers with a member", "project.environmentManagers", "{\"a\":1}", true, "telvo.project.invalid_params"},
      {"inspect extra member", "project.inspectProject", with_project("\"x\":1"), true, "telvo.project.invalid_params"},
      {"inspect other case", "project.inspectProject", "{\"projectPath\":\"" + json_escaped(project) + "X\"}", true,
       "telvo.project.project_not_found"},
      {"inspect trailing separator", "project.inspectProject", "{\"projectPath\":\"" + json_escaped(project) + "/\"}", true,
       "telvo.project.project_not_found"},
      {"note of 2,000", "project.setNote", with_project("\"note\":\"" + note2000 + "\""), true, "ok"},
      {"note of 2,000 code points", "project.setNote", with_project("\"note\":\"" + note1999_plus_kana + "\""), true,
       "ok"},
      {"note of 2,001", "project.setNote", with_project("\"note\":\"" + note2000 + "n\""), true,
       "telvo.project.invalid_params"},
      {"empty note", "project.setNote", with_project("\"note\":\"\""), true, "telvo.project.invalid_params"},
      {"note with CR", "project.setNote", with_project("\"note\":\"a\\rb\""), true, "telvo.project.invalid_params"},
      {"note with LF", "project.setNote", with_project("\"note\":\"a\\nb\""), true, "telvo.project.invalid_params"},
      {"no note member", "project.setNote", with_project(), true, "telvo.project.invalid_params"},
      {"note a number", "project.setNote", with_project("\"note\":3"), true, "telvo.project.invalid_params"},
      {"null note", "project.setNote", with_project("\"note\":null"), true, "ok"},
      {"plan with empty digest", "project.import-copy",
       R"({"phase":"plan","sourcePath":"/s","targetParentDirectory":"/t","targetProjectName":"n","confirmedPlanDigest":""})",
       true, "ok"},
      {"plan with a digest", "project.import-copy",
       R"({"phase":"plan","sourcePath":"/s","targetParentDirectory":"/t","targetProjectName":"n","confirmedPlanDigest":"d"})",
       true, "telvo.project.invalid_params"},
      {"apply without digest", "project.import-copy",
       R"({"phase":"apply","sourcePath":"/s","targetParentDirectory":"/t","targetProjectName":"n"})", true,
       "telvo.project.invalid_params"},
      {"phase capitalised", "project.import-copy",
       R"({"phase":"Plan","sourcePath":"/s","targetParentDirectory":"/t","targetProjectName":"n"})", true,
       "telvo.project.invalid_params"},
      {"unknown member", "project.import-copy",
       R"({"phase":"plan","sourcePath":"/s","targetParentDirectory":"/t","targetProjectName":"n","x":1})", true,
       "telvo.project.invalid_params"},
  };
  for (const Case& c : cases) {
    const json::Value answer = send(c.method, c.params, c.service);
    EXPECT_EQ(answer_code(answer), c.code) << c.what;
    if (c.code == "ok" && answer.get("value")->get("taskId") != nullptr) {
      EXPECT_EQ(answer.get("value")->get("schemaVersion")->as_string(), "0.2") << c.what;
      task_result(answer);  // let it finish before the folder goes
    }
  }
}

TEST_F(ProjectRoutesTest, InspectProjectAddsTheTagLast) {
  make_vpm_project(project);
  const json::Value answer = send("project.inspectProject", with_project());
  ASSERT_EQ(answer_code(answer), "ok");
  const json::Object& result = answer.get("value")->get("result")->as_object();
  EXPECT_EQ(result.at_index(result.size() - 1).key, "schemaVersion");
  EXPECT_EQ(compact(*result.find("vrchatSdks")),
            R"([{"packageId":"com.vrchat.avatars","source":"dependencies","version":"3.7.0"}])");
  EXPECT_EQ(compact(*result.find("telvoIdentity")), R"({"status":"absent"})");
}

// The inspection tells where the project's lock and its package folders disagree, as they are.
TEST_F(ProjectRoutesTest, InspectProjectTellsWhereTheLockAndTheFoldersDisagree) {
  make_vpm_project(project);
  const std::filesystem::path packages = std::filesystem::path(project) / "Packages";
  write_file(packages / "vpm-manifest.json",
             R"({"dependencies":{},"locked":{"com.vrchat.base":{"version":"3.7.0","dependencies":{}},)"
             R"("com.vrchat.avatars":{"version":"3.7.0","dependencies":{}}}})");
  write_file(packages / "com.vrchat.base" / "package.json", R"({"name":"com.vrchat.base","version":"3.8.0"})");
  write_file(packages / "com.vrchat.avatars" / "package.json", "{broken");
  const json::Value answer = send("project.inspectProject", with_project());
  ASSERT_EQ(answer_code(answer), "ok");
  std::string found;
  for (const json::Value& d : answer.get("value")->get("result")->get("diagnostics")->as_array())
    found += d.get("code")->as_string() + ": " + d.get("detail")->as_string() + "\n";
  EXPECT_EQ(found,
            "telvo.vpm.package_manifest_unreadable: com.vrchat.avatars: locked at 3.7.0, its folder holds no "
            "package.json that can be read\n"
            "telvo.vpm.lock_folder_mismatch: com.vrchat.base: locked at 3.7.0, its folder holds 3.8.0\n");
}

TEST_F(ProjectRoutesTest, LockStatusAnswersForAnyPath) {
  struct Case {
    std::string path;
    std::string marker;  // "" for none
    std::string status;
  };
  const std::vector<Case> cases = {
      {(dir / "plain").string(), "", "none"},
      {(dir / "does-not-exist").string(), "", "none"},
      {(dir / "v2").string(), R"({"markerVersion":2,"mutationKind":"k","holder":{}})", "unreadable"},
      {(dir / "torn").string(), "{", "unreadable"},
  };
  std::filesystem::create_directories(dir / "plain");
  for (const Case& c : cases) {
    if (!c.marker.empty()) write_file(std::filesystem::path(c.path) / ".telvo" / "pending-mutation.json", c.marker);
    const json::Value answer = send("project.lockStatus", "{\"projectPath\":\"" + json_escaped(c.path) + "\"}");
    ASSERT_EQ(answer_code(answer), "ok") << c.path;
    EXPECT_EQ(compact(*answer.get("value")->get("result")),
              R"({"schemaVersion":"telvo.project-inspection/v0.2","projectPath":")" + json_escaped(c.path) +
                  R"(","mutationStatus":")" + c.status + "\"}");
  }
}

TEST_F(ProjectRoutesTest, NoteTaskGuards) {
  const std::filesystem::path identity = std::filesystem::path(project) / ".telvo" / "project.json";
  struct Case {
    const char* what;
    std::string identity;  // "" for none
    bool registered;
    std::string note;      // JSON
    std::string record;    // compact JSON of the task's result.result
  };
  const std::string p = json_escaped(project);
  const std::vector<Case> cases = {
      {"no identity", "", true, "\"n\"",
       R"({"kind":"rejected","guard":"not_telvo_native","code":"telvo.project.not_telvo_native","detail":"project has no TELVO identity file; notes attach to TELVO-native projects only"})"},
      {"identity version 2", R"({"identityVersion":2,"markedAt":"2026-01-01T00:00:00.000Z"})", true, "\"n\"",
       R"({"kind":"rejected","guard":"identity_unreadable","code":"telvo.project.identity_unreadable","detail":"TELVO identity file is unreadable; resolve it before editing the note"})"},
      {"not registered", R"({"identityVersion":1,"markedAt":"2026-01-01T00:00:00.000Z","note":"old"})", false, "\"n\"",
       R"({"kind":"rejected","guard":"project_not_found","code":"telvo.project.project_not_found","detail":"no registered manager lists this path; the detection registry is the writable world"})"},
      {"replaces the note", R"({"identityVersion":1,"markedAt":"2026-01-01T00:00:00.000Z","note":"old"})", true,
       "\"new\"", R"({"kind":"note","projectPath":")" + p + R"(","markedAt":"2026-01-01T00:00:00.000Z","note":"new"})"},
      {"null clears", R"({"identityVersion":1,"markedAt":"2026-01-01T00:00:00.000Z","note":"old"})", true, "null",
       R"({"kind":"note","projectPath":")" + p + R"(","markedAt":"2026-01-01T00:00:00.000Z","note":null})"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(project);
    std::filesystem::create_directories(project);
    if (!c.identity.empty()) write_file(identity, c.identity);
    register_projects(c.registered ? "[\"" + p + "\"]" : "[]");
    const json::Value answer = send("project.setNote", with_project("\"note\":" + c.note));
    ASSERT_EQ(answer_code(answer), "ok") << c.what;
    const json::Value result = task_result(answer);
    EXPECT_EQ(result.get("operation")->as_string(), "project.setNote");
    EXPECT_EQ(compact(*result.get("result")), c.record) << c.what;
    EXPECT_EQ(std::filesystem::exists(identity), !c.identity.empty()) << c.what << ": no identity is created";
  }
}

TEST_F(ProjectRoutesTest, ImportCopyPlanThenApply) {
  make_vpm_project(project);
  std::filesystem::create_directories(dir / "target");
  const std::string base = R"("sourcePath":")" + json_escaped(project) + R"(","targetParentDirectory":")" +
                           json_escaped_path(dir / "target") +
                           R"(","targetProjectName":"Copy")";
  const json::Value plan = task_result(send("project.import-copy", "{\"phase\":\"plan\"," + base + "}"));
  ASSERT_EQ(plan.get("result")->get("kind")->as_string(), "plan") << compact(plan);
  const std::string digest = plan.get("result")->get("planDigest")->as_string();

  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const json::Value drift = task_result(
      send("project.import-copy", "{\"phase\":\"apply\"," + base + ",\"confirmedPlanDigest\":\"" + upper + "\"}"));
  EXPECT_EQ(drift.get("result")->get("guard")->as_string(), "plan_drift");
  EXPECT_FALSE(std::filesystem::exists(dir / "target" / "Copy"));

  const json::Value receipt = task_result(
      send("project.import-copy", "{\"phase\":\"apply\"," + base + ",\"confirmedPlanDigest\":\"" + digest + "\"}"));
  ASSERT_EQ(receipt.get("result")->get("kind")->as_string(), "receipt") << compact(receipt);
  EXPECT_EQ(receipt.get("result")->get("sourceLink")->get("taskCorrelation")->as_string(), "corr-1");
  EXPECT_TRUE(std::filesystem::exists(dir / "target" / "Copy" / "Assets" / "a.txt"));

  const json::Value again = task_result(
      send("project.import-copy", "{\"phase\":\"apply\"," + base + ",\"confirmedPlanDigest\":\"" + digest + "\"}"));
  EXPECT_EQ(again.get("result")->get("guard")->as_string(), "target_exists");
}

}  // namespace project_test
}  // namespace telvo::provider_host::test
