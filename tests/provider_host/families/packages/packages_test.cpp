#include "provider_host/families/packages/packages.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/json_codec.hpp"
#include "provider_host/families/shared/package_params.hpp"
#include "project_manager/vpm/fake_package_backend.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"

namespace telvo::provider_host::test {
namespace packages_test {

using namespace project_manager;
using core::AppErrorV1;
using project_manager::test::backend_error;
using project_manager::test::FakePackageBackend;

class PackageRoutesTest : public RouteFixture {
 protected:
  json::Value send(const std::string& method, const std::string& params_json, bool with_backend = true,
                   bool with_service = true, const std::string& correlation = "corr-1") {
    const json::Value body = payload(params_json, correlation);
    RouteRequest request{method, body, "req-1", correlation};
    RouteFacilities facilities;
    facilities.parts.add<PackageBackend>(with_backend ? backend : nullptr);
    facilities.parts.add<ProjectService>(with_service ? service : nullptr);
    return answer_by_family(make_packages_family, facilities, request);
  }
  std::string params_with_project(const std::string& rest) {
    return "{\"projectPath\":\"" + json_escaped(project) + "\"" + (rest.empty() ? "" : "," + rest) + "}";
  }

  std::shared_ptr<FakePackageBackend> backend = std::make_shared<FakePackageBackend>();
};

// The first failing check answers: backend, name, service, parameters, registration, gate.
TEST_F(PackageRoutesTest, RefusalsComeInTheTablesOrder) {
  struct Case {
    const char* what;
    std::string method;
    std::string params;  // "@" stands for the registered project path
    bool backend = true;
    bool service = true;
    std::function<void(FakePackageBackend&)> setup;
    std::string code;
  };
  auto gate_off = [](FakePackageBackend& b) {
    b.caps = {false, false, false, false, false, false};
    b.repo_caps = {false, false, false};
    b.lifecycle = {false, false, false};
    b.repo_listing = b.local_packages = b.repo_catalog = b.templates = false;
  };
  const std::vector<Case> cases = {
      {"no backend beats an unknown name", "packages.nope", "{}", false, true, {}, "telvo.packages.unavailable"},
      {"unknown name", "packages.nope", "{}", true, true, {}, "telvo.provider.unknown_method"},
      {"name differing in case", "packages.listrepos", "{}", true, true, {}, "telvo.provider.unknown_method"},
      {"no service beats bad params", "packages.removeRepo", "{\"x\":1}", true, false, {}, "telvo.packages.unavailable"},
      {"listRepos needs no service", "packages.listRepos", "{}", true, false, {}, "ok"},
      {"listRepos without params", "packages.listRepos", "", true, true, {}, "telvo.packages.invalid_params"},
      {"listRepos with a member", "packages.listRepos", "{\"a\":1}", true, true, {}, "telvo.packages.invalid_params"},
      {"listTemplates without service", "packages.listTemplates", "{}", true, false, {}, "ok"},
      {"listTemplates with a member", "packages.listTemplates", "{\"a\":null}", true, true, {}, "telvo.packages.invalid_params"},
      {"params before registration", "packages.listInstalled", "{\"projectPath\":\"\"}", true, true, {},
       "telvo.packages.invalid_params"},
      {"registration before gate", "packages.listInstalled", "{\"projectPath\":\"/elsewhere\"}", true, true, gate_off,
       "telvo.project.project_not_found"},
      {"trailing separator is another path", "packages.listInstalled", "{\"projectPath\":\"@/\"}", true, true, {},
       "telvo.project.project_not_found"},
      {"gate of listInstalled", "packages.listInstalled", "{\"projectPath\":\"@\"}", true, true, gate_off,
       "telvo.vpm.capability_missing"},
      {"gate of listRepos", "packages.listRepos", "{}", true, true, gate_off, "telvo.vpm.capability_missing"},
      {"gate of enableRepo", "packages.enableRepo", "{\"repoId\":\"r\"}", true, true, gate_off,
       "telvo.vpm.capability_missing"},
      {"gate of createProject", "packages.createProject", "{\"parent\":\"/p\",\"name\":\"n\",\"template\":null}", true,
       true, gate_off, "telvo.vpm.capability_missing"},
      {"createProject without template member", "packages.createProject", "{\"parent\":\"/p\",\"name\":\"n\"}", true,
       true, {}, "telvo.packages.invalid_params"},
      {"previewRemove with digest", "packages.previewRemove",
       "{\"projectPath\":\"@\",\"packageIds\":[\"a\"],\"confirmedDigest\":\"d\"}", true, true, {},
       "telvo.packages.invalid_params"},
      {"applyRemove without digest", "packages.applyRemove", "{\"projectPath\":\"@\",\"packageIds\":[\"a\"]}", true,
       true, {}, "telvo.packages.invalid_params"},
      {"repoCatalog empty object", "packages.repoCatalog", "{}", true, true, {}, "telvo.packages.invalid_params"},
      {"repoCatalog nulls", "packages.repoCatalog", "{\"repoId\":null,\"packageIds\":null}", true, true, {}, "ok"},
      {"repoCatalog empty ids", "packages.repoCatalog", "{\"repoId\":null,\"packageIds\":[]}", true, true, {},
       "telvo.packages.invalid_params"},
      {"repoCatalog duplicate ids", "packages.repoCatalog", "{\"repoId\":\"r\",\"packageIds\":[\"a\",\"a\"]}", true,
       true, {}, "telvo.packages.invalid_params"},
      {"previewInstall repeated package", "packages.previewInstall",
       "{\"projectPath\":\"@\",\"packages\":[{\"packageId\":\"a\",\"version\":null},{\"packageId\":\"b\",\"version\":null},"
       "{\"packageId\":\"a\",\"version\":\"1.0\"}]}",
       true, true, {}, "telvo.packages.invalid_params"},
      {"previewInstall package as an array", "packages.previewInstall",
       "{\"projectPath\":\"@\",\"packages\":[[\"a\",null]]}", true, true, {}, "telvo.packages.invalid_params"},
      {"previewInstall empty package id", "packages.previewInstall",
       "{\"projectPath\":\"@\",\"packages\":[{\"packageId\":\"\",\"version\":null}]}", true, true, {},
       "telvo.packages.invalid_params"},
      {"backend error passes through", "packages.listInstalled", "{\"projectPath\":\"@\"}", true, true,
       [](FakePackageBackend& b) {
         b.failures["list_installed_packages_with_updates"] = backend_error("telvo.vpm.project_invalid");
       },
       "telvo.vpm.project_invalid"},
      {"previewRemove translates not installed", "packages.previewRemove", "{\"projectPath\":\"@\",\"packageIds\":[\"a\"]}",
       true, true,
       [](FakePackageBackend& b) { b.failures["preview_package_removal"] = backend_error("telvo.vpm.package_not_installed"); },
       "telvo.packages.package_not_found"},
      {"previewInstall translates preview failure", "packages.previewInstall",
       "{\"projectPath\":\"@\",\"packages\":[{\"packageId\":\"a\",\"version\":null}]}", true, true,
       [](FakePackageBackend& b) { b.failures["compute_install_preview"] = backend_error("telvo.vpm.preview_failed"); },
       "telvo.packages.preview_failed"},
      {"previewInstall translates no match", "packages.previewInstall",
       "{\"projectPath\":\"@\",\"packages\":[{\"packageId\":\"a\",\"version\":null}]}", true, true,
       [](FakePackageBackend& b) { b.failures["compute_install_preview"] = backend_error("telvo.vpm.no_matching_package"); },
       "telvo.packages.package_not_found"},
  };
  for (const Case& c : cases) {
    backend = std::make_shared<FakePackageBackend>();
    if (c.setup) c.setup(*backend);
    std::string params = c.params;
    for (std::size_t at; (at = params.find('@')) != std::string::npos;) params.replace(at, 1, json_escaped(project));
    const json::Value answer = send(c.method, params, c.backend, c.service);
    EXPECT_EQ(answer_code(answer), c.code) << c.what;
    if (const json::Value* error = answer.get("error")) {
      EXPECT_EQ(error->get("params"), nullptr) << c.what;
      EXPECT_EQ(error->get("correlationId")->as_string(), "corr-1") << c.what;
    }
  }
  // Refusals start no task.
  EXPECT_TRUE(store->list_all_tasks().value().empty());
}

// Params in the array form a record's reader takes are refused like any other form than an
// object, before the project is looked up.
TEST_F(PackageRoutesTest, ParamsInTheArrayFormAreRefused) {
  const std::string p = json_escaped(project);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"packages.listInstalled", "[\"" + p + "\"]"},
      {"packages.previewRemove", "[\"" + p + "\",[\"a\"]]"},
      {"packages.applyRemove", "[\"" + p + "\",[\"a\"],\"0123456789abcdef\"]"},
      {"packages.previewInstall", "[\"" + p + "\",[{\"packageId\":\"a\",\"version\":null}]]"},
      {"packages.enableRepo", R"(["r1"])"},
  };
  for (const auto& [method, params] : cases) {
    EXPECT_EQ(answer_code(send(method, params)), "telvo.packages.invalid_params") << method;
  }
  EXPECT_TRUE(store->list_all_tasks().value().empty());
}

