// The terms family through its route: kind, schema version, key counts, product keys, presets
// and command ids checked before the service; the service's records and its failures answered
// with the failure's own code, key and category.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "acquisition/terms/terms_refresh.hpp"
#include "acquisition/terms/vn3_documents.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/environment_payload.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "support/fake_clock.hpp"

namespace telvo::provider_host {
RouteModulePtr make_terms_family(const RouteFacilities& facilities);

namespace terms_test {

using test::code_of;
using test::environment_payload;

constexpr const char* kInvalid = "telvo.terms.invalid_params";

class TermsRoutesTest : public bdl_store::test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    record(bdl_store::test::observation("7"));  // no links: a refresh makes no request
    auto tasks = orchestrator::open_task_store(dir_ / "tasks.db");
    ASSERT_TRUE(tasks.has_value());
    auto opened = orchestrator::open_task_runtime(*tasks, std::make_shared<telvo::testing::FakeClock>(),
                                                  std::make_shared<telvo::testing::FakeTaskIdGenerator>());
    ASSERT_TRUE(opened.has_value());
    runtime = *opened;
    acquisition::TermsRefreshDeps deps;
    deps.store = store_;
    deps.clock = std::make_shared<telvo::testing::FakeClock>();
    terms = std::make_shared<acquisition::TermsService>(
        acquisition::TermsService{store_, acquisition::new_terms_refresh_runner(runtime, deps)});
  }

  void TearDown() override {
    // Started refreshes end before the store goes.
    for (int i = 0; i < 500; ++i) {
      auto active = runtime->list_active_runtime_tasks();
      if (!active.has_value() || active->empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  json::Value call(const json::Value& payload, bool with_service = true) {
    RouteFacilities facilities;
    if (with_service) {
      // A configured warehouse: its services, the terms among them, and the acquisition runtime.
      facilities.parts.add<acquisition::TermsService>(terms);
      facilities.parts.add<WarehouseFacilities>(std::make_shared<WarehouseFacilities>());
      facilities.runtimes.acquisition = runtime;
    }
    return test::answer_payload(&make_terms_family, facilities, payload);
  }

  static std::string product_ids(int count, int first = 1) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? ",\"booth:" : "\"booth:") + std::to_string(first + i) + "\"";
    return out + "]";
  }

  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<acquisition::TermsService> terms;
};

TEST_F(TermsRoutesTest, RequestChecks) {
  const std::string preset = acquisition::builtin_use_presets().value()->presets.front().id;
  const auto check_use = [&](const std::string& ids) {
    return R"({"schemaVersion":"0.1","presetId":")" + preset + R"(","productIds":)" + ids + "}";
  };
  struct Case {
    std::string method, kind, params;
    std::optional<std::string> command_id;
    std::string code;
  };
  const Case cases[] = {
      {"terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:1"})", {}, "ok"},
      {"terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:12345678901234567890"})", {}, "ok"},
      {"terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:123456789012345678901"})", {}, kInvalid},
      {"terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:01"})", {}, kInvalid},
      {"terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:"})", {}, kInvalid},
      {"terms.getProduct", "query", R"({"schemaVersion":"0.2","productId":"booth:1"})", {}, kInvalid},
      {"terms.getProduct", "command", R"({"schemaVersion":"0.1","productId":"booth:1"})", {}, kInvalid},
      // A query may carry a command id of any form.
      {"terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:1"})", "not checked", "ok"},
      {"terms.checkUse", "query", check_use(product_ids(500)), {}, "ok"},
      {"terms.checkUse", "query", check_use(product_ids(501)), {}, kInvalid},
      {"terms.checkUse", "query", check_use("[]"), {}, kInvalid},
      {"terms.checkUse", "query", check_use(R"(["booth:1","booth:1"])"), {}, kInvalid},
      {"terms.checkUse", "query", R"({"schemaVersion":"0.1","presetId":"no-such-preset","productIds":["booth:1"]})", {},
       kInvalid},
      {"terms.refreshLibrary", "command", R"({"schemaVersion":"0.1"})", "lib-1", "ok"},
      {"terms.refreshLibrary", "command", R"({"schemaVersion":"0.1","productId":"booth:7"})", "lib-2", kInvalid},
      {"terms.refreshProduct", "command", R"({"schemaVersion":"0.1","productId":"booth:7"})", std::string(256, 'a'),
       "ok"},
      {"terms.refreshProduct", "command", R"({"schemaVersion":"0.1","productId":"booth:7"})", {}, kInvalid},
      {"terms.refreshProduct", "command", R"({"schemaVersion":"0.1","productId":"booth:7"})", "", kInvalid},
      {"terms.refreshProduct", "command", R"({"schemaVersion":"0.1","productId":"booth:7"})", std::string(257, 'a'),
       kInvalid},
      {"terms.refreshProduct", "command", R"({"schemaVersion":"0.1","productId":"booth:7"})", "a b", kInvalid},
      {"terms.refreshProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:7"})", "q-1", kInvalid},
      {"terms.somethingElse", "query", R"({"schemaVersion":"0.1"})", {}, kInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(call(environment_payload(c.method, c.kind, c.params, c.command_id))), c.code)
        << c.method << " " << c.params.substr(0, 80) << " " << c.command_id.value_or("-").substr(0, 10);
  }
}

