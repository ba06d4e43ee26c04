// The task family through the route table, from a decoded line as the program answers it: each
// answer is the success envelope of its value, followed by the task event it journalled (a new
// demonstration task, a cancellation recorded) and by none when it only reads or replays; a task
// it does not know and a task store failure are their error responses.
#include "provider_host/families/task/task.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/task/live_demo_tasks.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

class TaskRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = orchestrator::open_task_store(dir.path() / "tasks.db");
    ASSERT_TRUE(opened.has_value());
    RouteFacilities facilities;
    facilities.store = std::move(opened).value();
    facilities.clock = std::make_shared<testing::FakeClock>();
    facilities.parts.add<LiveDemoTasks>(demos);
    auto built = RouteTable::build({RouteFamily{"task", &make_task_family}}, facilities);
    ASSERT_TRUE(built.has_value()) << built.error();
    table = std::make_unique<RouteTable>(std::move(built).value());
  }
  DispatchOutcome send(const std::string& method, const std::string& command_id, const std::string& params) {
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r"));
    payload.insert("correlationId", json::Value("c"));
    payload.insert("kind", json::Value("command"));
    payload.insert("method", json::Value(method));
    if (!command_id.empty()) payload.insert("commandId", json::Value(command_id));
    payload.insert("params", json::parse_json_value_text(params).value());
    InboundFrame frame = test::request_frame(json::Value(std::move(payload)), *table);
    return table->answer(std::move(*frame.request));
  }
  static std::string text(const DispatchOutcome& outcome) {
    return json::to_compact_string(test::outcome_payload(outcome));
  }

  testing::TempDir dir;
  std::shared_ptr<LiveDemoTasks> demos = std::make_shared<LiveDemoTasks>();
  std::unique_ptr<RouteTable> table;
};

TEST_F(TaskRoutesTest, AnswersAreTheSuccessEnvelopeAndTheEventTheyJournalled) {
  using Kind = DispatchOutcome::Kind;
  const std::string id = demo_task_id("start-1");
  const std::string task_params = R"({"taskId":")" + id + R"("})";
  struct Step {
    const char* name;
    const char* method;
    const char* command_id;
    std::string params;
    Kind kind;
    std::string event_id;  // of the event frame, when there is one
    std::string event_kind;
    const char* value_member;  // a member of the answer's value
    std::string value_text;    // its compact text
  };
  const Step steps[] = {
      {"a new demonstration task", "task.startDemo", "start-1", "{}", Kind::ResponseAndEvent, "sqlite-" + id + "-1",
       "task.accepted", "state", R"("queued")"},
      {"the same one again", "task.startDemo", "start-1", "{}", Kind::Response, "", "", "state", R"("queued")"},
      {"its snapshot", "task.get", "", task_params, Kind::Response, "", "", "state", R"("queued")"},
      {"its cancellation", "task.requestCancellation", "cancel-1", task_params, Kind::ResponseAndEvent,
       "sqlite-" + id + "-2", "task.cancellationRequested", "outcome", R"("requested")"},
      {"the cancellation replayed", "task.requestCancellation", "cancel-1", task_params, Kind::Response, "", "",
       "outcome", R"("requested")"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const DispatchOutcome outcome = send(step.method, step.command_id, step.params);
    EXPECT_EQ(outcome.kind, step.kind);
    const std::string answer = text(outcome);
    EXPECT_TRUE(answer.starts_with(R"({"contractVersion":"0.1","requestId":"r","ok":true,"value":{)")) << answer;
    const json::Value payload = test::outcome_payload(outcome);
    const json::Value* value = payload.get("value");
    ASSERT_NE(value, nullptr);
    if (value->get("task") != nullptr) {
      EXPECT_EQ(value->get("task")->get("taskId")->as_string(), id);
      value = value->get("task");
    }
    ASSERT_NE(value->get(step.value_member), nullptr) << answer;
    EXPECT_EQ(json::to_compact_string(*value->get(step.value_member)), step.value_text);
    EXPECT_EQ(outcome.event_frame_id, step.event_id);
    if (step.kind == Kind::ResponseAndEvent) {
      EXPECT_EQ(outcome.event_payload.get("kind")->as_string(), step.event_kind);
      EXPECT_EQ(outcome.event_payload.get("taskId")->as_string(), id);
    }
  }
  // The live set saw the start and the cancellation.
  const LiveDemoTask* live = demos->find(id);
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->cancel_requested);
  EXPECT_EQ(live->revision, 2u);
}

