// End-to-end: the built kelm-provider, started as the front end starts it, spoken to in frames.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "core/json_write.hpp"
#include "core/json_parse.hpp"
#include "core/time.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_process.hpp"
#include "core/sqlite.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {
namespace provider_e2e_test {

using orchestrator::TaskState;
using orchestrator::TaskUpdate;

std::string text(const json::Value& v) { return json::to_compact_string(v); }

// The value at a path of object keys; null when a step is missing.
json::Value at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* cur = &v;
  for (auto key : keys) {
    cur = cur->get(key);
    if (cur == nullptr) return json::Value();
  }
  return *cur;
}

std::string str(const json::Value& v, std::initializer_list<std::string_view> keys) {
  json::Value found = at(v, keys);
  return found.is_string() ? found.as_string() : "<" + text(found) + ">";
}

class ProviderSession : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return dir.path() / "data" / "tasks.db"; }
  std::unique_ptr<ProviderProcess> start(std::map<std::string, std::string> extra = {},
                                         const std::filesystem::path& working_folder = {}) {
    auto env = provider_environment(dir.path());
    for (auto& [k, v] : extra) env[k] = v;
    return std::make_unique<ProviderProcess>(std::vector<std::string>{"--database", db().string()}, env,
                                             working_folder);
  }
  // A request's response frame, after the event frames written before it.
  json::Value response_to(ProviderProcess& p, std::string_view frame_id, std::vector<json::Value>* events = nullptr) {
    for (int i = 0; i < 100; ++i) {
      json::Value frame = p.read_frame();
      if (frame.is_null()) return frame;
      if (str(frame, {"frameId"}) == frame_id && str(frame, {"kind"}) != "event") return frame;
      if (events != nullptr) events->push_back(frame);
    }
    return json::Value();
  }
  TempDir dir;
};

