// The "recipeDraft." family and "recipe.exportProjectDraft" through their route tables: the
// drafts' kinds, their failure reasons as codes, params handed on; the export's gate, parameter
// refusals, the registered-project check byte for byte and the tagged document.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
RouteModulePtr make_recipe_draft_family(const RouteFacilities& facilities);
RouteModulePtr make_recipe_export_family(const RouteFacilities& facilities);
}  // namespace telvo::provider_host

namespace telvo::provider_host::test {
namespace recipe_draft_test {

namespace fs = std::filesystem;

class RecipeDraftRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<testing::FakeClock>("2026-12-14T10:00:00.000Z");
    facilities.clock = clock;
    auto warehouse = std::make_shared<WarehouseFacilities>();
    warehouse->recipe_drafts = acquisition::new_recipe_draft_store(dir / "drafts", clock);
    facilities.parts.add<WarehouseFacilities>(warehouse);
    // With the acquisition runtime: a configured warehouse.
    facilities.runtimes.acquisition =
        orchestrator::open_task_runtime(orchestrator::open_task_store(dir / "tasks.db").value(), clock,
                                        std::make_shared<testing::FakeTaskIdGenerator>())
            .value();
  }

  json::Value send(const FamilyFactory& family, const std::string& method, const std::string& kind,
                   const std::string& params_json, const RouteFacilities* with = nullptr) {
    json::Object payload;
    if (!kind.empty()) payload.insert("kind", json::Value(kind));
    if (!params_json.empty()) payload.insert("params", parse(params_json));
    held = json::Value(std::move(payload));
    return answer_by_family(family, with ? *with : facilities, RouteRequest{method, held, "req-1", "corr-1"});
  }
  json::Value draft(const std::string& method, const std::string& kind, const std::string& params_json,
                    const RouteFacilities* with = nullptr) {
    return send(make_recipe_draft_family, method, kind, params_json, with);
  }

  testing::TempDir dir;
  std::shared_ptr<testing::FakeClock> clock;
  RouteFacilities facilities;
  json::Value held;
};

const std::string kSave = R"({"schemaVersion":"0.1","draftId":"recipe-draft-a","title":"T","baseRevision":0,"selections":[]})";
const std::string kGet = R"({"schemaVersion":"0.1","draftId":"recipe-draft-a"})";

TEST_F(RecipeDraftRoutesTest, KindsAreCheckedBeforeTheOperationRuns) {
  RouteFacilities none = facilities;
  none.parts.add<WarehouseFacilities>(nullptr);
  const json::Value unavailable = draft("recipeDraft.other", "query", "", &none);
  EXPECT_EQ(answer_code(unavailable), "telvo.recipe_draft.unavailable");
  EXPECT_EQ(unavailable.get("error")->get("messageKey")->as_string(), "errors.recipe.draftFailed");
  EXPECT_EQ(unavailable.get("error")->get("category")->as_string(), "unavailable");

  struct Case {
    std::string method, kind, params;
  };
  const std::vector<Case> refused = {
      {"recipeDraft.save", "query", kSave},     {"recipeDraft.save", "", kSave},
      {"recipeDraft.list", "command", R"({"schemaVersion":"0.1"})"},    {"recipeDraft.other", "query", "{}"},
      {"recipeDraft.other", "command", "{}"},  // a name the draft store does not serve
  };
  for (const Case& c : refused) {
    EXPECT_EQ(answer_code(draft(c.method, c.kind, c.params)), "telvo.recipe_draft.invalid_params") << c.method << c.kind;
  }
  const json::Value listed = draft("recipeDraft.list", "query", R"({"schemaVersion":"0.1"})");
  ASSERT_EQ(answer_code(listed), "ok") << compact(listed);
  EXPECT_EQ(compact(*listed.get("value")), R"({"entries":[]})");
}

TEST_F(RecipeDraftRoutesTest, OperationsAnswerTheirValuesAndReasons) {
  const json::Value missing = draft("recipeDraft.get", "query", kGet);
  EXPECT_EQ(answer_code(missing), "telvo.recipe_draft.draft_not_found");
  EXPECT_EQ(missing.get("error")->get("category")->as_string(), "validation");
  ASSERT_EQ(answer_code(draft("recipeDraft.save", "command", kSave)), "ok");
  EXPECT_EQ(draft("recipeDraft.get", "query", kGet).get("value")->get("revision")->as_unsigned(), 1u);
  const json::Value conflict = draft("recipeDraft.save", "command", kSave);
  EXPECT_EQ(answer_code(conflict), "telvo.recipe_draft.revision_conflict");
  // No params reach the operation as null, which it refuses.
  EXPECT_EQ(answer_code(draft("recipeDraft.get", "query", "")), "telvo.recipe_draft.invalid_params");
}