// A refused preview or query says why: the backend's parameters (its reason) reach the answer,
// under a translated code too.
TEST_F(PackageRoutesTest, BackendFailuresKeepTheirCategoryAndReason) {
  struct Case {
    const char* what;
    const char* method;
    const char* failing;
    const char* backend_code;
    std::string rest;
    const char* code;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"removal preview of a package not installed", "packages.previewRemove", "preview_package_removal",
       "telvo.vpm.package_not_installed", "\"packageIds\":[\"a\"]", "telvo.packages.package_not_found",
       "errors.packages.packageNotFound"},
      {"install preview that failed", "packages.previewInstall", "compute_install_preview", "telvo.vpm.preview_failed",
       "\"packages\":[{\"packageId\":\"a\",\"version\":null}]", "telvo.packages.preview_failed",
       "errors.packages.previewFailed"},
      {"install preview of no matching package", "packages.previewInstall", "compute_install_preview",
       "telvo.vpm.no_matching_package", "\"packages\":[{\"packageId\":\"a\",\"version\":null}]",
       "telvo.packages.package_not_found", "errors.packages.packageNotFound"},
      {"install preview of another backend code", "packages.previewInstall", "compute_install_preview",
       "telvo.vpm.backend_unavailable", "\"packages\":[{\"packageId\":\"a\",\"version\":null}]",
       "telvo.vpm.backend_unavailable", "errors.vpm.x"},
  };
  for (const Case& c : cases) {
    backend = std::make_shared<FakePackageBackend>();
    auto error = backend_error(c.backend_code, "errors.vpm.x", core::ErrorCategory::conflict);
    error = core::app_error_with_param(std::move(error), "reason", core::ParamValue("reading repo.json: not found"));
    error = core::app_error_with_param(std::move(error), "package", core::ParamValue("a"));
    backend->failures[c.failing] = error;
    const json::Value answer = send(c.method, params_with_project(c.rest));
    ASSERT_NE(answer.get("error"), nullptr) << c.what;
    EXPECT_EQ(answer_code(answer), c.code) << c.what;
    EXPECT_EQ(answer.get("error")->get("messageKey")->as_string(), c.key) << c.what;
    EXPECT_EQ(answer.get("error")->get("category")->as_string(), "conflict") << c.what;
    EXPECT_EQ(compact(*answer.get("error")->get("params")),
              R"({"package":"a","reason":"reading repo.json: not found"})")
        << c.what;
  }
}