TEST_F(ProviderSession, HandshakeUnknownMethodAndSafeShutdown) {
  auto p = start();
  ASSERT_TRUE(p->send_line(handshake_frame("h1")));
  json::Value hello = p->read_frame();
  EXPECT_EQ(str(hello, {"frameId"}), "h1");
  EXPECT_EQ(str(hello, {"kind"}), "response");
  EXPECT_EQ(text(at(hello, {"payload", "supportedContractVersions"})), R"(["0.1"])");
  EXPECT_EQ(str(hello, {"payload", "providerBuildId"}).rfind("kelm/0.4.0@", 0), 0u);
  const std::string instance = str(hello, {"payload", "providerInstanceId"});
  EXPECT_EQ(instance.rfind("provider-" + std::to_string(p->pid()) + "-", 0), 0u);
  EXPECT_EQ(text(at(hello, {"payload", "downloadIngest"})), "true");

  ASSERT_TRUE(p->send_line(request_frame("r1", "nothing.known")));
  json::Value unknown = p->read_frame();
  EXPECT_EQ(text(unknown.get("payload") ? *unknown.get("payload") : json::Value()),
            R"({"contractVersion":"0.1","requestId":"req-r1","ok":false,"error":{"contractVersion":"0.1",)"
            R"("code":"telvo.provider.unknown_method","category":"validation","messageKey":"errors.provider.unknownMethod",)"
            R"("recoverable":true,"retryable":false,"correlationId":"corr-r1"}})");

  // A second handshake answers the same instance.
  ASSERT_TRUE(p->send_line(handshake_frame("h2")));
  EXPECT_EQ(str(p->read_frame(), {"payload", "providerInstanceId"}), instance);

  ASSERT_TRUE(p->send_line(shutdown_frame("s1", "prepare_shutdown", R"({"timeoutMs":"soon"})")));
  json::Value stop = p->read_frame();
  EXPECT_EQ(text(*stop.get("payload")), R"({"contractVersion":"0.1","outcome":"safe_to_stop","blockingTasks":[]})");
  EXPECT_FALSE(p->read_line().has_value());
  EXPECT_EQ(p->wait_exit(), 0);
  const std::string& err = p->stderr_text();
  EXPECT_NE(
      err.find("TELVO provider: no usable editor selection (no editor is installed); job execution stays unavailable; "
               "install Unity 2022.3.22f1 in " +
               (dir.path() / "editors").string() + ", or set TELVO_UNITY_EDITOR to the editor program\n"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("TELVO provider: TELVO_PROJECT_ROOT unset; job execution stays unavailable; set it to the folder "
                     "of the Unity project that job runs, inspections, recipes and releases work in\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "bdl" / "bdl.db"));
  EXPECT_TRUE(std::filesystem::exists(db().string() + ".provider.lock"));
}

// The first session README.md gives to paste, line for line.
TEST_F(ProviderSession, TheReadmeSessionIsAnswered) {
  auto p = start();
  ASSERT_TRUE(p->send_line(R"({"frameVersion":"0.1","frameId":"f1","kind":"handshake"})"));
  ASSERT_TRUE(p->send_line(
      R"({"frameVersion":"0.1","frameId":"f2","kind":"request","payload":{"contractVersion":"0.1","requestId":"r1",)"
      R"("correlationId":"c1","kind":"query","method":"no.suchMethod","params":{}}})"));
  ASSERT_TRUE(p->send_line(R"({"frameVersion":"0.1","frameId":"f3","kind":"prepare_shutdown","payload":{"timeoutMs":1000}})"));
  const json::Value hello = p->read_frame();
  EXPECT_EQ(str(hello, {"frameId"}), "f1");
  EXPECT_EQ(text(at(hello, {"payload", "supportedContractVersions"})), R"(["0.1"])");
  const json::Value unknown = p->read_frame();
  EXPECT_EQ(str(unknown, {"frameId"}), "f2");
  EXPECT_EQ(str(unknown, {"payload", "error", "code"}), "telvo.provider.unknown_method");
  EXPECT_EQ(str(unknown, {"payload", "error", "correlationId"}), "c1");
  const json::Value stop = p->read_frame();
  EXPECT_EQ(str(stop, {"frameId"}), "f3");
  EXPECT_EQ(str(stop, {"payload", "outcome"}), "safe_to_stop");
  EXPECT_FALSE(p->read_line().has_value());
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(ProviderSession, BadInputIsAnsweredAndTheLoopGoesOn) {
  auto p = start();
  struct Case {
    std::string line;
    std::string frame_id;
    std::string kind;
    std::string payload;  // compact JSON, or a code to find in the payload
  };
  const Case cases[] = {
      {"{not json", "invalid", "protocol_error", R"({"code":"telvo.provider.invalid_frame"})"},
      {"", "invalid", "protocol_error", R"({"code":"telvo.provider.invalid_frame"})"},
      {R"({"frameVersion":"0.1","frameId":"x","kind":"handshake","extra":1})", "invalid", "protocol_error",
       R"({"code":"telvo.provider.invalid_frame"})"},
      {R"({"frameVersion":"0.1","frameId":5,"kind":"handshake"})", "invalid", "protocol_error",
       R"({"code":"telvo.provider.invalid_frame"})"},
      {"[\"0.1\",\"a\"]", "invalid", "protocol_error", R"({"code":"telvo.provider.invalid_frame"})"},
      {"{\"frameVersion\":\"0.1\",\"frameId\":\"\xC3\x28\",\"kind\":\"handshake\"}", "invalid", "protocol_error",
       R"({"code":"telvo.provider.invalid_frame"})"},
      {R"({"frameVersion":"0.2","frameId":"v2","kind":"handshake"})", "v2", "protocol_error",
       R"({"code":"telvo.provider.unsupported_frame_version"})"},
      {R"({"frameVersion":"0.1","frameId":"","kind":"handshake"})", "", "protocol_error",
       R"({"code":"telvo.provider.unsupported_frame_version"})"},
      {R"(["0.1","k1","dance"])", "k1", "response", R"({"code":"telvo.provider.unknown_frame_kind"})"},
      {R"(["0.1","hs","handshake",{}])", "hs", "protocol_error", R"({"code":"telvo.provider.invalid_handshake"})"},
      {R"(["0.1","c1","continue_shutdown",{"decision":"abort"}])", "c1", "response",
       R"({"code":"telvo.provider.invalid_shutdown_decision"})"},
      {R"(["0.1","c2","continue_shutdown",{"decision":"force","userDecisionId":" \u3000 "}])", "c2", "response",
       R"({"code":"telvo.provider.force_requires_user_decision"})"},
      {R"(["0.1","c3","continue_shutdown",7])", "c3", "response", R"({"code":"telvo.provider.invalid_shutdown_decision"})"},
      {R"(["0.1","q1","request",{"contractVersion":0.1,"requestId":"r","method":"task.list"}])", "q1", "response",
       "telvo.provider.unsupported_contract"},
      {R"(["0.1","q2","request",{"contractVersion":"0.1","method":42}])", "q2", "response", "telvo.provider.unknown_method"},
      {R"(["0.1","q3","request","text"])", "q3", "response", "telvo.provider.unsupported_contract"},
      {R"(["0.1","q4","request",{"contractVersion":"0.1","requestId":"r4","method":"task.get","params":{"taskId":7}}])",
       "q4", "response", "telvo.task.not_found"},
      {R"(["0.1","q5","request",{"contractVersion":"0.1","method":"job.list"}])", "q5", "response",
       "telvo.job.unavailable"},
      {R"(["0.1","q6","request",{"contractVersion":"0.1","method":"task.startDemo","commandId":""}])", "q6", "response",
       "telvo.demo.invalid_command"},
      {R"(["0.1","q7","request",{"contractVersion":"0.1","method":"task.requestCancellation","params":{"taskId":"none"}}])",
       "q7", "response", "telvo.task.not_found"},
  };
  for (const Case& c : cases) ASSERT_TRUE(p->send_line(c.line));
  for (const Case& c : cases) {
    json::Value frame = p->read_frame();
    SCOPED_TRACE(c.line);
    EXPECT_EQ(str(frame, {"frameId"}), c.frame_id);
    EXPECT_EQ(str(frame, {"kind"}), c.kind);
    const std::string payload = text(at(frame, {"payload"}));
    if (c.payload.front() == '{') {
      EXPECT_EQ(payload, c.payload);
    } else {
      EXPECT_NE(payload.find("\"code\":\"" + c.payload + "\""), std::string::npos) << payload;
    }
  }
  ASSERT_TRUE(p->send_line(handshake_frame("still-here")));
  EXPECT_EQ(str(p->read_frame(), {"frameId"}), "still-here");
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);
}

// A frame's own member named twice makes the line invalid; inside the payload and its params a
// member named twice counts once, with its last value.
TEST_F(ProviderSession, AMemberNamedTwice) {
  auto p = start();
  ASSERT_TRUE(p->send_line(R"({"frameVersion":"0.1","frameId":"d1","frameId":"d2","kind":"handshake"})"));
  const std::string page = "<html><body><div class='market-items'><div class='border-b'><a "
                           "href='https://booth.pm/ja/items/101'>Outfit</a></div></div></body></html>";
  ASSERT_TRUE(p->send_line(
      R"({"frameVersion":"0.1","frameId":"twice","kind":"request","payload":{"contractVersion":"0.1",)"
      R"("requestId":"r1","requestId":"r2","correlationId":"c1","method":"task.list","method":"catalog.ingestLibraryPage",)"
      R"("params":{"schemaVersion":"0.1","html":")" + page + R"(","sourceUrl":"https://a.example/1",)"
      R"("fetchedAt":"2026-01-01T00:00:00.000Z","sourceUrl":"https://a.example/2","schemaVersion":"0.2"}}})"));
  const json::Value refused = p->read_frame();
  EXPECT_EQ(text(refused), R"({"frameVersion":"0.1","frameId":"invalid","kind":"protocol_error",)"
                           R"("payload":{"code":"telvo.provider.invalid_frame"}})");
  const json::Value answer = response_to(*p, "twice");
  EXPECT_EQ(str(answer, {"payload", "requestId"}), "r2");
  EXPECT_EQ(str(answer, {"payload", "value", "schemaVersion"}), "0.2") << text(answer);
  EXPECT_EQ(str(answer, {"payload", "value", "sourceUrl"}), "https://a.example/2");
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(ProviderSession, RequestWithoutIdsIsAnsweredWithInvalid) {
  auto p = start();
  ASSERT_TRUE(p->send_line(R"(["0.1","q","request",{"contractVersion":"0.2"}])"));
  json::Value answer = p->read_frame();
  EXPECT_EQ(str(answer, {"payload", "requestId"}), "invalid");
  EXPECT_EQ(str(answer, {"payload", "error", "correlationId"}), "invalid");
  EXPECT_EQ(str(answer, {"payload", "error", "code"}), "telvo.provider.unsupported_contract");
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(ProviderSession, LineOverSixteenMebibytesEndsTheProcess) {
  auto p = start();
  // Exactly the limit with its line end: served (as an invalid frame).
  std::string at_limit(16u * 1024 * 1024 - 1, ' ');
  at_limit.push_back('\n');
  std::thread writer([&] {
    p->send(at_limit);
    p->send(std::string(16u * 1024 * 1024, ' ') + "\n");
    p->send_line(handshake_frame("never"));
  });
  json::Value first = p->read_frame();
  EXPECT_EQ(str(first, {"frameId"}), "invalid");
  EXPECT_EQ(p->wait_exit(), 1);
  writer.join();
  EXPECT_FALSE(p->read_line(std::chrono::milliseconds(100)).has_value());
  EXPECT_EQ(p->stderr_text().substr(p->stderr_text().find("TELVO KELM")),
            "TELVO KELM module failed: Provider frame exceeded 16 MiB\n");
}

TEST_F(ProviderSession, ClosedStandardOutputEndsTheProcessWithItsLine) {
  auto p = start();
  ASSERT_TRUE(p->send_line(handshake_frame("h1")));
  ASSERT_TRUE(p->read_line().has_value());
  p->close_output();
  p->send_line(handshake_frame("h2"));
  EXPECT_EQ(p->wait_exit(), 1);
  EXPECT_NE(p->stderr_text().find("TELVO KELM module failed: Provider I/O failed: " + std::string(broken_pipe_text())),
            std::string::npos)
      << p->stderr_text();
}

TEST_F(ProviderSession, DemonstrationTaskFollowedThroughItsEventsAndCancelled) {
  auto p = start();
  ASSERT_TRUE(p->send_line(request_frame("d1", "task.startDemo", "{}", R"(,"commandId":"demo-cmd-1")")));
  json::Value started = p->read_frame();
  EXPECT_EQ(str(started, {"frameId"}), "d1");
  const std::string task_id = str(started, {"payload", "value", "task", "taskId"});
  EXPECT_EQ(task_id.size(), 17u);
  EXPECT_EQ(task_id.rfind("demo-", 0), 0u);
  EXPECT_EQ(str(started, {"payload", "value", "task", "state"}), "queued");
  EXPECT_EQ(str(started, {"payload", "value", "task", "recoveryDisposition"}), "none");
  EXPECT_EQ(str(started, {"payload", "value", "task", "correlationId"}), "corr-d1");
  json::Value accepted = p->read_frame();
  EXPECT_EQ(str(accepted, {"frameId"}), "sqlite-" + task_id + "-1");
  EXPECT_EQ(str(accepted, {"payload", "kind"}), "task.accepted");
  EXPECT_EQ(str(accepted, {"payload", "eventId"}), "sqlite-" + task_id + "-1");

  // Each line moves it one step; the event comes before the line's own answer.
  std::vector<json::Value> events;
  ASSERT_TRUE(p->send_line(handshake_frame("h1")));
  response_to(*p, "h1", &events);
  ASSERT_TRUE(p->send_line("garbage"));
  response_to(*p, "invalid", &events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(str(events[0], {"payload", "state"}), "preparing");
  EXPECT_EQ(str(events[0], {"payload", "kind"}), "task.stateChanged");
  EXPECT_EQ(str(events[1], {"payload", "state"}), "running");
  EXPECT_EQ(str(events[1], {"frameId"}), "sqlite-" + task_id + "-3");

  // The same command again answers the task as it is now, without an event.
  events.clear();
  ASSERT_TRUE(p->send_line(request_frame("d2", "task.startDemo", "{}", R"(,"commandId":"demo-cmd-1")")));
  json::Value again = response_to(*p, "d2", &events);
  EXPECT_EQ(str(again, {"payload", "value", "task", "state"}), "running");
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(p->send_line(handshake_frame("h2")));
  json::Value quiet = p->read_frame();
  EXPECT_EQ(str(quiet, {"frameId"}), "h2");  // running without a request stays running

  const std::string cancel_params = R"({"taskId":")" + task_id + R"(","observedRevision":3})";
  ASSERT_TRUE(p->send_line(request_frame("c1", "task.requestCancellation", cancel_params, R"(,"commandId":"k1")")));
  json::Value cancel = p->read_frame();
  EXPECT_EQ(text(at(cancel, {"payload", "value"})),
            R"({"taskId":")" + task_id + R"(","revision":4,"state":"running","outcome":"requested"})");
  json::Value requested = p->read_frame();
  EXPECT_EQ(str(requested, {"frameId"}), "sqlite-" + task_id + "-4");
  EXPECT_EQ(str(requested, {"payload", "kind"}), "task.cancellationRequested");
  EXPECT_EQ(text(at(requested, {"payload", "payload"})), R"({"commandId":"k1","observedRevision":3})");

  // The replay answers the first result and nothing else; the line ends the task.
  events.clear();
  ASSERT_TRUE(p->send_line(request_frame("c2", "task.requestCancellation", cancel_params, R"(,"commandId":"k1")")));
  json::Value replay = response_to(*p, "c2", &events);
  EXPECT_EQ(str(replay, {"payload", "value", "outcome"}), "requested");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(str(events[0], {"payload", "kind"}), "task.completed");
  EXPECT_EQ(str(events[0], {"payload", "state"}), "cancelled");

  ASSERT_TRUE(p->send_line(request_frame("c3", "task.requestCancellation", R"({"taskId":"other"})",
                                         R"(,"commandId":"k1")")));
  EXPECT_EQ(str(p->read_frame(), {"payload", "error", "code"}), "telvo.command.id_conflict");

  ASSERT_TRUE(p->send_line(request_frame("g1", "task.get", R"({"taskId":")" + task_id + R"("})")));
  json::Value got = p->read_frame();
  EXPECT_EQ(str(got, {"payload", "value", "state"}), "cancelled");
  EXPECT_EQ(text(at(got, {"payload", "value", "cancellationRequested"})), "true");
  EXPECT_EQ(text(at(got, {"payload", "value", "revision"})), "5");

  ASSERT_TRUE(p->send_line(request_frame("l1", "task.list")));
  json::Value listing = p->read_frame();
  EXPECT_EQ(text(at(listing, {"payload", "value", "revision"})), "5");
  EXPECT_EQ(at(listing, {"payload", "value", "tasks"}).as_array().size(), 1u);
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(ProviderSession, SecondInstanceIsRefusedByTheLock) {
  auto first = start();
  ASSERT_TRUE(first->send_line(handshake_frame("h1")));
  ASSERT_TRUE(first->read_line().has_value());
  auto second = start();
  EXPECT_EQ(second->wait_exit(), 1);
  // Both take the one data folder, whose lock is the first taken.
  EXPECT_NE(second->stderr_text().find("TELVO KELM module failed: another Provider already owns this store; the data "
                                       "folder " + (dir.path() / "data").string() +
                                       " is in use by another provider: stop that provider, or set TELVO_PROVIDER_DATA "
                                       "to another folder\n"),
            std::string::npos)
      << second->stderr_text();
  EXPECT_FALSE(second->read_line(std::chrono::milliseconds(100)).has_value());
  ASSERT_TRUE(first->send_line(handshake_frame("h2")));
  EXPECT_EQ(str(first->read_frame(), {"frameId"}), "h2");
  first->close_input();
  EXPECT_EQ(first->wait_exit(), 0);
  // A lock left behind by a killed process does not keep the next one out.
  auto third = start();
  ASSERT_TRUE(third->send_line(handshake_frame("h3")));
  ASSERT_TRUE(third->read_line().has_value());
  ::telvo::testing::kill_process(third->pid());
  third->wait_exit();
  auto fourth = start();
  ASSERT_TRUE(fourth->send_line(handshake_frame("h4")));
  EXPECT_EQ(str(fourth->read_frame(), {"frameId"}), "h4");
}

TEST_F(ProviderSession, SecondInstanceOnTheSameDataFolderIsRefused) {
  auto first = start();
  ASSERT_TRUE(first->send_line(handshake_frame("h1")));
  ASSERT_TRUE(first->read_line().has_value());
  // A plan the first provider is still writing.
  const auto in_flight = dir.path() / "data" / "production" / "plans" / ".plan-1.tmp";
  std::filesystem::create_directories(in_flight.parent_path());
  std::ofstream(in_flight) << "{\"partial\":";

  auto env = provider_environment(dir.path());
  ProviderProcess second({"--database", (dir.path() / "other" / "tasks.db").string()}, env);
  second.close_input();  // a second provider that started would end here with 0
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.stderr_text(), "TELVO KELM module failed: another Provider already owns this store; the data folder " +
                                      (dir.path() / "data").string() +
                                      " is in use by another provider: stop that provider, or set TELVO_PROVIDER_DATA "
                                      "to another folder\n");
  EXPECT_TRUE(std::filesystem::exists(in_flight));
  ASSERT_TRUE(first->send_line(handshake_frame("h2")));
  EXPECT_EQ(str(first->read_frame(), {"frameId"}), "h2");
  first->close_input();
  EXPECT_EQ(first->wait_exit(), 0);
}

// Writes tasks as an earlier process would have left them.
void seed_tasks(const std::filesystem::path& db) {
  auto store = orchestrator::open_task_store(db).value();
  core::SystemClock clock;
  auto add = [&](std::string id, std::vector<TaskState> path, std::optional<TaskState> final_state = std::nullopt) {
    ASSERT_TRUE(store->insert_task_with_accepted_event({id, "corr-" + id, clock.now_timestamp()}).has_value());
    std::uint64_t revision = 1;
    for (TaskState state : path) {
      ASSERT_TRUE(store->commit_task_update(id, revision++, clock.now_timestamp(),
                                            TaskUpdate(TaskUpdate::StateChanged{json::Value(), state}))
                      .has_value());
    }
    if (final_state) {
      ASSERT_TRUE(store->commit_task_update(id, revision, clock.now_timestamp(),
                                            TaskUpdate(TaskUpdate::Completed{std::nullopt, json::Value(1u), *final_state}))
                      .has_value());
    }
  };
  add("prod-7", {TaskState::preparing, TaskState::running});
  add("prod-", {TaskState::preparing, TaskState::running, TaskState::paused});
  add("demo-1", {});
  add("demo-2", {TaskState::preparing});
  add("demo-3", {TaskState::preparing, TaskState::running});
  add("task-100-0001", {TaskState::preparing, TaskState::running});
  add("prod-done", {TaskState::preparing, TaskState::running}, TaskState::succeeded);
}

TEST_F(ProviderSession, InterruptedProductionAndDemonstrationTasksAreClosedOnTheNextStart) {
  seed_tasks(db());
  auto p = start();
  ASSERT_TRUE(p->send_line(request_frame("l1", "task.list")));
  json::Value listing = p->read_frame();
  std::map<std::string, json::Value> tasks;
  const json::Value listed = at(listing, {"payload", "value", "tasks"});
  for (const auto& t : listed.as_array()) tasks[str(t, {"taskId"})] = t;
  ASSERT_EQ(tasks.size(), 7u);
  EXPECT_EQ(str(tasks["prod-7"], {"state"}), "failed");
  EXPECT_EQ(text(at(tasks["prod-7"], {"error"})),
            R"({"schemaVersion":1,"code":"telvo.task.interrupted","category":"external_failure",)"
            R"("messageKey":"errors.task.interrupted","recoverable":true,"retryable":false,"correlationId":"corr-prod-7"})");
  EXPECT_EQ(str(tasks["prod-7"], {"recoveryDisposition"}), "inspect_required");
  EXPECT_EQ(str(tasks["prod-"], {"state"}), "failed");
  for (const char* id : {"demo-1", "demo-2"}) {
    EXPECT_EQ(str(tasks[id], {"state"}), "cancelled") << id;
    EXPECT_TRUE(at(tasks[id], {"error"}).is_null()) << id;
  }
  EXPECT_EQ(str(tasks["demo-3"], {"state"}), "failed");
  EXPECT_EQ(str(tasks["demo-3"], {"error", "code"}), "telvo.task.interrupted");
  EXPECT_EQ(str(tasks["task-100-0001"], {"state"}), "failed");
  EXPECT_EQ(str(tasks["task-100-0001"], {"error", "code"}), "telvo.task.interrupted");
  EXPECT_EQ(str(tasks["prod-done"], {"state"}), "succeeded");
  EXPECT_EQ(text(at(tasks["prod-done"], {"result"})), "1");
  EXPECT_EQ(str(tasks["prod-done"], {"recoveryDisposition"}), "none");
  // The task an earlier process left running is not this process's work: it does not block.
  ASSERT_TRUE(p->send_line(shutdown_frame("s1", "prepare_shutdown")));
  EXPECT_EQ(str(p->read_frame(), {"payload", "outcome"}), "safe_to_stop");
  EXPECT_EQ(p->wait_exit(), 0);
}

// Tasks of an earlier process stored as their routes leave them (with their command records where
// the routes write one): the work that ran on the earlier process's threads ends at the next
// start by the same rule as production tasks, whatever its kind; a removal and a Kelm lane task,
// which with a warehouse wait for their own recovery, end so too (no warehouse here, where neither
// recovery is built), and the work the front end drives stays as it was.
TEST_F(ProviderSession, ProcessBoundWorkLeftActiveIsClosedOnTheNextStart) {
  struct Seeded {
    std::string task_id;
    std::string kind;  // empty: no command record
    std::string key;   // empty: the task id, as a command record of a plain submission
    std::vector<TaskState> path;
    std::optional<TaskState> final_state;
    std::string expected;  // the state after the start, and the error code when failed
  };
  const std::vector<Seeded> seeded = {
      {"task-101-0001", "inspection.requestRun", "", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      {"task-101-0002", "job.execute", "", {}, {}, "cancelled"},
      {"task-101-0003", "release.openForHandoff", "", {TaskState::preparing}, {}, "cancelled"},
      {"task-101-0004", "release.openForInspection", "", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      {"task-101-0005", "warehouse.generateVpm", "", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      {"task-101-0006", "environment.executeDeployment", "deploy-1", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      {"task-101-0007", "job.execute", "", {TaskState::preparing, TaskState::running}, TaskState::succeeded,
       "succeeded"},
      {"task-101-0008", "library.importFolders", "import-1", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      // Package and project operations, warehouse imports and recipe resolution keep no record.
      {"task-101-0009", "", "", {TaskState::preparing, TaskState::running}, {}, "failed telvo.task.interrupted"},
      {"task-101-0010", "", "", {}, {}, "cancelled"},
      {"task-101-0011", "", "", {TaskState::preparing, TaskState::running, TaskState::waiting_for_input}, {},
       "failed telvo.task.interrupted"},
      // The delivery of a library download batch, killed during its copy.
      {"task-101-0012", "library.adoptBatch", "library-download-b1", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      {"task-101-0013", "library.reconcileSources", "sync:catalog-sync-1", {TaskState::preparing}, {}, "cancelled"},
      {"task-101-0014", "terms.refreshLibrary", "terms-1", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      {"task-101-0015", "library.removeFiles", "removal-1", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      {"task-101-0016", "kelm.production", "", {TaskState::preparing, TaskState::running}, {},
       "failed telvo.task.interrupted"},
      {"catalog-sync-run-1", "", "", {TaskState::preparing, TaskState::running}, {}, "running"},
      {"library-download-batch-1", "", "", {TaskState::preparing, TaskState::running}, {}, "running"},
      {"dl-download-1-a1", "", "", {TaskState::preparing, TaskState::running}, {}, "running"},
  };
  {
    auto store = orchestrator::open_task_store(db()).value();
    core::SystemClock clock;
    for (const Seeded& s : seeded) {
      const orchestrator::NewTaskRow row{s.task_id, "corr-" + s.task_id, clock.now_timestamp()};
      if (s.kind.empty()) {
        ASSERT_TRUE(store->insert_task_with_accepted_event(row).has_value());
      } else {
        const orchestrator::CommandAcceptedV1 receipt{1, s.task_id, 1, TaskState::queued};
        ASSERT_TRUE(store
                        ->accept_idempotent_command(s.kind, s.key.empty() ? s.task_id : s.key, "", row,
                                                    orchestrator::serialize_command_accepted_v1(receipt))
                        .has_value());
      }
      std::uint64_t revision = 1;
      for (TaskState state : s.path) {
        ASSERT_TRUE(store->commit_task_update(s.task_id, revision++, clock.now_timestamp(),
                                              TaskUpdate(TaskUpdate::StateChanged{json::Value(), state}))
                        .has_value());
      }
      if (s.final_state) {
        ASSERT_TRUE(store->commit_task_update(s.task_id, revision, clock.now_timestamp(),
                                              TaskUpdate(TaskUpdate::Completed{std::nullopt, json::Value(1u), *s.final_state}))
                        .has_value());
      }
    }
    // The package operation held its project's lease.
    auto project = orchestrator::ProjectIdentity::parse("sha256:" + std::string(64, 'b')).value();
    ASSERT_TRUE(store->acquire_project_lease(project, "provider-1-1", "task-101-0009", clock.now_timestamp()).has_value());
  }
  auto p = start();
  for (const Seeded& s : seeded) {
    ASSERT_TRUE(p->send_line(request_frame("g-" + s.task_id, "task.get", R"({"taskId":")" + s.task_id + R"("})")));
    const json::Value task = response_to(*p, "g-" + s.task_id);
    std::string shown = str(task, {"payload", "value", "state"});
    if (shown == "failed") shown += " " + str(task, {"payload", "value", "error", "code"});
    EXPECT_EQ(shown, s.expected) << s.task_id << " " << s.kind;
    if (shown.starts_with("failed")) {
      EXPECT_EQ(str(task, {"payload", "value", "error", "correlationId"}), "corr-" + s.task_id);
    }
  }
  // A closed task's cancellation finds it finished.
  ASSERT_TRUE(p->send_line(request_frame("c1", "task.requestCancellation", R"({"taskId":"task-101-0001"})",
                                         R"(,"commandId":"k1")")));
  EXPECT_EQ(str(response_to(*p, "c1"), {"payload", "value", "outcome"}), "already_terminal");
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);

  // A closed task has one journalled completion after what the earlier process wrote; the others
  // are untouched. The lease stays, for the recovery of its project.
  auto store = orchestrator::open_task_store(db()).value();
  for (const Seeded& s : seeded) {
    const bool closed = !s.final_state && (s.expected == "cancelled" || s.expected.starts_with("failed"));
    const std::uint64_t written = 1 + s.path.size() + (s.final_state ? 1 : 0);
    auto events = store->list_task_events_after(s.task_id, 0).value();
    ASSERT_EQ(events.size(), written + (closed ? 1 : 0)) << s.task_id;
    EXPECT_EQ(events.back().revision, events.size()) << s.task_id;
    if (closed) EXPECT_EQ(events.back().kind, orchestrator::TaskEventKind::completed) << s.task_id;
  }
  auto leases = store->list_leased_projects().value();
  ASSERT_EQ(leases.size(), 1u);
  EXPECT_EQ(leases[0].task_id, "task-101-0009");
  EXPECT_TRUE(leases[0].recovery_required);
}

TEST_F(ProviderSession, ShutdownWaitsForBlockingTasksAndCanBeForced) {
  auto p = start();
  ASSERT_TRUE(p->send_line(handshake_frame("h1")));
  const std::string instance = str(p->read_frame(), {"payload", "providerInstanceId"});
  ASSERT_TRUE(p->send_line(request_frame("d1", "task.startDemo", "{}", R"(,"commandId":"blocker")")));
  const std::string task_id = str(p->read_frame(), {"payload", "value", "task", "taskId"});
  // The demonstration task holds a project lease of this instance, as a project mutation would.
  {
    auto store = orchestrator::open_task_store(db()).value();
    auto project = orchestrator::ProjectIdentity::parse("sha256:" + std::string(64, 'a')).value();
    ASSERT_TRUE(store->acquire_project_lease(project, instance, task_id, core::SystemClock().now_timestamp()).has_value());
  }
  std::vector<json::Value> events;
  ASSERT_TRUE(p->send_line(shutdown_frame("s1", "prepare_shutdown", R"({"timeoutMs":200})")));
  json::Value wait = response_to(*p, "s1", &events);
  const std::string blocking_entry = R"({"taskId":")" + task_id + R"(","revision":2,"state":"preparing"})";
  EXPECT_EQ(text(at(wait, {"payload"})),
            R"({"contractVersion":"0.1","outcome":"needs_user_choice","blockingTasks":[)" + blocking_entry + "]}");
  ASSERT_TRUE(p->send_line(shutdown_frame("s2", "continue_shutdown", R"({"decision":"wait","timeoutMs":0})")));
  EXPECT_EQ(str(response_to(*p, "s2", &events), {"payload", "outcome"}), "needs_user_choice");
  ASSERT_TRUE(p->send_line(shutdown_frame("s3", "continue_shutdown",
                                          R"({"decision":"force","userDecisionId":"user-said-so"})")));
  json::Value forced = response_to(*p, "s3", &events);
  EXPECT_EQ(text(at(forced, {"payload"})),
            R"({"contractVersion":"0.1","outcome":"forced","userDecisionId":"user-said-so","interruptedTasks":[)"
            R"({"taskId":")" + task_id + R"(","revision":3,"state":"running"}]})");
  EXPECT_EQ(p->wait_exit(), 0);
  auto store = orchestrator::open_task_store(db()).value();
  auto leases = store->list_leased_projects().value();
  ASSERT_EQ(leases.size(), 1u);
  EXPECT_TRUE(leases[0].recovery_required);

  // The next start closes the interrupted demonstration task.
  auto next = start();
  ASSERT_TRUE(next->send_line(request_frame("g1", "task.get", R"({"taskId":")" + task_id + R"("})")));
  json::Value got = next->read_frame();
  EXPECT_EQ(str(got, {"payload", "value", "state"}), "failed");
  EXPECT_EQ(str(got, {"payload", "value", "error", "code"}), "telvo.task.interrupted");
  ASSERT_TRUE(next->send_line(shutdown_frame("s1", "prepare_shutdown", R"({"timeoutMs":18446744073709551615})")));
  EXPECT_EQ(str(next->read_frame(), {"payload", "outcome"}), "safe_to_stop");
  EXPECT_EQ(next->wait_exit(), 0);
}

// A demonstration task never blocks a stop, but the stop cuts it off all the same: a forced stop
// and the line of an input that ends name it with the rest.
TEST_F(ProviderSession, AStopNamesTheDemonstrationTasksItCutsOff) {
  auto p = start();
  ASSERT_TRUE(p->send_line(request_frame("d1", "task.startDemo", "{}", R"(,"commandId":"forced")")));
  const std::string forced_id = str(p->read_frame(), {"payload", "value", "task", "taskId"});
  ASSERT_TRUE(p->send_line(shutdown_frame("s1", "continue_shutdown",
                                          R"({"decision":"force","userDecisionId":"user-said-so"})")));
  std::vector<json::Value> events;
  const json::Value forced = response_to(*p, "s1", &events);
  const json::Value& interrupted = at(forced, {"payload", "interruptedTasks"});
  ASSERT_TRUE(interrupted.is_array()) << text(forced);
  ASSERT_EQ(interrupted.as_array().size(), 1u) << text(forced);
  EXPECT_EQ(str(interrupted.as_array()[0], {"taskId"}), forced_id);
  EXPECT_EQ(p->wait_exit(), 0);

  auto next = start();
  ASSERT_TRUE(next->send_line(request_frame("d2", "task.startDemo", "{}", R"(,"commandId":"ended")")));
  const std::string ended_id = str(next->read_frame(), {"payload", "value", "task", "taskId"});
  next->close_input();
  EXPECT_EQ(next->wait_exit(), 0);
  EXPECT_NE(next->stderr_text().find("TELVO provider: standard input closed while tasks ran; tasks cut off: " +
                                     ended_id + "; the next start closes them or has them inspected\n"),
            std::string::npos)
      << next->stderr_text();
  // The start closed the first; the next start closes the second.
  auto last = start();
  ASSERT_TRUE(last->send_line(request_frame("g1", "task.get", R"({"taskId":")" + ended_id + R"("})")));
  const std::string closed = str(last->read_frame(), {"payload", "value", "state"});
  EXPECT_TRUE(closed == "cancelled" || closed == "failed") << closed;  // by the state it was cut off in
  last->close_input();
  EXPECT_EQ(last->wait_exit(), 0);
}

TEST_F(ProviderSession, JobExecuteWithoutAProjectRootWritesAndStartsNothing) {
  // Everything a run needs but the project: an explicit editor, a warehouse's runtime and an
  // approved plan of a stored recipe.
  const std::filesystem::path editor = dir.path() / "editors" / "2022.3.22f1" / "Editor" / editor_program_name();
  std::filesystem::create_directories(editor.parent_path());
  std::filesystem::copy_file(fake_unity_executable(), editor);
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  const std::filesystem::path production = dir.path() / "data" / "production";
  const orchestrator::RecipeDocumentStore recipes{production / "recipes", [] { return std::string("t"); }};
  const json::Value recipe =
      json::parse_json_value_text(R"({"title":"r","environment":{"unityVersionConstraint":"2022.3.22f1"}})").value();
  ASSERT_TRUE(orchestrator::save_stored_recipe_document(recipes, "r-1", recipe, 0).has_value());
  json::Value plan = json::parse_json_value_text(
                         R"({"schemaVersion":"0.3","planId":"p-1","title":"t","status":"approved","recipeId":"r-1",)"
                         R"("recipeRevision":1,"jobs":[{"jobId":"j-1","kind":"import"}]})")
                         .value();
  plan.as_object().insert("planHash", json::Value(orchestrator::compute_plan_hash(plan)));
  ASSERT_TRUE(orchestrator::write_plan_document(production / "plans", "p-1", plan).has_value());
  const std::filesystem::path working = dir.path() / "working";
  std::filesystem::create_directories(working);

  const std::string warehouse = (dir.path() / "warehouse").string();
  auto p = start({{"TELVO_UNITY_EDITOR", editor.string()}, {"TELVO_WAREHOUSE_ROOT", warehouse}}, working);
  ASSERT_TRUE(p->send_line(request_frame("j1", "job.execute", R"({"planId":"p-1"})")));
  const json::Value answer = response_to(*p, "j1");
  EXPECT_EQ(str(answer, {"payload", "error", "code"}), "telvo.job.unavailable") << text(answer);
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);
  EXPECT_NE(p->stderr_text().find("TELVO_PROJECT_ROOT unset; job execution stays unavailable"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(working));
  EXPECT_TRUE(orchestrator::open_task_store(db()).value()->list_all_tasks().value().empty());
}

TEST(ProviderCommandLine, OneShotCommandsAndArgumentErrors) {
  TempDir dir;
  auto env = provider_environment(dir.path());
  {
    ProviderProcess p({"--version", "--database", "/x"}, env);
    EXPECT_EQ(p.read_line().value_or(""), "0.4.0");
    EXPECT_EQ(p.wait_exit(), 0);
  }
  {
    ProviderProcess p({"--component-identity", "extra"}, env);
    json::Value identity = p.read_frame();
    EXPECT_EQ(p.wait_exit(), 0);
    std::vector<std::string> keys;
    for (const auto& m : identity.as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "component", "version", "build", "bdlWrite",
                                              "dataRecoveryAbi", "serviceBuildId"}));
    const std::string build = str(identity, {"build"});
    EXPECT_EQ(build.size(), 40u);
    EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(str(identity, {"serviceBuildId"}), "kelm/0.4.0@" + build);
  }
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string usage =
      "TELVO KELM module failed: usage: provider --database <absolute-path>; kelm-provider --help shows every form\n";
  const Case cases[] = {
      {{}, usage},
      {{"--database"}, usage},
      {{"--database", "/a", "/b"}, usage},
      {{"--db", "/a"}, usage},
      {{"--database", "relative/tasks.db"},
       "TELVO KELM module failed: Provider database path must be absolute: \"relative/tasks.db\"; give --database the "
       "absolute path of the task database file (on Windows with its drive letter, C:\\..., or its network share, "
       "\\\\server\\share\\...)\n"},
  };
  for (const Case& c : cases) {
    ProviderProcess p(c.args, env);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.stderr_text(), c.line);
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value());
  }
  auto no_data = env;
  no_data.erase("TELVO_PROVIDER_DATA");
  ProviderProcess p({"--database", (dir.path() / "tasks.db").string()}, no_data);
  EXPECT_EQ(p.wait_exit(), 1);
  EXPECT_TRUE(p.stderr_text().starts_with("TELVO KELM module failed: environment variable not found: TELVO_PROVIDER_DATA "))
      << p.stderr_text();
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bad files given to the executable end it with one failure line and exit code 1, never with an
// abort or a hang, and leave what they name as it was.
TEST(ProviderCommandLine, BadFilesEndTheProcessWithItsFailureLine) {
  namespace fs = std::filesystem;
  TempDir dir;
  auto env = provider_environment(dir.path());
  fs::create_directories(dir / "folder");
  // Wine makes no symbolic link, the one special file there is on Windows: where this system makes
  // no special file the special file cases are left out, and the test ends skipped naming them.
  CasesNotRun not_run;
  const std::vector<SpecialFile> special_kinds = not_run.special_files();
  const bool special = !special_kinds.empty();
  if (special) make_special_file(dir / "pipe.db", special_kinds.front());
  {
    auto foreign = core::Connection::open((dir / "foreign.db").string());
    ASSERT_TRUE(foreign.has_value());
    ASSERT_TRUE(foreign->exec("CREATE TABLE notes(a); INSERT INTO notes VALUES (1);").has_value());
  }
  const std::string foreign_before = file_bytes(dir / "foreign.db");
  const fs::path huge = dir / "huge";
  fs::create_directories(huge / "modules");
  std::ofstream(huge / "modules/kelm.json") << R"({"schemaVersion":"0.1","enabled":true,"dataLayout":"legacy"})";
  set_sparse_size(huge / "modules/kelm.json", std::uint64_t{1} << 41);
  const fs::path piped = dir / "piped";
  fs::create_directories(piped / "modules");
  if (special) make_special_file(piped / "modules/kelm.json", special_kinds.front());
  auto snapshot = [](const fs::path& profile) {
    return std::vector<std::string>{"--data-snapshot", "--profile", profile.string(), "--token",
                                    std::string(64, 'a'), "--binding", std::string(64, 'b')};
  };

  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string fatal = "TELVO KELM module failed: ";
  const std::string not_a_file = " is not a regular file; move it away, or start with another --database\n";
  std::vector<Case> cases = {
      {{"--database", (dir / "folder").string()}, fatal + "Provider I/O failed: " + (dir / "folder").string() + not_a_file},
      {{"--database", (dir / "folder").string() + "/"},
       fatal + "Provider I/O failed: " + (dir / "folder").string() +
           "/ names no file; end the --database path with the task database's file name, such as tasks.db\n"},
      {{"--database", (dir / "foreign.db").string()},
       fatal + "Provider store failed: unsupported SQLite task format of " + (dir / "foreign.db").string() +
           ": another program's SQLite database (user_version 0 with 1 schema objects); left untouched; it is not "
           "this program's task database: move it away, or start with another --database\n"},
      {snapshot(huge), "KELM data recovery failed: invalid_kelm_registration\n"},
  };
  if (special) {
    cases.push_back(
        {{"--database", (dir / "pipe.db").string()}, fatal + "Provider I/O failed: " + (dir / "pipe.db").string() + not_a_file});
    cases.push_back(
        {snapshot(piped),
         "KELM data recovery failed: " + (piped / "modules/kelm.json").string() + " is not a regular file\n"});
  }
  for (const Case& c : cases) {
    ProviderProcess p(c.args, env);
    EXPECT_EQ(p.wait_exit(), 1) << c.args[1];
    const std::string& err = p.stderr_text();
    EXPECT_EQ(err.substr(err.find_last_of('\n', err.size() - 2) + 1), c.line) << err;
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value());
  }
  EXPECT_FALSE(fs::exists(dir / "folder.provider.lock"));
  EXPECT_FALSE(fs::exists(dir / "pipe.db.provider.lock"));
  EXPECT_EQ(file_bytes(dir / "foreign.db"), foreign_before);
  EXPECT_FALSE(fs::exists(dir / "foreign.db-wal"));
  EXPECT_FALSE(fs::exists(dir / "foreign.db-shm"));
  EXPECT_FALSE(fs::exists(huge / "modules/kelm/update-backups" / std::string(64, 'a')));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

}  // namespace provider_e2e_test
}  // namespace telvo::testing
