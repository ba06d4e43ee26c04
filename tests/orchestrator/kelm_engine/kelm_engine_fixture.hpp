// The fixture of the production engine tests: a task runtime on a real task store with the one
// virtual clock, a live task whose handle the flows run under (its body waits until the test
// ends), the production service over a store in a temporary folder and the scripted adapter.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_engine/assembly_flow.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/plan_digests.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
// The runtime fixture before the fakes: its "testing::" names mean telvo::testing.
#include "orchestrator/task_test_support.hpp"
// (keep this order)
#include "orchestrator/kelm_production_fakes.hpp"

namespace telvo::orchestrator::test {

using testing::FakeKelmUnityAdapter;

inline json::Value parse_json(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// "code-without-prefix: detail", or "ok".
template <typename T>
std::string outcome_text(const Result<T, core::AppErrorV1>& result) {
  if (result) return "ok";
  std::string code = result.error().code;
  if (code.starts_with(kKelmProductionCodePrefix)) code.erase(0, kKelmProductionCodePrefix.size());
  const std::string detail = kelm_error_detail(result.error());
  return detail.empty() ? code : code + ": " + detail;
}

inline core::AppErrorV1 kelm_error(std::string_view code, std::string_view detail = "Scripted failure.") {
  return build_kelm_production_error(code, std::string(detail));
}

class KelmEngineFixture : public RuntimeFixture {
 protected:
  static constexpr const char* kRunId = "n3-run1";
  static constexpr const char* kAvatarPrefab = "Assets/s-avatar/main.prefab";
  static constexpr const char* kOutfitPrefab = "Assets/s-outfit/main.prefab";

  void SetUp() override {
    RuntimeFixture::SetUp();
    make_service();
    start_task();
  }
  // A new case inside one test: an empty store, a fresh adapter and service, a new task.
  void reset() {
    std::filesystem::remove_all(dir / "kelm-production");
    make_service();
    start_task();
  }
  void make_service() {
    clock->set("2026-03-01T10:00:00.000Z");
    adapter = std::make_shared<FakeKelmUnityAdapter>();
    adapter->sources = {ProductionSource{"s-avatar", "w1", "Kit", "Kit.unitypackage", {}, {}},
                        ProductionSource{"s-outfit", "w2", "Dress", "Dress.unitypackage", {}, {}},
                        ProductionSource{"s-extra", "w3", "Hat", "Hat.unitypackage", {}, {}}};
    adapter->prefabs = {candidate("s-avatar", kAvatarPrefab, "Kit Avatar", true),
                        candidate("s-outfit", kOutfitPrefab, "Dress", false)};
    service = std::make_unique<KelmProductionService>(dir / "kelm-production", adapter, clock);
  }

  static PrefabCandidate candidate(std::string source, std::string path, std::string name, bool avatar) {
    PrefabCandidate c;
    c.source_id = std::move(source);
    c.path = std::move(path);
    c.name = std::move(name);
    c.is_avatar = avatar;
    c.has_skinned_mesh = true;
    return c;
  }

  // A task whose body waits until the test ends (TearDown opens every gate), however long the
  // flows take; the flows run on the test's thread under it. A body that gave up waiting would end
  // the task, and the runtime answers a cancel of an ended task without recording it.
  void start_task() {
    auto g = gate();
    task_id = submit([g](const TaskHandle&) -> TaskBodyOutcome {
      while (!g->wait()) {
      }
      return std::optional<json::Value>(json::Value());
    });
    ASSERT_TRUE(eventually([&] { return status(task_id).state == TaskState::running; }));
    drain_progress();
  }
  TaskHandle task() { return handle(task_id); }
  void cancel_task() {
    ASSERT_EQ(status(task_id).state, TaskState::running) << "a cancel of an ended task is dropped";
    ASSERT_TRUE(runtime->request_task_cancellation(task_id));
  }

  // The payloads of the progress events published since the last call.
  std::vector<json::Value> drain_progress() {
    std::vector<json::Value> payloads;
    while (auto event = events->next(std::chrono::milliseconds(20))) {
      if (event->kind == TaskEventKind::progressed) payloads.push_back(event->payload);
    }
    return payloads;
  }

  std::vector<SourceChoice> default_choices() const {
    return {SourceChoice{"s-avatar", SourceRole::avatar}, SourceChoice{"s-outfit", SourceRole::outfit}};
  }
  AssemblySelection default_selection() const {
    OutfitSelection outfit;
    outfit.source_id = "s-outfit";
    outfit.prefab_path = kOutfitPrefab;
    outfit.toggle_name = "Dress";
    outfit.active = true;
    return AssemblySelection{kAvatarPrefab, {outfit}};
  }

  ProductionRun stored(const std::string& id = kRunId) {
    auto run = load_production_run(*service, id);
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().code);
    return run ? std::move(*run) : ProductionRun{};
  }
  std::string stored_text(const std::string& id = kRunId) {
    auto bytes = core::read_file(dir / "kelm-production" / "runs" / (id + ".json"), 1 << 24);
    return bytes ? *bytes : std::string();
  }
  std::vector<std::string> step_keys_and_states(const ProductionRun& run) {
    std::vector<std::string> out;
    for (const ProductionStep& s : run.steps) out.push_back(s.key + ":" + s.state);
    return out;
  }

  // A line that is created and prepared ("ready"), with the fake's candidates inspected.
  void prepare_line() {
    ASSERT_EQ(outcome_text(create_production_run(*service, kRunId, default_choices(), "/editors/2022.3.22f1")), "ok");
    ASSERT_EQ(outcome_text(prepare_with_engine()), "ok");
  }
  Result<void, core::AppErrorV1> prepare_with_engine();

  // A prepared line assembled with the default selection; the facts then observe it.
  void assemble_line();
  std::string plan_digest(const AssemblySelection& selection);

  std::shared_ptr<FakeKelmUnityAdapter> adapter;
  std::unique_ptr<KelmProductionService> service;
  std::string task_id;
};

inline Result<void, core::AppErrorV1> KelmEngineFixture::prepare_with_engine() {
  return prepare_production_run(*service, kRunId, task());
}

inline std::string KelmEngineFixture::plan_digest(const AssemblySelection& selection) {
  auto digest = compute_production_plan_digest(stored(), selection, {});
  EXPECT_TRUE(digest.has_value());
  return digest ? *digest : std::string();
}

inline void KelmEngineFixture::assemble_line() {
  prepare_line();
  const AssemblySelection selection = default_selection();
  json::Object facts;
  facts.insert("observedSelection", json::to_value(selection).value());
  facts.insert("avatarGlobalObjectId", json::Value("GlobalObjectId_V1-2-avatar"));
  facts.insert("avatarName", json::Value("Kit Avatar"));
  adapter->facts_by_slot["run_assemble_operation"] = json::Value(std::move(facts));
  ASSERT_EQ(outcome_text(assemble_run(*service, kRunId, selection, plan_digest(selection), false, task())), "ok");
  // Later inspections observe the assembled Avatar.
  adapter->facts = adapter->facts_by_slot["run_assemble_operation"];
}

}  // namespace telvo::orchestrator::test
