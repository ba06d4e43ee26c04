// The snapshot family through request frames of a started host: the application snapshot with
// its capability table, the environment snapshot without the environment service, the overlay
// snapshot's parameter and job store checks, the editor check's two forms and its parameter rule,
// and exact method names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bdl_store/bdl_store.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "support/built_programs.hpp"
#include "support/json_path.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace snapshot_test {

class SnapshotRoutesTest : public ::testing::Test {
 protected:
  // A host with no optional part, or with a job store (a project root and its folders).
  StartedHost start(bool job_store = false) {
    HostInputs in;
    in.task_database = dir.path() / "data" / "tasks.db";
    in.bdl_store = bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
    if (job_store) {
      JobExecutionSettings job;
      job.project_root = dir.path() / "project";
      const std::filesystem::path docs = dir.path() / "docs";
      job.folders = JobStoreFolders{docs / "recipes", docs / "plans", docs / "evidence", docs / "inspections",
                                    docs / "records"};
      in.job_execution = job;
    }
    auto started = start_host(in);
    if (!started.has_value()) ADD_FAILURE() << started.error().to_string();
    return std::move(started).value();
  }

  // The response to one request frame; `params_json` empty leaves `params` out.
  static json::Value call(ProviderHost& host, const std::string& method, const std::string& params_json = "{}") {
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r-1"));
    payload.insert("correlationId", json::Value("c-1"));
    payload.insert("kind", json::Value("query"));
    payload.insert("method", json::Value(method));
    if (!params_json.empty()) payload.insert("params", json::parse_json_value_text(params_json).value());
    auto outcome = dispatch_frame(host, test::request_frame(json::Value(std::move(payload)), *host.routes));
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? test::outcome_payload(*outcome) : json::Value();
  }

  static std::string code_of(const json::Value& answer) {
    const json::Value* error = answer.get("error");
    return error == nullptr ? "ok" : error->get("code")->as_string();
  }

  testing::TempDir dir;
};

TEST_F(SnapshotRoutesTest, ApplicationSnapshotCarriesTheRevisionAndTheCapabilityTable) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  const json::Value empty = call(host, "application.getSnapshot");
  ASSERT_EQ(code_of(empty), "ok");
  const json::Value& value = *empty.get("value");
  EXPECT_EQ(value.get("contractVersion")->as_string(), "0.1");
  EXPECT_EQ(value.get("revision")->as_unsigned(), 0u);
  EXPECT_EQ(json::to_compact_string(*value.get("capabilities")->get("revision")), "0");
  EXPECT_EQ(value.get("capabilities")->get("operations")->as_array().size(), 78u);

  // A journalled task change moves the application revision, never the table's.
  ASSERT_EQ(code_of(call(host, "task.startDemo", "")), "telvo.demo.invalid_command");
  json::Object demo;
  demo.insert("contractVersion", json::Value("0.1"));
  demo.insert("requestId", json::Value("r-2"));
  demo.insert("correlationId", json::Value("c-2"));
  demo.insert("kind", json::Value("command"));
  demo.insert("method", json::Value("task.startDemo"));
  demo.insert("commandId", json::Value("cmd-1"));
  ASSERT_TRUE(dispatch_frame(host, test::request_frame(json::Value(std::move(demo)), *host.routes)).has_value());
  const json::Value after = call(host, "application.getSnapshot");
  EXPECT_GT(after.get("value")->get("revision")->as_unsigned(), 0u);
  EXPECT_EQ(json::to_compact_string(*after.get("value")->get("capabilities")->get("revision")), "0");
}

TEST_F(SnapshotRoutesTest, EnvironmentSnapshotWithoutTheServiceIsEmpty) {
  StartedHost started = start();
  const json::Value answer = call(*started.host, "environment.getSnapshot", "");
  ASSERT_EQ(code_of(answer), "ok");
  const json::Value& value = *answer.get("value");
  EXPECT_EQ(value.get("revision")->as_unsigned(), 0u);
  EXPECT_FALSE(value.get("capturedAt")->as_string().empty());
  EXPECT_TRUE(value.get("items")->as_array().empty());
}

