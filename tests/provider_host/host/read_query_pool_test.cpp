#include "provider_host/host/read_query_pool.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_families.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/test_gate.hpp"

namespace telvo::provider_host {
namespace {

using namespace std::chrono_literals;

const RouteTable& pool_routes() {
  static const RouteTable routes = RouteTable::build(route_families(), RouteFacilities{}).value();
  return routes;
}

json::Value query_payload(const std::string& frame_id, std::string method = "kelm.production.list",
                          std::string kind = "query") {
  json::Object payload;
  payload.insert("contractVersion", json::Value("0.1"));
  payload.insert("requestId", json::Value("r-" + frame_id));
  payload.insert("correlationId", json::Value("c-" + frame_id));
  payload.insert("kind", json::Value(kind));
  payload.insert("method", json::Value(method));
  return json::Value(std::move(payload));
}

InboundFrame query(const std::string& frame_id, std::string method = "kelm.production.list",
                   std::string kind = "query") {
  return test::request_frame(query_payload(frame_id, std::move(method), std::move(kind)), pool_routes(), frame_id);
}

// Answers {"ok": requestId} once released; "fail" ids throw, "odd" ids return a protocol error.
class GatedHandler final : public ReadQueryHandler {
 public:
  DispatchOutcome handle_read_query(InboundRequest request) override {
    const std::string& request_id = request.request_id;
    gate_.wait();
    if (request_id.find("fail") != std::string::npos) throw std::runtime_error("query failed");
    if (request_id.find("odd") != std::string::npos) return DispatchOutcome::protocol_error(json::Value());
    return DispatchOutcome::response(json::Value(request_id));
  }
  // The host's refusals of the query (the Kelm production family's).
  ReadRefusals read_refusals(const InboundRequest& request) const override { return routes_.read_refusals(request); }
  void open() { gate_.open(); }

 private:
  RouteReads routes_{std::shared_ptr<const RouteTable>(&pool_routes(), [](const RouteTable*) {})};
  ::telvo::testing::TestGate gate_{"the gated queries' gate"};
};

std::vector<ReadAnswer> collect(ReadQueryPool& pool, std::size_t n) {
  std::vector<ReadAnswer> answers;
  while (answers.size() < n) {
    auto answer = pool.poll_read_results(100ms);
    EXPECT_TRUE(answer.has_value());
    if (!answer.has_value()) break;
    if (*answer) answers.push_back(std::move(**answer));
  }
  return answers;
}

// Whether the host's routes admit the frame to the read workers.
bool is_read_only_kelm_query(const InboundFrame& frame) {
  return frame_admission(pool_routes(), frame).lane == Lane::read_workers;
}

// Hands a query over as the frame loop does: with the refusals asked of the handler first.
template <typename Handler>
std::optional<json::Value> hand_over(ReadQueryPool& pool, InboundFrame frame, const std::shared_ptr<Handler>& handler) {
  ReadRefusals refusals = handler->read_refusals(*frame.request);
  std::optional<ReadAnswer> answer = pool.enqueue_read_query(std::move(frame), handler, std::move(refusals));
  if (!answer) return std::nullopt;
  return std::move(answer->payload);
}

TEST(ReadOnlyQueryTest, OnlyQueriesOfTheTwoMethods) {
  EXPECT_TRUE(is_read_only_kelm_query(query("a")));
  EXPECT_TRUE(is_read_only_kelm_query(query("a", "kelm.production.recipeMaterialPlan")));
  EXPECT_FALSE(is_read_only_kelm_query(query("a", "kelm.production.list", "command")));
  EXPECT_FALSE(is_read_only_kelm_query(query("a", "kelm.production.listAll")));
  json::Value no_kind = query_payload("a");
  no_kind.as_object().remove("kind");
  EXPECT_FALSE(is_read_only_kelm_query(test::request_frame(no_kind, pool_routes())));
  json::Value old_contract = query_payload("a");
  old_contract.as_object().set("contractVersion", json::Value("0.2"));
  EXPECT_FALSE(is_read_only_kelm_query(test::request_frame(old_contract, pool_routes())));
}

TEST(ReadQueryPoolTest, BusyBeyondThirtyFourPendingThenEveryAdmittedQueryIsAnswered) {
  auto handler = std::make_shared<GatedHandler>();
  auto pool = ReadQueryPool::start_read_workers();
  const ::telvo::testing::ScopeExit open_queries([&] { handler->open(); });
  std::size_t admitted = 0;
  std::optional<json::Value> refused;
  for (int i = 0; i < 40 && !refused; ++i) {
    refused = hand_over(*pool, query("q" + std::to_string(i)), handler);
    if (!refused) ++admitted;
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_GE(admitted, kReadQueueCapacity);
  EXPECT_LE(admitted, kMaxPendingReads);
  EXPECT_EQ(json::to_compact_string(*refused->get("error")->get("code")), R"("telvo.kelm_production.busy")");
  EXPECT_EQ(json::to_compact_string(*refused->get("error")->get("params")),
            R"({"detail":"The material read queue is full. Retry after pending reads finish."})");
  handler->open();
  auto answers = collect(*pool, admitted);
  std::set<std::string> ids;
  for (const auto& a : answers) {
    EXPECT_EQ(a.payload.as_string(), "r-" + a.frame_id);
    ids.insert(a.frame_id);
  }
  EXPECT_EQ(ids.size(), admitted);
  EXPECT_FALSE(pool->has_pending());
}

TEST(ReadQueryPoolTest, FailedQueriesAreAnsweredUnavailableAndWorkersGoOn) {
  auto handler = std::make_shared<GatedHandler>();
  handler->open();
  auto pool = ReadQueryPool::start_read_workers();
  ASSERT_FALSE(hand_over(*pool, query("fail1"), handler));
  ASSERT_FALSE(hand_over(*pool, query("odd1"), handler));
  ASSERT_FALSE(hand_over(*pool, query("good"), handler));
  auto answers = collect(*pool, 3);
  for (const auto& a : answers) {
    if (a.frame_id == "good") {
      EXPECT_EQ(a.payload.as_string(), "r-good");
    } else {
      EXPECT_EQ(json::to_compact_string(a.payload),
                R"({"contractVersion":"0.1","requestId":"r-)" + a.frame_id +
                    R"(","ok":false,"error":{"contractVersion":"0.1","code":"telvo.kelm_production.unavailable",)"
                    R"("category":"unavailable","messageKey":"errors.kelmProduction.unavailable","recoverable":true,)"
                    R"("retryable":false,"correlationId":"c-)" + a.frame_id + R"("}})");
    }
  }
}

TEST(ReadQueryPoolTest, DrainAnswersPendingQueriesInOrderAndDropsLateResults) {
  auto handler = std::make_shared<GatedHandler>();
  auto pool = ReadQueryPool::start_read_workers();
  const ::telvo::testing::ScopeExit open_queries([&] { handler->open(); });
  ASSERT_FALSE(hand_over(*pool, query("a"), handler));
  ASSERT_FALSE(hand_over(*pool, query("b"), handler));
  ASSERT_FALSE(hand_over(*pool, query("c"), handler));
  auto drained = pool->drain_read_results();
  ASSERT_EQ(drained.size(), 3u);
  EXPECT_EQ(drained[0].frame_id, "a");
  EXPECT_EQ(drained[2].frame_id, "c");
  EXPECT_EQ(drained[1].payload.get("error")->get("code")->as_string(), "telvo.kelm_production.unavailable");
  handler->open();
  auto late = pool->poll_read_results(200ms);
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->has_value());
}

}  // namespace
}  // namespace telvo::provider_host
