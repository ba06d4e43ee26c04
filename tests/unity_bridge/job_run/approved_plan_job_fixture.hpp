// The approved-plan job run's fixture, shared by the run's tests and the "job." route's: job store
// folders in a temporary folder, a stored recipe that asks for the confirmed editor's version, an
// approved plan of two jobs written on demand, and a scripted editor that answers every bridge
// command with one result.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json_write.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "support/fake_clock.hpp"
#include "support/record_reading.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/job_run/approved_plan_job_run.hpp"
#include "unity_bridge/scripted_bridge.hpp"

namespace telvo::unity_bridge::testing {

inline constexpr const char* kApprovedPlan = R"({"schemaVersion":"0.3","planId":"p-1","title":"t","status":"approved",
  "recipeId":"r-1","recipeRevision":1,"environmentId":"env-1",
  "fingerprint":{"expectedProjectFingerprint":"sha256:fp"},
  "jobs":[{"jobId":"j-1","kind":"import","inputs":{"resolvedSource":{"sourceKind":"original","artifactSha256":null}}},
          {"jobId":"j-2","kind":"import"}],
  "target":{"resolvedSource":{"sourceKind":"warehouse"}},"localResolutionId":"lr-1"})";

class ApprovedPlanJobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    production = dir / "production";
    clock = std::make_shared<telvo::testing::FakeClock>("2026-12-14T10:00:00.000Z");
    editor = std::make_shared<ScriptedBridge>();
    inputs.editor_selection.kind = JobEditorSelection::Kind::confirmed;
    inputs.editor_selection.editor_path = dir / "editors" / "2022.3.22f1" / "Editor" / "Unity";
    inputs.project_root = dir / "project";
    inputs.plan_id = "p-1";
    inputs.correlation_id = "corr-1";
    inputs.recipes = {production / "recipes", {}};
    inputs.plans = {production / "plans", {}};
    inputs.records = {production / "records", {}};
    inputs.evidence = {production / "evidence", {}};
    inputs.bridge_runner = editor;
    inputs.clock = clock;
    std::filesystem::create_directories(inputs.project_root);
    save_recipe(R"({"title":"r","environment":{"unityVersionConstraint":"2022.3.22f1"}})", 1);
    UnityResult executed;
    executed.data = telvo::test::parse(R"({"steps":[{"status":"executed"},{"status":"executed"}]})");
    executed.snapshot_id = "snap-1";
    editor->answer = executed;
  }

  // Stores the recipe at `revision` (saved that many times).
  void save_recipe(const std::string& recipe, std::uint64_t revision) {
    const orchestrator::RecipeDocumentStore store{production / "recipes", [] { return std::string("t"); }};
    for (std::uint64_t r = 0; r < revision; ++r) {
      ASSERT_TRUE(orchestrator::save_stored_recipe_document(store, "r-1", telvo::test::parse(recipe), r).has_value());
    }
  }

  // Writes the plan with `change` applied to its members; the hash is the plan's own unless the
  // change sets "planHash".
  void write_plan(const std::string& change = "{}", bool rehash = true) {
    json::Value plan = telvo::test::parse(kApprovedPlan);
    const json::Value changes = telvo::test::parse(change);
    for (const auto& entry : changes.as_object()) {
      if (entry.value.is_null()) {
        (void)plan.as_object().remove(entry.key);
      } else {
        plan.as_object().insert(entry.key, entry.value);
      }
    }
    if (rehash && changes.get("planHash") == nullptr) {
      plan.as_object().insert("planHash", json::Value(orchestrator::compute_plan_hash(plan)));
    }
    ASSERT_TRUE(orchestrator::write_plan_document(production / "plans", "p-1", plan).has_value());
  }

  // The error's code and its params, compact.
  static std::string error_of(const Result<json::Value, core::AppErrorV1>& run) {
    if (run.has_value()) return "ok " + json::to_compact_string(*run);
    std::string out = run.error().code;
    if (run.error().params) {
      for (const auto& [key, value] : *run.error().params) {
        const json::Value written = value.is_text()     ? json::Value(value.as_text())
                                    : value.is_number() ? json::Value(value.as_number())
                                                        : json::Value(value.as_bool());
        out += " " + key + "=" + json::to_compact_string(written);
      }
    }
    return out;
  }

  json::Value stored_record(const json::Value& result) {
    auto record = orchestrator::read_build_record_document(inputs.records, result.get("buildId")->as_string());
    EXPECT_TRUE(record.has_value() && record->has_value());
    return record.has_value() && record->has_value() ? **record : json::Value();
  }

  telvo::testing::TempDir dir;
  std::filesystem::path production;
  std::shared_ptr<telvo::testing::FakeClock> clock;
  std::shared_ptr<ScriptedBridge> editor;  // answers every command with `answer`
  JobRunInputs inputs;
};

}  // namespace telvo::unity_bridge::testing