TEST_F(SnapshotRoutesTest, OverlaySnapshotChecksParamsBeforeTheJobStore) {
  {
    StartedHost started = start();
    const std::pair<std::string, std::string> cases[] = {
        {"", "telvo.overlay.unavailable"},
        {"{}", "telvo.overlay.unavailable"},
        {"\"text\"", "telvo.overlay.unavailable"},
        {R"({"a":1})", "telvo.overlay.invalid_params"},
    };
    for (const auto& [params, code] : cases) {
      const json::Value answer = call(*started.host, "overlay.getSnapshot", params);
      EXPECT_EQ(code_of(answer), code) << params;
    }
    const json::Value refused = call(*started.host, "overlay.getSnapshot", R"({"a":1})");
    EXPECT_EQ(refused.get("error")->get("category")->as_string(), "validation");
    EXPECT_EQ(refused.get("error")->get("messageKey")->as_string(), "errors.overlay.invalidParams");
  }
  StartedHost started = start(/*job_store=*/true);
  const json::Value answer = call(*started.host, "overlay.getSnapshot", "{}");
  ASSERT_EQ(code_of(answer), "ok") << json::to_compact_string(answer);
  std::vector<std::string> keys;
  for (const auto& member : answer.get("value")->as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"contractVersion", "tasks", "productionCard", "downloadCard"}));
  EXPECT_EQ(code_of(call(*started.host, "overlay.getSnapshot", R"({"a":1})")), "telvo.overlay.invalid_params");
}

TEST_F(SnapshotRoutesTest, VerifyEditorAnswersBothFormsAndRefusesOtherParams) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  const std::string bad[] = {"", "{}", "\"x\"", R"({"path":""})", R"({"path":1})", R"({"other":"x"})",
                             R"({"path":"/x","more":1})"};
  for (const std::string& params : bad) {
    const json::Value answer = call(host, "environment.verifyEditor", params);
    EXPECT_EQ(code_of(answer), "telvo.environment.invalid_params") << params;
  }

  const std::string missing = telvo::test::json_escaped_path(dir.path() / "nowhere");
  const json::Value refused = call(host, "environment.verifyEditor", R"({"path":")" + missing + R"("})");
  ASSERT_EQ(code_of(refused), "ok");
  const json::Value& r = *refused.get("value");
  EXPECT_EQ(r.get("verdict")->as_string(), "refused");
  EXPECT_TRUE(r.get("exePath")->is_null());
  EXPECT_EQ(r.get("code")->as_string(), "telvo.editor_verify.target_missing");
  EXPECT_EQ(r.get("schemaVersion")->as_string(), "0.1");

  const std::filesystem::path root = dir.path() / "editors" / "2022.3.22f1";
  testing::install_fake_unity(root);  // carries the version Windows reads from the program
  const json::Value verified = call(host, "environment.verifyEditor", R"({"path":")" + telvo::test::json_escaped_path(root) + R"("})");
  ASSERT_EQ(code_of(verified), "ok");
  std::vector<std::string> keys;
  for (const auto& member : verified.get("value")->as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"verdict", "editorRoot", "exePath", "version", "classification",
                                            "guidanceCode", "chinaDistribution", "schemaVersion"}));
  EXPECT_EQ(verified.get("value")->get("version")->as_string(), "2022.3.22f1");
  EXPECT_EQ(verified.get("value")->get("classification")->as_string(), "production_target");
}

TEST_F(SnapshotRoutesTest, MethodNamesAreExact) {
  StartedHost started = start();
  for (const char* method : {"Task.get", "application.getsnapshot", "environment.GetSnapshot", "overlay.getSnapshot.",
                             "environment.verifyeditor", ""}) {
    EXPECT_EQ(code_of(call(*started.host, method)), "telvo.provider.unknown_method") << method;
  }
}

}  // namespace snapshot_test
}  // namespace telvo::provider_host