class RecipeExportRoutesTest : public RecipeDraftRoutesTest {
 protected:
  void SetUp() override {
    RecipeDraftRoutesTest::SetUp();
    const fs::path production = dir / "production";
    facilities.parts.add<JobStoreFolders>(std::make_shared<JobStoreFolders>(
        JobStoreFolders{production / "recipes", production / "plans", production / "evidence",
                        production / "inspections", production / "records"}));
    auto runs = std::make_shared<JobRunContext>();
    runs->project_root = dir / "root";
    facilities.parts.add<JobRunContext>(runs);
    auto service = std::make_shared<ProjectService>();
    service->vcc_settings_candidates = {dir / "vcc" / "settings.json"};
    service->alcom_settings_candidates = {dir / "alcom" / "setting.json"};
    service->clock = clock;
    facilities.parts.add<ProjectService>(service);
    project = (dir / "Avatar").string();
    fs::create_directories(dir / "Avatar" / "ProjectSettings");
    write_file(dir / "Avatar" / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_file(dir / "vcc" / "settings.json", "{\"userProjects\":[\"" + json_escaped(project) + "\"]}");
  }
  json::Value export_draft(const std::string& params_json, const RouteFacilities* with = nullptr) {
    return send(make_recipe_export_family, "recipe.exportProjectDraft", "", params_json, with);
  }
  std::string project;
};

TEST_F(RecipeExportRoutesTest, RefusalsInOrder) {
  RouteFacilities no_pipeline = facilities;
  no_pipeline.parts.add<JobRunContext>(std::make_shared<JobRunContext>());
  EXPECT_EQ(answer_code(export_draft("[]", &no_pipeline)), "telvo.recipe_export.unavailable");
  for (const std::string& params :
       {std::string(), std::string("[]"), std::string(R"({"projectPath":""})"), std::string(R"({"projectPath":3})"),
        std::string(R"({"projectPath":null})"), std::string(R"({"projectPath":["a"]})"), std::string("null"),
        std::string(R"("p")"), R"({"projectPath":")" + json_escaped(project) + R"(","x":1})"}) {
    EXPECT_EQ(answer_code(export_draft(params)), "telvo.recipe_export.invalid_params") << params;
  }
  RouteFacilities no_project = facilities;
  no_project.parts.add<ProjectService>(nullptr);
  EXPECT_EQ(answer_code(export_draft(R"({"projectPath":")" + json_escaped(project) + "\"}", &no_project)),
            "telvo.recipe_export.unavailable");
  for (const std::string& other : {project + "/", dir.path().string() + "/avatar"}) {
    EXPECT_EQ(answer_code(export_draft(R"({"projectPath":")" + json_escaped(other) + "\"}")), "telvo.project.project_not_found")
        << other;
  }
}

TEST_F(RecipeExportRoutesTest, AnswersTheTaggedDocument) {
  const json::Value answer = export_draft(R"({"projectPath":")" + json_escaped(project) + "\"}");
  ASSERT_EQ(answer_code(answer), "ok") << compact(answer);
  const json::Value& value = *answer.get("value");
  EXPECT_EQ(value.get("schemaVersion")->as_string(), "0.1");
  EXPECT_EQ(value.get("operation")->as_string(), "recipe.exportProjectDraft");
  const json::Object& result = value.get("result")->as_object();
  EXPECT_EQ(result.at_index(result.size() - 1).key, "schemaVersion");
  EXPECT_EQ(value.get("result")->get("schemaVersion")->as_string(), "telvo.recipe-export/v0.1");
  EXPECT_EQ(value.get("result")->get("environment")->get("unityVersionConstraint")->as_string(), "2022.3.22f1");
  EXPECT_EQ(value.get("result")->get("origin")->get("projectName")->as_string(), "Avatar");
}

}  // namespace recipe_draft_test
}  // namespace telvo::provider_host::test
