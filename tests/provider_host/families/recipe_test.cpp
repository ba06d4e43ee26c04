// The "recipe." family through its route table over real store folders: the gate, get, save at
// a revision (with the stored revision in a conflict), list by title with its clamps, and
// resolve's params, its refusals and its task receipt on a real task runtime and library
// database (the resolution itself: tests/acquisition/recipe_resolution_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "orchestrator/recipe_store_error.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/stored_task_end.hpp"

namespace telvo::provider_host {
RouteModulePtr make_recipe_family(const RouteFacilities& facilities);
}  // namespace telvo::provider_host

namespace telvo::provider_host::test {
namespace recipe_test {

namespace fs = std::filesystem;

class RecipeFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path production = dir / "production";
    facilities.parts.add<JobStoreFolders>(std::make_shared<JobStoreFolders>(
        JobStoreFolders{production / "recipes", production / "plans", production / "evidence",
                        production / "inspections", production / "records"}));
    auto runs = std::make_shared<JobRunContext>();
    runs->project_root = dir / "project";
    facilities.parts.add<JobRunContext>(runs);
    facilities.clock = std::make_shared<testing::FakeClock>("2026-12-14T10:00:00.000Z");
  }

  json::Value send(const std::string& method, const std::string& params_json, const RouteFacilities* with = nullptr) {
    json::Object payload;
    payload.insert("kind", json::Value("query"));
    if (!params_json.empty()) payload.insert("params", parse(params_json));
    held = json::Value(std::move(payload));
    return answer_by_family(make_recipe_family, with ? *with : facilities, RouteRequest{method, held, "req-1", "corr-1"});
  }
  std::string code(const std::string& method, const std::string& params_json) {
    return answer_code(send(method, params_json));
  }
  json::Value save(const std::string& id, const std::string& title, std::uint64_t base) {
    return send("recipe.save", R"({"baseRevision":)" + std::to_string(base) + R"(,"recipeDocument":{"recipeId":")" + id +
                                   R"(","title":")" + title + "\"}}");
  }

  testing::TempDir dir;
  RouteFacilities facilities;
  json::Value held;
};

TEST_F(RecipeFamilyTest, UnavailableWithoutStoresOrProjectRootAndUnknownNamesWithThem) {
  RouteFacilities none = facilities;
  none.parts.add<JobStoreFolders>(nullptr);
  RouteFacilities no_root = facilities;
  no_root.parts.add<JobRunContext>(std::make_shared<JobRunContext>());
  for (const RouteFacilities* f : {&none, &no_root}) {
    EXPECT_EQ(answer_code(send("recipe.get", R"({"recipeId":"a"})", f)), "telvo.recipe.unavailable");
    EXPECT_EQ(answer_code(send("recipe.other", "", f)), "telvo.recipe.unavailable");
  }
  EXPECT_EQ(code("recipe.other", ""), "telvo.provider.unknown_method");
}