TEST_F(PackageRoutesTest, QueryAnswersCarryTheFormsTag) {
  struct Case {
    std::string method;
    std::string params;
    std::function<void(FakePackageBackend&)> setup;
    std::string result;  // compact JSON of value.result
  };
  const std::string p = json_escaped(project);
  const std::vector<Case> cases = {
      {"packages.listRepos", "{}", {}, R"({"repos":[],"schemaVersion":"telvo.packages-repos/v0.2"})"},
      {"packages.listRepos", "{}", [](FakePackageBackend& b) { b.repo_state = false; },
       R"({"repos":[],"schemaVersion":"telvo.packages-repos/v0.1"})"},
      {"packages.listInstalled",
       params_with_project(""),
       {},
       R"({"packages":[],"cacheSourced":false,"diagnostics":[],"projectPath":")" + p +
           R"(","schemaVersion":"telvo.packages-installed/v0.2"})"},
      {"packages.listInstalled", params_with_project(""), [](FakePackageBackend& b) { b.installed_v2 = false; },
       R"({"projectPath":")" + p +
           R"(","packages":[{"packageId":"com.vrchat.base","version":"3.5.0","dependencies":[]}],"schemaVersion":"telvo.packages-installed/v0.1"})"},
      {"packages.previewRemove",
       params_with_project("\"packageIds\":[\"a\"]"),
       {},
       R"({"items":[],"conflicts":[],"removeLegacyFiles":[],"removeLegacyFolders":[],"destructive":false,"digest":"0123456789abcdef","schemaVersion":"telvo.packages-ops/v0.1","kind":"plan","projectPath":")" +
           p + "\"}"},
      {"packages.listTemplates",
       "{}",
       {},
       R"({"schemaVersion":"telvo.packages-templates/v0.1","templates":[{"id":"avatar","name":"Avatar"}]})"},
  };
  for (const Case& c : cases) {
    backend = std::make_shared<FakePackageBackend>();
    if (c.setup) c.setup(*backend);
    const json::Value answer = send(c.method, c.params);
    ASSERT_EQ(answer_code(answer), "ok") << c.method;
    EXPECT_EQ(compact(*answer.get("value")->get("result")), c.result) << c.method;
    EXPECT_EQ(answer.get("value")->get("operation")->as_string(), c.method);
  }
  const json::Value preview =
      send("packages.previewInstall", params_with_project("\"packages\":[{\"packageId\":\"a\",\"version\":\"1.0.0\"}]"));
  EXPECT_EQ(preview.get("value")->get("schemaVersion")->as_string(), "0.2");
  EXPECT_EQ(preview.get("value")->get("result")->get("schemaVersion")->as_string(), "telvo.packages-ops/v0.2");
  EXPECT_EQ(backend->last_project(), project);
}