// A task the store does not hold, and a store that cannot read (its task table gone behind it).
TEST_F(TaskRoutesTest, AnUnknownTaskAndAStoreFailureAreTheirErrorResponses) {
  EXPECT_EQ(text(send("task.get", "", R"({"taskId":"task-none"})")),
            R"({"contractVersion":"0.1","requestId":"r","ok":false,"error":{"contractVersion":"0.1",)"
            R"("code":"telvo.task.not_found","category":"validation","messageKey":"errors.task.notFound",)"
            R"("recoverable":true,"retryable":false,"correlationId":"c"}})");
  auto db = core::Connection::open((dir.path() / "tasks.db").string());
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("ALTER TABLE tasks RENAME TO tasks_gone").has_value());
  // A read answers the store's failure; a start whose write of its task failed answers the
  // journal's, and every later start the journal's refusal.
  const std::pair<const char*, std::string> cases[] = {
      {"task.get", R"("code":"telvo.provider.persistence_failed","category":"internal",)"
                   R"("messageKey":"errors.provider.persistence",)"},
      {"task.startDemo", R"("code":"telvo.task.journal_write_failed","category":"internal",)"
                         R"("messageKey":"errors.task.journalWriteFailed",)"},
      {"task.startDemo", R"("code":"telvo.task.journal_recovery_required","category":"unavailable",)"
                         R"("messageKey":"errors.task.journalRecoveryRequired",)"},
  };
  for (const auto& [method, error] : cases) {
    SCOPED_TRACE(method + error);
    const DispatchOutcome outcome = send(method, "start-2", R"({"taskId":"task-none"})");
    EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Response);
    EXPECT_EQ(text(outcome),
              R"({"contractVersion":"0.1","requestId":"r","ok":false,"error":{"contractVersion":"0.1",)" + error +
                  R"("recoverable":true,"retryable":false,"correlationId":"c"}})");
  }
}

// task.get reads its params from the payload's text alone: the payload's last `params`, whatever
// comes before or after it, a name written with an escape, and params that are no object (read as
// {}, so as the empty task id) answer as the payload's tree reads.
TEST_F(TaskRoutesTest, TaskGetReadsTheParamsOfThePayloadsText) {
  const std::string id = demo_task_id("start-3");
  ASSERT_EQ(send("task.startDemo", "start-3", "{}").kind, DispatchOutcome::Kind::ResponseAndEvent);
  const std::string head = R"("contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"query",)"
                           R"("method":"task.get")";
  const std::string found = R"({"taskId":")" + id + R"("})";
  const struct {
    const char* name;
    std::string payload;
    bool finds;
  } cases[] = {
      {"plain", "{" + head + R"(,"params":)" + found + "}", true},
      {"params first, spaces around", R"({ "params" : )" + found + " ,\n" + head + " }", true},
      {"the last of two", "{" + head + R"(,"params":{"taskId":"task-none"},"params":)" + found + "}", true},
      {"an object after them", "{" + head + R"(,"params":)" + found + R"(,"x":{"params":[1,{"a":"}"}]}})", true},
      {"a text with quotes and brackets before them",
       "{" + head + R"(,"note":"a \"}\" [ {","n":-1.5e3,"t":true,"z":null,"params":)" + found + "}", true},
      {"texts ending in escaped backslashes and quotes before them",
       "{" + head + R"(,"note":"c:\\","q":"\\\"}\\","params":)" + found + "}", true},
      {"their name written with an escape", "{" + head + R"(,"par\u0061ms":)" + found + "}", true},
      {"a later one that is no object", "{" + head + R"(,"params":)" + found + R"(,"params":[1]})", false},
      {"a text", "{" + head + R"(,"params":"x"})", false},
      {"none", "{" + head + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame =
        decode_inbound_frame(R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":)" + c.payload + "}",
                             {.resolver = table.get()});
    ASSERT_TRUE(frame.has_value()) << frame.error().reason;
    const std::string answer = text(table->answer(std::move(*frame->request)));
    if (c.finds) {
      EXPECT_NE(answer.find(R"("taskId":")" + id + '"'), std::string::npos) << answer;
    } else {
      EXPECT_NE(answer.find(R"("code":"telvo.task.not_found")"), std::string::npos) << answer;
    }
  }
}

}  // namespace
}  // namespace telvo::provider_host