TEST_F(RecipeFamilyTest, GetAndSaveAtTheirRevision) {
  struct Case {
    std::string method, params, code;
  };
  const std::vector<Case> refusals = {
      {"recipe.get", "", "telvo.recipe.invalid_params"},
      {"recipe.get", "[]", "telvo.recipe.invalid_params"},
      {"recipe.get", R"({"recipeId":"a","x":1})", "telvo.recipe.invalid_params"},
      {"recipe.get", R"({"recipeId":""})", "telvo.recipe.invalid_params"},
      {"recipe.get", R"({"recipeId":3})", "telvo.recipe.invalid_params"},
      {"recipe.get", R"({"recipeId":"a"})", "telvo.recipe.not_found"},
      {"recipe.get", R"({"recipeId":"a/b"})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":1.0,"recipeDocument":{"recipeId":"a"}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":-1,"recipeDocument":{"recipeId":"a"}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"recipeDocument":{"recipeId":"a"}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":0,"recipeDocument":[]})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":0,"recipeDocument":{"recipeId":1}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":0,"recipeDocument":{"recipeId":"a"},"x":1})", "telvo.recipe.invalid_params"},
      // An id the store cannot take is the request's fault, not the store's.
      {"recipe.save", R"({"baseRevision":0,"recipeDocument":{"recipeId":""}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":0,"recipeDocument":{"recipeId":"a/b"}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":null,"recipeDocument":{"recipeId":"a"}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":"0","recipeDocument":{"recipeId":"a"}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":18446744073709551616,"recipeDocument":{"recipeId":"a"}})",
       "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":0,"recipeDocument":null})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":0})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":0,"recipeDocument":{"recipeId":null}})", "telvo.recipe.invalid_params"},
      {"recipe.save", R"({"baseRevision":0,"recipeDocument":{}})", "telvo.recipe.invalid_params"},
      {"recipe.save", "null", "telvo.recipe.invalid_params"},
      {"recipe.save", R"([0,{"recipeId":"a"}])", "telvo.recipe.invalid_params"},
      {"recipe.save", "", "telvo.recipe.invalid_params"},
  };
  for (const Case& c : refusals) EXPECT_EQ(code(c.method, c.params), c.code) << c.method << " " << c.params;

  EXPECT_EQ(compact(*save("a", "First", 0).get("value")),
            R"({"recipeId":"a","revision":1,"updatedAt":"2026-12-14T10:00:00.000Z"})");
  const json::Value conflict = save("a", "Again", 0);
  EXPECT_EQ(answer_code(conflict), "telvo.recipe.revision_conflict");
  const json::Object& error = conflict.get("error")->as_object();
  EXPECT_EQ(error.at_index(error.size() - 1).key, "currentRevision");
  EXPECT_EQ(conflict.get("error")->get("currentRevision")->as_unsigned(), 1u);
  EXPECT_EQ(conflict.get("error")->get("category")->as_string(), "conflict");
  // The kind is not checked.
  EXPECT_EQ(compact(*send("recipe.get", R"({"recipeId":"a"})").get("value")),
            R"({"recipeId":"a","revision":1,"updatedAt":"2026-12-14T10:00:00.000Z",)"
            R"("recipeDocument":{"recipeId":"a","title":"First"}})");
}

TEST_F(RecipeFamilyTest, SaveRefusesADocumentLongerThanTheStoreKeeps) {
  const std::string big(orchestrator::kMaxStoredRecipeDocumentBytes, 'a');
  EXPECT_EQ(code("recipe.save", R"({"baseRevision":0,"recipeDocument":{"recipeId":"big","blob":")" + big + R"("}})"),
            "telvo.recipe.invalid_params");
  EXPECT_FALSE(fs::exists(dir / "production" / "recipes" / "big.json"));
  EXPECT_EQ(answer_code(save("big", "Small after all", 0)), "ok");
}

// A document the list cannot read is left out and named on the diagnostic sink; the others are
// listed as usual.
TEST_F(RecipeFamilyTest, ListLeavesOutAnUnreadableDocumentAndReportsIt) {
  std::vector<std::string> lines;
  facilities.diagnostics = [&lines](std::string_view line) { lines.emplace_back(line); };
  ASSERT_EQ(answer_code(save("good", "Winter coat", 0)), "ok");
  std::ofstream(dir / "production" / "recipes" / "broken.json") << "{";
  const json::Value answer = send("recipe.list", "");
  ASSERT_EQ(answer_code(answer), "ok");
  EXPECT_EQ(answer.get("value")->get("total")->as_unsigned(), 1u);
  EXPECT_EQ(answer.get("value")->get("entries")->as_array()[0].get("recipeId")->as_string(), "good");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("TELVO provider: recipe list left out " +
                                   (dir / "production" / "recipes" / "broken.json").string() + ": recipe store io: "))
      << lines[0];
}