TEST_F(PackageRoutesTest, RepoCatalogNullsMeanNoNarrowing) {
  ASSERT_EQ(answer_code(send("packages.repoCatalog", R"({"repoId":null,"packageIds":null})")), "ok");
  EXPECT_EQ(backend->last_repo_catalog().first, std::nullopt);
  EXPECT_TRUE(backend->last_repo_catalog().second.empty());
  ASSERT_EQ(answer_code(send("packages.repoCatalog", R"({"repoId":"r","packageIds":["b","a"]})")), "ok");
  EXPECT_EQ(backend->last_repo_catalog().first, "r");
  EXPECT_EQ(backend->last_repo_catalog().second, (std::vector<std::string>{"b", "a"}));
}

// Each command answers its receipt at once and completes with its record.
TEST_F(PackageRoutesTest, CommandsAnswerReceiptsAndCompleteWithRecords) {
  struct Case {
    std::string method;
    std::string params;
    std::string envelope;
    std::string record;  // compact JSON of result.result
  };
  const std::string p = json_escaped(project);
  const std::vector<Case> cases = {
      {"packages.enableRepo", R"({"repoId":"r1"})", "0.6",
       R"({"schemaVersion":"telvo.packages-ops/v0.6","kind":"enabled","repoId":"r1"})"},
      {"packages.disableRepo", R"({"repoId":"r1"})", "0.6",
       R"({"schemaVersion":"telvo.packages-ops/v0.6","kind":"disabled","repoId":"r1"})"},
      {"packages.refreshRepo", R"({"repoId":"r1"})", "0.6",
       R"({"schemaVersion":"telvo.packages-ops/v0.6","kind":"refreshed","repoId":"r1","cacheUpdated":true})"},
      {"packages.removeRepo", R"({"repoId":"r1"})", "0.4",
       R"({"schemaVersion":"telvo.packages-ops/v0.4","kind":"removed","repoId":"r1"})"},
      {"packages.addLocalRepo", R"({"path":"/repo","name":"Mine"})", "0.4",
       R"({"schemaVersion":"telvo.packages-ops/v0.4","kind":"repoReceipt","repoType":"local","path":"/repo","name":"Mine"})"},
      {"packages.addRemoteRepo", R"({"url":"https://x/index.json","name":"X"})", "0.4",
       R"({"schemaVersion":"telvo.packages-ops/v0.4","kind":"repoReceipt","repoType":"remote","url":"https://x/index.json","name":"X"})"},
      {"packages.registerLocalPackage", R"({"packageRoot":"/pkg"})", "0.3",
       R"({"schemaVersion":"telvo.packages-ops/v0.3","kind":"registered","packageRoot":"/pkg"})"},
      {"packages.createProject", R"({"parent":"/p","name":"n","template":null})", "0.5",
       R"({"schemaVersion":"telvo.packages-ops/v0.5","kind":"created","projectId":"proj-n","projectPath":")" +
           json_escaped_path(std::filesystem::path("/p") / "n") + "\"}"},
      {"packages.applyRemove", params_with_project(R"("packageIds":["a"],"confirmedDigest":"0123456789abcdef")"), "0.1",
       R"({"schemaVersion":"telvo.packages-ops/v0.1","kind":"receipt","projectPath":")" + p +
           R"(","confirmedDigest":"0123456789abcdef","requestedPackageIds":["a"],"removedItems":["item"]})"},
      {"packages.applyInstall",
       params_with_project(R"("packages":[{"packageId":"a","version":null}],"confirmedDigest":"0123456789abcdef")"), "0.2",
       R"({"schemaVersion":"telvo.packages-ops/v0.2","kind":"receipt","projectPath":")" + p +
           R"(","confirmedDigest":"0123456789abcdef","requestedPackages":[{"packageId":"a","version":null}],"appliedItems":["item"]})"},
  };
  for (const Case& c : cases) {
    const json::Value answer = send(c.method, c.params);
    ASSERT_EQ(answer_code(answer), "ok") << c.method;
    const json::Value* receipt = answer.get("value");
    EXPECT_EQ(receipt->get("schemaVersion")->as_string(), c.envelope) << c.method;
    EXPECT_EQ(receipt->get("operation")->as_string(), c.method);
    EXPECT_EQ(receipt->get("correlationId")->as_string(), "corr-1");
    const json::Value result = task_result(answer);
    EXPECT_EQ(result.get("schemaVersion")->as_string(), c.envelope) << c.method;
    EXPECT_EQ(result.get("operation")->as_string(), c.method);
    EXPECT_EQ(compact(*result.get("result")), c.record) << c.method;
  }
  // An empty correlation id stays empty, on the receipt and on the task.
  const json::Value answer = send("packages.enableRepo", R"({"repoId":"r1"})", true, true, "");
  EXPECT_EQ(answer.get("value")->get("correlationId")->as_string(), "");
  auto task = store->load_task(answer.get("value")->get("taskId")->as_string()).value();
  EXPECT_EQ(task->correlation_id, "");
}

