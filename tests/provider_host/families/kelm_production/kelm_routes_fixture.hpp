// The fixture of the Kelm route tests: a task runtime on a real task store, the production
// service over a store in a temporary folder with the scripted Unity adapter, the routes over
// both, and requests written as the front end sends them and answered by the family.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "provider_host/families/kelm_production/kelm_production.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
// The runtime fixture before the fakes: its "testing::" names mean telvo::testing.
#include "orchestrator/task_test_support.hpp"
// (keep this order)
#include "orchestrator/kelm_production_fakes.hpp"

namespace telvo::provider_host::test {

using orchestrator::test::RuntimeFixture;

inline json::Value parse_json_text(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// "code-without-prefix: detail", the category when it is not validation, or "ok".
inline std::string outcome_text(const KelmValueResult& result) {
  if (result.has_value()) return "ok";
  std::string code = result.error().code;
  if (code.starts_with(orchestrator::kKelmProductionCodePrefix)) code.erase(0, orchestrator::kKelmProductionCodePrefix.size());
  const std::string detail = orchestrator::kelm_error_detail(result.error());
  return detail.empty() ? code : code + ": " + detail;
}

class KelmRoutesFixture : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    adapter = std::make_shared<orchestrator::testing::FakeKelmUnityAdapter>();
    adapter->sources = {orchestrator::ProductionSource{"s-avatar", "w1", "Kit", "Kit.unitypackage", {}, {}},
                        orchestrator::ProductionSource{"s-outfit", "w2", "Dress", "Dress.unitypackage", {}, {}}};
    clock->set("2026-03-01T10:00:00.000Z");
    service = std::make_shared<orchestrator::KelmProductionService>(dir / "kelm-production", adapter, clock);
    routes = apply_stored_unity_lane_capacity(service, runtime);
  }

  // A request payload: {"contractVersion","requestId","correlationId","kind","method","params"}.
  static json::Value request(std::string_view method, std::string_view kind, std::string_view params) {
    std::string text = R"({"contractVersion":"0.1","requestId":"r1","correlationId":"c1","kind":")" + std::string(kind) +
                       R"(","method":")" + std::string(method) + "\"";
    if (!params.empty()) text += ",\"params\":" + std::string(params);
    return parse_json_text(text + "}");
  }
  // The family's answer to the request, over these routes (none: without a warehouse).
  json::Value answer(std::string_view method, const json::Value& payload, bool with_routes = true) {
    RouteFacilities facilities;
    if (with_routes) {
      // A configured warehouse, which the routes come with, and its runtime.
      facilities.parts.add<KelmProductionRoutes>(routes);
      facilities.parts.add<WarehouseFacilities>(std::make_shared<WarehouseFacilities>());
      facilities.runtimes.acquisition = runtime;
    }
    return answer_by_family(&make_kelm_production_family, facilities,
                            RouteRequest{std::string(method), payload, text_member_or(payload, "requestId", "invalid"),
                                         text_member_or(payload, "correlationId", "invalid")});
  }
  KelmValueResult call(std::string_view verb, std::string_view kind, std::string_view params) {
    const std::string method = "kelm.production." + std::string(verb);
    return result_of_answer(answer(method, request(method, kind, params)));
  }
  std::string outcome(std::string_view verb, std::string_view kind, std::string_view params) {
    return outcome_text(call(verb, kind, params));
  }

  // A stored line with the given phase and last step state.
  void store_line(const std::string& run_id, const std::string& phase, const std::string& last_step = "succeeded") {
    orchestrator::ProductionRun run;
    run.schema_version = "0.1";
    run.run_id = run_id;
    run.phase = phase;
    run.project_root = orchestrator::production_project_root(*service, run_id);
    run.editor = orchestrator::ProductionEditor{"/editors/2022.3.22f1/Editor/Unity", "2022.3.22f1"};
    run.created_at = "2026-03-01T10:00:00.000Z";
    orchestrator::ProductionStep step;
    step.key = "inspect";
    step.name = "Inspect";
    step.state = last_step;
    run.steps.push_back(step);
    ASSERT_TRUE(orchestrator::save_production_run(*service, run).has_value());
  }

  // A task on the Unity lane for `run_id` whose body waits until `gate` opens.
  std::string hold_lane(const std::string& run_id, std::string method = "kelm.production.assemble") {
    auto g = gate();
    orchestrator::TaskSpec spec;
    spec.body = [g](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      g->wait();
      return std::optional<json::Value>(json::Value());
    };
    auto accepted = admit_lane_operation(*routes, std::move(spec), run_id, method);
    EXPECT_TRUE(accepted.has_value());
    held.push_back(g);
    return accepted ? accepted->task_id : std::string();
  }
  void release_all() {
    for (auto& g : held) g->open();
    held.clear();
  }

  std::shared_ptr<orchestrator::testing::FakeKelmUnityAdapter> adapter;
  std::shared_ptr<orchestrator::KelmProductionService> service;
  std::shared_ptr<KelmProductionRoutes> routes;
  std::vector<std::shared_ptr<orchestrator::test::Gate>> held;
};

}  // namespace telvo::provider_host::test
