// Resolving a stored job recipe against a real library database into a published draft plan:
// the artifact chosen for each asset, the missing-asset evidence, the jobs and the skipped
// relations, the failure of an absent recipe, and the resolve task that carries the result.
#include "acquisition/job_recipes/recipe_resolution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/documents/production_evidence.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/stored_task_end.hpp"

namespace telvo::acquisition::recipe_resolution_test {

namespace fs = std::filesystem;

std::string compact(const json::Value& value) {
  std::string out;
  json::write_json_value(value, out);
  return out;
}

class RecipeResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path production = dir / "production";
    auto clock = std::make_shared<testing::FakeClock>("2026-12-14T10:00:00.000Z");
    services.library = bdl_store::open_bdl_store(dir / "library.db").value();
    services.recipes = {production / "recipes", [clock] { return clock->now_timestamp(); }};
    services.plans = {production / "plans", {}};
    services.evidence = {production / "evidence", {}};
    services.clock = clock;
  }

  void save_recipe(const std::string& id, std::string_view document) {
    ASSERT_TRUE(orchestrator::save_stored_recipe_document(services.recipes, id,
                                                          json::parse_json_value_text(document).value(), 0)
                    .has_value());
  }

  // A warehouse item holding one original copy; its id.
  std::string item_with_original(char digit) {
    bdl_store::BdlStore& library = *services.library;
    const std::string sha = "sha256:" + std::string(64, digit);
    const std::string item =
        bdl_store::insert_warehouse_item(library, "Item", "imported_material", "2026-01-01T00:00:00.000Z")
            ->warehouse_item_id;
    EXPECT_TRUE(
        bdl_store::ensure_local_artifact(
            library, bdl_store::LocalArtifactSighting{sha, 10, "file.zip", std::nullopt, "2026-01-01T00:00:00.000Z"})
            .has_value());
    EXPECT_TRUE(bdl_store::insert_artifact_copy(library, item, sha, "a.unitypackage", "/w/" + item + "/a.unitypackage",
                                                bdl_store::CopyRole::Original, "2026-01-02T00:00:00.000Z")
                    .has_value());
    return item;
  }

  testing::TempDir dir;
  RecipeResolveServices services;
};

