// The Kelm production routes in a started host: built beside the warehouse with the store
// "<folder of the warehouse>/kelm-production", served by the dispatcher and the read workers, and
// answered "unavailable" without a warehouse. Their Unity adapter always has a Unity Hub
// detector: the environment detection's, over the environment settings when there are some.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bdl_store/bdl_store.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "kelm/unity_adapter/kelm_adapter.hpp"
#include "platform/path_mapper.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

class KelmHostWiring : public ::testing::Test {
 protected:
  StartedHost start(bool warehouse, std::optional<EnvironmentSettings> environment = std::nullopt) {
    HostInputs in;
    in.task_database = dir.path() / "data" / "tasks.db";
    in.bdl_store = bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
    if (warehouse) in.warehouse = WarehouseSettings{dir.path() / "store" / "warehouse"};
    in.environment = std::move(environment);
    auto started = start_host(in);
    if (!started.has_value()) ADD_FAILURE() << started.error().to_string();
    return std::move(started).value();
  }
  static json::Value payload(std::string_view method, std::string_view kind, std::string_view params) {
    return core::cant_fail(json::parse_json_value_text(R"({"contractVersion":"0.1","requestId":"r","correlationId":"c",)"
                                                       R"("kind":")" + std::string(kind) + R"(","method":")" +
                                                       std::string(method) + R"(","params":)" + std::string(params) + "}"),
                           "test JSON");
  }
  static std::string send(ProviderHost& host, std::string_view method, std::string_view kind, std::string_view params) {
    auto outcome = dispatch_frame(host, test::request_frame(payload(method, kind, params), *host.routes));
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? json::to_compact_string(test::outcome_payload(*outcome)) : std::string();
  }
  testing::TempDir dir;
};

TEST_F(KelmHostWiring, ServesTheRoutesOverTheStoreBesideTheWarehouse) {
  std::filesystem::create_directories(dir.path() / "store" / "kelm-production");
  std::ofstream(dir.path() / "store" / "kelm-production" / "settings.json") << R"({"capacity":2})";
  StartedHost started = start(true);
  ProviderHost& host = *started.host;
  ASSERT_TRUE(host.kelm_routes);
  EXPECT_EQ(host.kelm_routes->service().root(), dir.path() / "store" / "kelm-production");
  EXPECT_EQ(list_lane_entries(*host.kelm_routes)->capacity, 2u);

  EXPECT_EQ(send(host, "kelm.production.setCapacity", "command", R"({"schemaVersion":"0.1","capacity":3})"),
            R"({"contractVersion":"0.1","requestId":"r","ok":true,"value":{"schemaVersion":"0.1","capacity":3}})");
  EXPECT_EQ(send(host, "kelm.production.listRecipes", "query", R"({"schemaVersion":"0.1"})"),
            R"({"contractVersion":"0.1","requestId":"r","ok":true,"value":{"schemaVersion":"0.1","recipes":[]}})");
  // A prepare without sources is refused; nothing is queued.
  const std::string prepared = send(host, "kelm.production.prepare", "command",
                                    R"({"schemaVersion":"0.1","sources":[],"editorPath":"/e"})");
  EXPECT_NE(prepared.find("\"ok\":false"), std::string::npos) << prepared;
  EXPECT_TRUE(list_lane_entries(*host.kelm_routes)->queue.empty());

  // The read workers run the same entry.
  auto reads = host.read_query_handler();
  ASSERT_TRUE(reads);
  const auto query = [&](const std::string& params) {
    return std::move(*test::request_frame(payload("kelm.production.list", "query", params), *host.routes).request);
  };
  const DispatchOutcome listed = reads->handle_read_query(query(R"({"schemaVersion":"0.1"})"));
  // The listing is served by the system's Unity adapter over the (empty) library.
  const std::string listed_text = json::to_compact_string(listed.payload);
  EXPECT_NE(listed_text.find(R"("ok":true,"value":{"schemaVersion":"0.1","sources":[],"editors":[])"),
            std::string::npos)
      << listed_text;
  const DispatchOutcome refused = reads->handle_read_query(query(R"({"schemaVersion":"0.1","x":1})"));
  EXPECT_NE(json::to_compact_string(refused.payload).find("Unknown keys or unsupported production version."),
            std::string::npos);
}

TEST_F(KelmHostWiring, TheAdapterFindsUnityHubWithTheEnvironmentSettings) {
  // A Hub where the user's local application folder keeps it.
  const std::filesystem::path hub = dir.path() / "local" / "Programs" / "Unity Hub" / "Unity Hub.exe";
  std::filesystem::create_directories(hub.parent_path());
  std::ofstream(hub) << "hub";
  EnvironmentSettings environment;
  environment.editors_root = dir.path() / "editors";
  environment.env = platform::fixed_environment({{"LOCALAPPDATA", platform::path_text(dir.path() / "local")}});
  const struct {
    const char* name;
    std::optional<EnvironmentSettings> environment;
    const char* via;  // nullptr: whatever this machine has
  } rows[] = {{"environment settings", environment, "path"}, {"none: the defaults", std::nullopt, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StartedHost started = start(true, row.environment);
    ASSERT_TRUE(started.host->kelm_routes);
    auto* adapter = dynamic_cast<kelm::KelmAdapter*>(started.host->kelm_routes->service().adapter().get());
    ASSERT_NE(adapter, nullptr);
    ASSERT_TRUE(adapter->config().hub_detector);
    const json::Value details = adapter->config().hub_detector();
    ASSERT_TRUE(details.is_object()) << json::to_compact_string(details);
    if (row.via == nullptr) {
      EXPECT_TRUE(details.get("exe") != nullptr || details.get("candidates") != nullptr)
          << json::to_compact_string(details);
      continue;
    }
    const std::string hub_text = json::to_compact_string(json::Value(platform::path_text(hub)));
    EXPECT_EQ(json::to_compact_string(details), R"({"exe":)" + hub_text + R"(,"via":")" + row.via + R"("})");
  }
}

TEST_F(KelmHostWiring, WithoutAWarehouseEveryMethodIsUnavailable) {
  StartedHost started = start(false);
  ProviderHost& host = *started.host;
  EXPECT_FALSE(host.kelm_routes);
  // The read workers still run the task listings; the Kelm queries are answered below.
  EXPECT_TRUE(host.read_query_handler());
  for (const char* method : {"kelm.production.list", "kelm.production.exportShareImage", "kelm.production.upload",
                             "kelm.production.nothing"}) {
    EXPECT_EQ(send(host, method, "query", "{}"),
              R"({"contractVersion":"0.1","requestId":"r","ok":false,"error":{"contractVersion":"0.1",)"
              R"("code":"telvo.kelm_production.unavailable","category":"unavailable",)"
              R"("messageKey":"errors.kelmProduction.unavailable","recoverable":true,"retryable":false,"correlationId":"c"}})")
        << method;
  }
}

}  // namespace
}  // namespace telvo::provider_host