// A refused submission answers the persistence failure, its cause dropped; an accepted one its
// receipt.
TEST(PackageParams, RefusedSubmissionIsAPersistenceFailure) {
  Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> refused =
      unexpected(core::new_app_error("telvo.task.journal", core::ErrorCategory::internal, "k", "c"));
  const RouteAnswer answer = task_accepted_response(refused, "packages.removeRepo", "0.4", "corr-1");
  ASSERT_FALSE(answer.has_value());
  ASSERT_TRUE(answer.error().error().has_value());
  EXPECT_EQ(*answer.error().error(),
            (RouteError{"telvo.provider.persistence_failed", "errors.provider.persistence", "internal"}));
  orchestrator::CommandAcceptedV1 accepted;
  accepted.task_id = "task-1";
  const RouteAnswer receipt = task_accepted_response(accepted, "packages.removeRepo", "0.4", "corr-1");
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(compact(*receipt),
            R"({"schemaVersion":"0.4","operation":"packages.removeRepo","taskId":"task-1","correlationId":"corr-1"})");
}

// The records read the same from a value and from a frame's text (the binder's two paths).
template <typename T>
void expect_record_reads(const char* params, bool accepted) {
  EXPECT_EQ(json::from_value<T>(parse(params)).has_value(), accepted) << params;
  EXPECT_EQ(json::from_slice<T>(std::string_view(params)).has_value(), accepted) << "as text: " << params;
}