// Params of odd forms and types get exactly the family's one invalid-params answer, with the
// service or without it (the params are checked before the service is looked at).
TEST_F(TermsRoutesTest, OddParamsGetTheOneRefusal) {
  const std::string preset = acquisition::builtin_use_presets().value()->presets.front().id;
  struct Case {
    std::string method, kind, params;
  };
  const std::string use = "terms.checkUse";
  const std::string get = "terms.getProduct";
  const std::string library = "terms.refreshLibrary";
  const std::string product = "terms.refreshProduct";
  const Case cases[] = {
      {get, "query", "absent"},
      {get, "query", "null"},
      {get, "query", "[]"},
      {get, "query", R"(["0.1","booth:1"])"},
      {get, "query", R"({"schemaVersion":null,"productId":"booth:1"})"},
      {get, "query", R"({"schemaVersion":"0.1","productId":null})"},
      {get, "query", R"({"schemaVersion":"0.1","productId":1})"},
      {get, "query", R"({"schemaVersion":"0.1","productId":["booth:1"]})"},
      {get, "query", R"({"schemaVersion":"0.1"})"},
      {get, "query", R"({"productId":"booth:1"})"},
      {get, "query", R"({"schemaVersion":"0.1","productId":"booth:1","x":null})"},
      {get, "", R"({"schemaVersion":"0.1","productId":"booth:1"})"},
      {use, "query", R"({"schemaVersion":"0.1","presetId":")" + preset + R"(","productIds":null})"},
      {use, "query", R"({"schemaVersion":"0.1","presetId":")" + preset + R"(","productIds":"booth:1"})"},
      {use, "query", R"({"schemaVersion":"0.1","presetId":")" + preset + R"(","productIds":[1]})"},
      {use, "query", R"({"schemaVersion":"0.1","presetId":")" + preset + R"(","productIds":{"a":"booth:1"}})"},
      {use, "query", R"({"schemaVersion":"0.1","presetId":")" + preset + R"("})"},
      {use, "query", R"({"schemaVersion":"0.1","presetId":null,"productIds":["booth:1"]})"},
      {use, "query", R"({"schemaVersion":"0.1","productIds":["booth:1"],"x":1})"},
      {use, "command", R"({"schemaVersion":"0.1","presetId":")" + preset + R"(","productIds":["booth:1"]})"},
      {library, "command", "{}"},
      {library, "command", "null"},
      {library, "command", R"({"schemaVersion":"0.1","x":null})"},
      {library, "command", R"({"schemaVersion":0.1})"},
      {product, "command", R"({"schemaVersion":"0.1","productId":"7"})"},
      {product, "command", R"({"schemaVersion":"0.1","productId":"booth:7","productId2":"booth:8"})"},
  };
  for (const bool with_service : {true, false}) {
    const std::string refusal =
        json::to_compact_string(call(environment_payload(get, "query", R"({"schemaVersion":"0.2"})"), with_service));
    EXPECT_NE(refusal.find(kInvalid), std::string::npos) << refusal;
    for (const Case& c : cases) {
      const std::optional<std::string> command_id =
          c.kind == "command" ? std::optional<std::string>("cmd-1") : std::nullopt;
      EXPECT_EQ(
          json::to_compact_string(call(environment_payload(c.method, c.kind, c.params, command_id), with_service)),
          refusal)
          << c.method << " " << c.kind << " " << c.params.substr(0, 80) << " service " << with_service;
    }
  }
}

TEST_F(TermsRoutesTest, ExtraPayloadKeysAreNotThisFamilysToCheck) {
  json::Value payload =
      environment_payload("terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:1"})");
  payload.as_object().insert("unrelated", json::Value(true));
  const json::Value answer = call(payload);
  ASSERT_EQ(code_of(answer), "ok");
  EXPECT_EQ(answer.get("value")->get("productId")->as_string(), "booth:1");
}

TEST_F(TermsRoutesTest, ServiceAbsentOrFailing) {
  const json::Value get = environment_payload("terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:1"})");
  const json::Value absent = call(get, false);
  EXPECT_EQ(code_of(absent), "telvo.terms.unavailable");
  EXPECT_EQ(absent.get("error")->get("category")->as_string(), "unavailable");
  EXPECT_EQ(absent.get("error")->get("messageKey")->as_string(), "errors.terms.failed");
  // Invalid stays invalid without the service.
  EXPECT_EQ(code_of(call(environment_payload("terms.getProduct", "query", R"({"schemaVersion":"0.1"})"), false)),
            kInvalid);

  // The service's own failure: its code, key and category.
  const json::Value missing = call(environment_payload(
      "terms.refreshProduct", "command", R"({"schemaVersion":"0.1","productId":"booth:99"})", "cmd-missing"));
  EXPECT_EQ(code_of(missing), "telvo.terms.product_not_found");
  EXPECT_EQ(missing.get("error")->get("category")->as_string(), "validation");
  EXPECT_EQ(missing.get("error")->get("params"), nullptr);
}

TEST_F(TermsRoutesTest, RefreshReceiptRepeatsForTheSameCommand) {
  const json::Value refresh = environment_payload("terms.refreshProduct", "command",
                                                  R"({"schemaVersion":"0.1","productId":"booth:7"})", "cmd-same");
  const json::Value first = call(refresh);
  ASSERT_EQ(code_of(first), "ok");
  EXPECT_EQ(first.get("value")->get("schemaVersion")->as_string(), "0.1");
  const json::Value again = call(refresh);
  ASSERT_EQ(code_of(again), "ok");
  EXPECT_EQ(again.get("value")->get("taskId")->as_string(), first.get("value")->get("taskId")->as_string());
}

}  // namespace terms_test
}  // namespace telvo::provider_host
