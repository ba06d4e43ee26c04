// The acquisition route tests' fixture: a task store and a library database in a temporary
// folder, a fake clock, the runtime event queue and the download intents, gathered in the route
// facilities (no warehouse unless a test adds one), a helper that sends one request to a family
// built from them, and another program's lock on one of the databases (support/held_database.hpp).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/shared/answer_code.hpp"
#include "provider_host/families/shared/download_intents.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/task_events.hpp"
#include "support/fake_clock.hpp"
#include "support/held_database.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host::test {

inline json::Value parse_json(std::string_view text) {
  auto value = json::parse_json_value_from_slice(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? std::move(value).value() : json::Value();
}

inline std::string compact_json(const json::Value& value) { return json::to_compact_string(value); }

inline std::string error_member(const json::Value& answer, std::string_view member) {
  const json::Value* error = answer.get("error");
  if (error == nullptr || error->get(member) == nullptr) return "<none>";
  return error->get(member)->as_string();
}

using testing::HeldDatabase;

class AcquisitionRouteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<testing::FakeClock>();
    clock->set("2026-01-02T03:04:05.000Z");
    facilities.store = orchestrator::open_task_store(dir / "tasks.db").value();
    facilities.library = bdl_store::open_bdl_store(dir / "library.db").value();
    facilities.clock = clock;
    facilities.runtime_events = std::make_shared<RuntimeEventQueue>();
    facilities.parts.add<DownloadIntentRegistry>(std::make_shared<DownloadIntentRegistry>());
  }

  // A configured warehouse: its services and the acquisition runtime, over the fixture's store.
  void add_warehouse(std::shared_ptr<WarehouseFacilities> warehouse) {
    facilities.parts.add<WarehouseFacilities>(std::move(warehouse));
    facilities.runtimes.acquisition =
        orchestrator::open_task_runtime(facilities.store, clock, std::make_shared<testing::FakeTaskIdGenerator>())
            .value();
  }

  // Sends `method` with `params` (JSON text; none when empty) and the extra payload members
  // (`kind`, `commandId`) given as JSON object text.
  json::Value send(const FamilyFactory& family, const std::string& method, const std::string& params_json,
                   const std::string& extra_json = "{}") {
    json::Value payload = parse_json(extra_json);
    if (!params_json.empty()) payload.as_object().insert("params", parse_json(params_json));
    const RouteRequest request{method, payload, "req-1", "corr-1"};
    return answer_by_family(family, facilities, request);
  }

  // The kinds and states of the queued task events, "kind:state" each, in order; the queue is
  // left empty.
  std::vector<std::string> take_events() {
    std::vector<std::string> out;
    for (const auto& event : facilities.runtime_events->take_all()) {
      out.push_back(std::string(json::enum_name(event.kind)) + ":" + std::string(json::enum_name(event.state)));
    }
    return out;
  }

  testing::TempDir dir;
  std::shared_ptr<testing::FakeClock> clock;
  RouteFacilities facilities;
};

}  // namespace telvo::provider_host::test