TEST_F(RecipeResolution, PublishesADraftPlanWithJobsEvidenceAndSkippedRelations) {
  const std::string found = item_with_original('a');
  save_recipe("r-1", R"({"recipeId":"r-1",
    "assets":[{"id":"body","sourceRef":{"warehouseItemId":")" +
                         found + R"("}},
              {"id":"hat","sourceRef":{"warehouseItemId":"whi-none","role":"generated_vpm"}},
              {"id":"shop","sourceRef":{"provider":"booth","productId":7}},
              {"id":"bare"}],
    "instances":[{"id":"i-body","assetId":"body","entrypoint":{"selectorId":"sel"}},{"id":"i-hat","assetId":"hat"},
                 {"id":"i-bare","assetId":"bare"}],
    "relations":[{"id":"j1","kind":"attach_to_bone","assetInstanceId":"i-body","bone":"Head","extra":1},
                 {"id":"j2","kind":"exclude_object","assetInstanceId":"i-hat"},
                 {"id":"j3","kind":"set_object_active","assetInstanceId":"i-bare"},
                 {"id":"j4","kind":"set_object_active","assetInstanceId":"i-body","selector":"S","active":false}],
    "target":{"avatarInstanceId":"i-hat"}})");
  auto resolved = resolve_recipe_to_draft_plan(services, "r-1", "corr-1");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().code;
  const json::Value& result = *resolved;
  EXPECT_EQ(result.get("planStatus")->as_string(), "draft");
  EXPECT_EQ(result.get("missingCount")->as_unsigned(), 2u);
  EXPECT_EQ(compact(*result.get("skippedJobIds")), R"(["j2","j3"])");

  auto plan = orchestrator::read_approved_plan_document(services.plans, result.get("planId")->as_string());
  ASSERT_TRUE(plan.has_value() && plan->has_value());
  const json::Value& p = **plan;
  EXPECT_EQ(p.get("status")->as_string(), "draft");
  EXPECT_EQ(p.get("recipeId")->as_string(), "r-1");
  EXPECT_EQ(p.get("recipeRevision")->as_unsigned(), 1u);
  EXPECT_EQ(p.get("planHash")->as_string(), orchestrator::compute_plan_hash(p));
  const json::Array& jobs = p.get("jobs")->as_array();
  ASSERT_EQ(jobs.size(), 2u);
  const std::string body_source = R"({"sourceKind":"original","artifactSha256":"sha256:)" + std::string(64, 'a') +
                                  R"(","warehouseItemId":")" + found + R"(","fallbackUsed":false})";
  EXPECT_EQ(compact(*jobs[0].get("inputs")),
            R"({"assetId":"body","resolvedSource":)" + body_source + R"(,"bone":"Head","selectorId":"sel"})");
  EXPECT_EQ(compact(*jobs[1].get("inputs")),
            R"({"assetId":"body","resolvedSource":)" + body_source + R"(,"selector":"S","active":false})");
  // The target's source is kept even when missing.
  const json::Value& target = *p.get("target");
  EXPECT_EQ(target.get("avatarInstanceId")->as_string(), "i-hat");
  EXPECT_EQ(target.get("resolvedSource")->get("sourceKind")->as_string(), "generated_vpm");
  EXPECT_TRUE(target.get("resolvedSource")->get("missing")->as_bool());

  auto ids = orchestrator::find_evidence_ids_for_local_resolution(services.evidence,
                                                                  result.get("localResolutionId")->as_string());
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->size(), 2u);
  std::vector<std::string> refs;
  for (const std::string& id : *ids) {
    refs.push_back(orchestrator::load_production_evidence(services.evidence, id).value()->subject.ref);
  }
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(refs, (std::vector<std::string>{"provider:booth:unknown", "warehouse:whi-none"}));
}

TEST_F(RecipeResolution, AnAbsentRecipeIsNotFoundAndPublishesNothing) {
  auto resolved = resolve_recipe_to_draft_plan(services, "absent", "corr-1");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().code, "telvo.recipe.not_found");
  EXPECT_EQ(resolved.error().correlation_id, "corr-1");
  EXPECT_FALSE(fs::exists(services.plans.directory));
}

// The task's result is the resolution's, under the given correlation id; a recipe without assets
// and relations gives a plan with no jobs and nothing missing or skipped.
TEST_F(RecipeResolution, TheResolveTaskEndsWithTheResolution) {
  save_recipe("empty", R"({"recipeId":"empty"})");
  auto store = orchestrator::open_task_store(dir / "tasks.db").value();
  auto runtime = orchestrator::open_task_runtime(store, std::make_shared<testing::FakeClock>(),
                                                 std::make_shared<core::SequentialTaskIdGenerator>())
                     .value();
  auto accepted = submit_recipe_resolve_task(*runtime, services, "empty", "corr-7");
  ASSERT_TRUE(accepted.has_value());
  const orchestrator::StoredTask task = telvo::testing::wait_for_stored_task_end(*store, accepted->task_id);
  ASSERT_TRUE(orchestrator::is_terminal_state(task.state));
  EXPECT_EQ(task.correlation_id, "corr-7");
  ASSERT_TRUE(task.result.has_value()) << (task.error ? task.error->code : "");
  EXPECT_EQ(task.result->get("missingCount")->as_unsigned(), 0u);
  EXPECT_EQ(compact(*task.result->get("evidenceIds")), "[]");
  EXPECT_EQ(compact(*task.result->get("skippedJobIds")), "[]");
  auto plan = orchestrator::read_approved_plan_document(services.plans, task.result->get("planId")->as_string());
  ASSERT_TRUE(plan.has_value() && plan->has_value());
  EXPECT_EQ(compact(*(*plan)->get("jobs")), "[]");
}

}  // namespace telvo::acquisition::recipe_resolution_test