TEST_F(RecipeFamilyTest, ListFiltersTitlesAndClampsThePage) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(answer_code(save("r" + std::to_string(i), "Winter coat " + std::to_string(i), 0)), "ok");
  ASSERT_EQ(answer_code(save("other", "Summer", 0)), "ok");
  struct Case {
    std::string params;
    std::uint64_t total;
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      {"", 4, 4},
      {R"({"limit":0})", 4, 1},
      {R"({"limit":"2"})", 4, 4},
      {R"({"text":"NTER C"})", 3, 3},
      {R"({"text":"nter","offset":2})", 3, 1},
      {R"({"text":"nter","offset":9})", 3, 0},
      {R"({"text":"r0"})", 0, 0},  // the id is not searched
  };
  for (const Case& c : cases) {
    const json::Value answer = send("recipe.list", c.params);
    ASSERT_EQ(answer_code(answer), "ok") << c.params;
    EXPECT_EQ(answer.get("value")->get("total")->as_unsigned(), c.total) << c.params;
    EXPECT_EQ(answer.get("value")->get("entries")->as_array().size(), c.entries) << c.params;
  }
  const json::Value first = send("recipe.list", R"({"text":"summer"})");
  EXPECT_EQ(compact(first.get("value")->get("entries")->as_array()[0]),
            R"({"recipeId":"other","revision":1,"title":"Summer","updatedAt":"2026-12-14T10:00:00.000Z"})");
  EXPECT_EQ(code("recipe.list", R"({"page":1})"), "telvo.recipe.invalid_params");
}

class RecipeResolveTest : public RecipeFamilyTest {
 protected:
  void SetUp() override {
    RecipeFamilyTest::SetUp();
    library = bdl_store::open_bdl_store(dir / "library.db").value();
    facilities.library = library;
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    facilities.runtimes.acquisition =
        orchestrator::open_task_runtime(store, std::make_shared<testing::FakeClock>(),
                                        std::make_shared<core::SequentialTaskIdGenerator>())
            .value();
    // The runtime and the warehouse's services: a configured warehouse.
    facilities.parts.add<WarehouseFacilities>(std::make_shared<WarehouseFacilities>());
  }

  orchestrator::StoredTask finished(const json::Value& answer) {
    const std::string id = answer.get("value")->get("taskId")->as_string();
    return telvo::testing::wait_for_stored_task_end(*store, id);
  }

  std::shared_ptr<bdl_store::BdlStore> library;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
};

TEST_F(RecipeResolveTest, RefusalsBeforeATaskIsSubmitted) {
  EXPECT_EQ(code("recipe.resolve", R"({"recipeId":""})"), "telvo.recipe.invalid_params");
  EXPECT_EQ(code("recipe.resolve", R"({"recipeId":"a/b"})"), "telvo.recipe.invalid_params");
  EXPECT_EQ(code("recipe.resolve", ""), "telvo.recipe.invalid_params");
  RouteFacilities no_runtime = facilities;
  no_runtime.runtimes.acquisition = nullptr;
  EXPECT_EQ(answer_code(send("recipe.resolve", R"({"recipeId":"a"})", &no_runtime)), "telvo.recipe.resolve_unavailable");
  // The params are checked before resolving is: a bad id is refused as such even without it.
  for (const char* params : {R"({"recipeId":null})", R"({"recipeId":7})", "[]", "null", "", R"({"other":"a"})"}) {
    EXPECT_EQ(answer_code(send("recipe.resolve", params, &no_runtime)), "telvo.recipe.invalid_params") << params;
  }
  // A missing recipe fails the task.
  const json::Value answer = send("recipe.resolve", R"({"recipeId":"absent","other":1})");
  ASSERT_EQ(answer_code(answer), "ok");
  EXPECT_EQ(answer.get("value")->get("operation")->as_string(), "recipe.resolve");
  EXPECT_EQ(answer.get("value")->get("correlationId")->as_string(), "corr-1");
  const orchestrator::StoredTask task = finished(answer);
  ASSERT_TRUE(task.error.has_value());
  EXPECT_EQ(task.error->code, "telvo.recipe.not_found");
  EXPECT_EQ(task.error->correlation_id, "corr-1");
}

}  // namespace recipe_test
}  // namespace telvo::provider_host::test