TEST(PackageParams, InstallAndRemovalReadersAreStrict) {
  struct Case {
    const char* params;
    bool digest_required;
    bool accepted;
  };
  const std::vector<Case> install = {
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null}]})", false, true},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":"1.0.0"}],"confirmedDigest":"d"})", true, true},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null}],"confirmedDigest":""})", false, false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null}],"confirmedDigest":""})", true, false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null}]})", true, false},
      {R"({"projectPath":"/p","packages":[]})", false, false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a"}]})", false, false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":""}]})", false, false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":1}]})", false, false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null,"x":1}]})", false, false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":"1"},{"packageId":"a","version":"2"}]})", false,
       false},
      {R"({"projectPath":"","packages":[{"packageId":"a","version":null}]})", false, false},
      {R"({"projectPath":"/p","packages":[{"packageId":"a","version":null}],"extra":1})", false, false},
      {R"([])", false, false},
  };
  // The apply methods read the record with the digest, the previews the one without.
  for (const Case& c : install) {
    if (c.digest_required) {
      expect_record_reads<InstallApplyParams>(c.params, c.accepted);
    } else {
      expect_record_reads<InstallPreviewParams>(c.params, c.accepted);
    }
    EXPECT_EQ(read_package_requests_params(parse(c.params), c.digest_required).has_value(), c.accepted)
        << c.params << " digest " << c.digest_required;
    EXPECT_EQ(read_package_requests_params(std::string_view(c.params), c.digest_required).has_value(), c.accepted)
        << "as text: " << c.params << " digest " << c.digest_required;
  }
  const std::vector<Case> removal = {
      {R"({"projectPath":"/p","packageIds":["a","b"]})", false, true},
      {R"({"projectPath":"/p","packageIds":["a","a"]})", false, false},
      {R"({"projectPath":"/p","packageIds":[""]})", false, false},
      {R"({"projectPath":"/p","packageIds":[]})", false, false},
      {R"({"projectPath":"/p","packageIds":["a"],"confirmedDigest":"d"})", true, true},
      {R"({"projectPath":"/p","packageIds":["a"],"confirmedDigest":7})", true, false},
      {R"({"projectPath":"/p","packageIds":["a"],"confirmedDigest":"d"})", false, false},
      {R"({"projectPath":"/p","packageIds":["a"]})", true, false},
  };
  for (const Case& c : removal) {
    if (c.digest_required) {
      expect_record_reads<RemoveRequestParams>(c.params, c.accepted);
    } else {
      expect_record_reads<RemovePreviewParams>(c.params, c.accepted);
    }
    EXPECT_EQ(read_package_ids_params(parse(c.params), c.digest_required).has_value(), c.accepted) << c.params;
    EXPECT_EQ(read_package_ids_params(std::string_view(c.params), c.digest_required).has_value(), c.accepted)
        << "as text: " << c.params;
  }
  EXPECT_FALSE(json::from_value<ProjectPathParams>(json::Value(json::Object{})).has_value());
  EXPECT_FALSE(read_project_path_param(json::Value(json::Object{})).has_value());
  EXPECT_EQ(read_project_path_param(parse(R"({"projectPath":"/p"})")), "/p");
  EXPECT_FALSE(read_project_path_param(parse(R"(["/p"])")).has_value());
  EXPECT_EQ(json::from_slice<ProjectPathParams>(std::string_view(R"({"projectPath":"/p"})")).value().project_path,
            "/p");
  EXPECT_EQ(read_project_path_param(std::string_view(R"({"projectPath":"/p"})")), "/p");
  EXPECT_FALSE(read_project_path_param(std::string_view(R"(["/p"])")).has_value());
  const json::Value refused = invalid_package_params_response("r-1", "c-1");
  EXPECT_EQ(refused.get("error")->get("code")->as_string(), "telvo.packages.invalid_params");
  EXPECT_EQ(invalid_package_params_error(),
            (RouteError{"telvo.packages.invalid_params", "errors.packages.invalidParams", "validation"}));
}

}  // namespace packages_test
}  // namespace telvo::provider_host::test
