#include "provider_host/host/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "core/json_parse.hpp"
#include "core/sqlite.hpp"
#include "core/json_write.hpp"
#include "provider_host/host/census.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_gate.hpp"

namespace telvo::provider_host {
namespace {

using namespace std::chrono_literals;

std::string text(const json::Value& v) { return json::to_compact_string(v); }

class HostTest : public ::testing::Test {
 protected:
  HostInputs inputs(bool all_parts = true) {
    HostInputs in;
    in.task_database = dir.path() / "data" / "tasks.db";
    in.bdl_store = bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
    if (all_parts) {
      in.warehouse = WarehouseSettings{dir.path() / "store" / "warehouse"};
      in.job_execution = configured_jobs();
      in.project_command_sources = ProjectCommandSources{};
      in.environment = EnvironmentSettings{};
    }
    return in;
  }
  // Job execution with an explicit editor and a project root.
  JobExecutionSettings configured_jobs() {
    JobExecutionSettings jobs;
    jobs.bridge_editor = dir.path() / "editors" / "2022.3.22f1" / "Editor" / "Unity";
    jobs.project_root = dir.path() / "project";
    return jobs;
  }
  StartedHost start(bool all_parts = true) {
    auto started = start_host(inputs(all_parts));
    if (!started.has_value()) ADD_FAILURE() << started.error().to_string();
    return std::move(started).value();
  }
  json::Value request(ProviderHost& host, std::string method) {
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r"));
    payload.insert("correlationId", json::Value("c"));
    payload.insert("method", json::Value(std::move(method)));
    auto outcome = dispatch_frame(host, test::request_frame(json::Value(std::move(payload)), *host.routes));
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? test::outcome_payload(*outcome) : json::Value();
  }
  std::string error_code(ProviderHost& host, std::string method) {
    json::Value answer = request(host, std::move(method));
    const json::Value* code = answer.get("error") ? answer.get("error")->get("code") : nullptr;
    return code != nullptr ? code->as_string() : "";
  }
  testing::TempDir dir;
};

TEST_F(HostTest, ServicesFollowTheConfiguredParts) {
  StartedHost full = start();
  // Acquisition, project commands, environment tools and the job store's (with a project root).
  EXPECT_EQ(full.host->runtimes.all().size(), 4u);
  EXPECT_TRUE(full.host->read_query_handler());
  EXPECT_TRUE(full.host->intents);
  EXPECT_FALSE(full.host->material);
  // The lock is held for the life of the started host.
  auto second = start_host(inputs());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, HostError::Kind::AlreadyRunning);
}

TEST_F(HostTest, StartUpSweepsTemporaryFilesOfTheJobStores) {
  HostInputs in = inputs();
  const auto production = dir.path() / "data" / "production";
  in.job_execution->folders = {production / "recipes", production / "plans", production / "evidence",
                               production / "inspections", production / "records"};
  std::filesystem::create_directories(production / "plans");
  std::filesystem::create_directories(production / "records");
  std::ofstream(production / "plans" / ".p-1.tmp") << "half";
  std::ofstream(production / "plans" / "p-1.json") << "{}";
  std::ofstream(production / "records" / ".b-1.tmp") << "half";
  auto started = start_host(in);
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(production / "plans" / ".p-1.tmp"));
  EXPECT_FALSE(std::filesystem::exists(production / "records" / ".b-1.tmp"));
  EXPECT_TRUE(std::filesystem::exists(production / "plans" / "p-1.json"));
  // Nothing is created for the stores that are not there yet.
  EXPECT_FALSE(std::filesystem::exists(production / "evidence"));
}

TEST_F(HostTest, WithoutWarehouseThereIsNoAcquisitionKelmOrReadPool) {
  StartedHost bare = start(false);
  EXPECT_TRUE(bare.host->runtimes.all().empty());
  // The task listings still run on the read workers.
  EXPECT_TRUE(bare.host->read_query_handler());
  EXPECT_NE(text(request(*bare.host, "plan.list")).find("telvo.plan.unavailable"), std::string::npos);
  // Without the production parts their prefix rows answer "unavailable", only for methods that
  // carry the whole prefix; everything unmatched reaches the task routes.
  const std::pair<std::string, std::string_view> answers[] = {
      {"plan.list", "telvo.plan.unavailable"},        {"planlist", "telvo.provider.unknown_method"},
      {"job.list", "telvo.job.unavailable"},          {"jobs.list", "telvo.provider.unknown_method"},
      {"inspection.", "telvo.inspection.unavailable"}, {"record.get", "telvo.record.unavailable"},
      {"task.get", "telvo.task.not_found"},           {"Task.get", "telvo.provider.unknown_method"},
      {"job.execute", "telvo.job.unavailable"},       {"", "telvo.provider.unknown_method"},
  };
  for (const auto& [method, code] : answers) EXPECT_EQ(error_code(*bare.host, method), code) << method;
}

TEST_F(HostTest, StartRemovesWhatAKilledExpansionLeftInTheWarehouse) {
  const std::filesystem::path leftover =
      dir.path() / "store" / "warehouse" / "whi-0000000000000001" / "expanded" / ".telvo-expand-12";
  std::filesystem::create_directories(leftover / "docs");
  std::ofstream(leftover / "docs" / "a.txt") << "half built";
  std::vector<std::string> lines;
  HostInputs in = inputs();
  in.diagnostics = [&lines](std::string_view line) { lines.emplace_back(line); };
  auto started = start_host(std::move(in));
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(std::filesystem::exists(leftover));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("1 leftovers removed"), std::string::npos) << lines[0];
}

// A wait whose census cannot read the task database is answered with a code, and the process
// goes on; a forced stop that cannot read it ends the host with a text that names the file.
TEST_F(HostTest, AStopWhoseCensusCannotReadTheTaskDatabase) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  {
    auto db = core::Connection::open(host.store->path().string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("DROP TABLE project_mutation_leases").has_value());
  }
  const auto shutdown = [&host](std::string kind, std::string payload) {
    return dispatch_frame(host, InboundFrame{"0.1", "s", std::move(kind), json::parse_json_value_from_slice(payload).value()});
  };
  for (const auto& [kind, payload] : {std::pair<std::string, std::string>{"prepare_shutdown", R"({"timeoutMs":50})"},
                                      {"continue_shutdown", R"({"decision":"wait","timeoutMs":50})"}}) {
    SCOPED_TRACE(kind);
    auto waited = shutdown(kind, payload);
    ASSERT_TRUE(waited.has_value()) << waited.error().to_string();
    EXPECT_EQ(waited->kind, DispatchOutcome::Kind::Response);
    EXPECT_EQ(text(waited->payload), R"({"code":"telvo.provider.persistence_failed"})");
  }
  auto forced = shutdown("continue_shutdown", R"({"decision":"force","userDecisionId":"u1"})");
  ASSERT_FALSE(forced.has_value());
  EXPECT_EQ(forced.error().to_string(),
            "Provider store failed: SQLite task store failed: no such table: project_mutation_leases; " +
                host.store->path().string() +
                " could not be read or written at the stop: start the provider again, which opens and checks it; the "
                "next start closes the tasks left active");
}

// A Kelm line task and a file removal that a killed process left active are finished by their
// own recoveries, which come with the warehouse: with one, the removals stay for their inspection
// and the line task ends by its line. A start without one closes them as interrupted, as every
// other task of a killed process: cancelled when queued, failed when under way.
TEST_F(HostTest, LineTasksAndRemovalsLeftActiveAreClosedByAStartWithoutWarehouse) {
  using orchestrator::TaskState;
  constexpr const char* kAt = "2026-01-01T00:00:00.000Z";
  const struct {
    const char* task_id;
    const char* command_kind;
    bool running;
  } left[] = {
      {"task-1700000000000000001-0001", "kelm.production", true},
      {"task-1700000000000000002-0002", "library.removeFiles", true},
      {"task-1700000000000000003-0003", "library.removeFiles", false},
  };
  const auto leave = [&] {
    std::filesystem::remove_all(dir.path() / "data");
    StartedHost earlier = start(false);
    orchestrator::SqliteTaskStore& store = *earlier.host->store;
    for (const auto& l : left) {
      ASSERT_TRUE(store.accept_idempotent_command(l.command_kind, l.task_id, "{}", {l.task_id, "corr", kAt},
                                                  json::Value()));
      if (!l.running) continue;
      std::uint64_t revision = 1;
      for (TaskState state : {TaskState::preparing, TaskState::running}) {
        ASSERT_TRUE(store.commit_task_update(l.task_id, revision++, kAt,
                                             orchestrator::TaskUpdate::StateChanged{json::Value(), state}));
      }
    }
  };
  const auto state_of = [](ProviderHost& host, const char* task_id) {
    auto stored = host.store->load_task(task_id);
    EXPECT_TRUE(stored.has_value() && *stored) << task_id;
    return stored.has_value() && *stored ? std::optional<orchestrator::StoredTask>(**stored) : std::nullopt;
  };

  leave();
  {
    StartedHost with_warehouse = start();
    EXPECT_EQ(state_of(*with_warehouse.host, left[0].task_id)->state, TaskState::cancelled);
    EXPECT_EQ(state_of(*with_warehouse.host, left[1].task_id)->state, TaskState::running);
    EXPECT_EQ(state_of(*with_warehouse.host, left[2].task_id)->state, TaskState::queued);
  }
  leave();
  StartedHost without = start(false);
  for (const auto& l : left) {
    SCOPED_TRACE(l.task_id);
    const auto task = state_of(*without.host, l.task_id);
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->state, l.running ? TaskState::failed : TaskState::cancelled);
    if (l.running) {
      ASSERT_TRUE(task->error.has_value());
      EXPECT_EQ(task->error->code, "telvo.task.interrupted");
    }
  }
}

TEST_F(HostTest, RoutingTableOrderAndUnknownMethods) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  // Methods no family takes answer as an unknown method; job.* other than job.execute is
  // unavailable even with the production job service, and job.execute checks its params.
  for (std::string method : {"Task.get", "release.openforhandoff"}) {
    EXPECT_EQ(error_code(host, method), "telvo.provider.unknown_method") << method;
  }
  // The play and terms families check the payload first (these have no kind).
  EXPECT_EQ(error_code(host, "environment.startPlay"), "telvo.play_session.invalid_params");
  EXPECT_EQ(error_code(host, "terms.list"), "telvo.terms.invalid_params");
  EXPECT_EQ(error_code(host, "job.list"), "telvo.job.unavailable");
  EXPECT_EQ(error_code(host, "job.execute"), "telvo.plan.invalid_params");
}

// A method no family takes is answered as text, without a tree: the same bytes as the "unknown
// method" tree of the ids the decoder read, whatever they hold; a method a family answers and
// another contract are answered with trees.
TEST_F(HostTest, UnroutedRequestsAreAnsweredAsTheTreesText) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  auto frame_of = [&host](const std::string& payload) {
    return decode_inbound_frame(R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":)" + payload + "}",
                                {.resolver = host.routes.get()})
        .value();
  };
  struct Case {
    std::string payload;
    const char* request_id;
    const char* correlation_id;
  };
  const Case unrouted[] = {
      {R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","method":"bench.unknown","params":{}})", "r", "c"},
      {R"({"contractVersion":"0.1","requestId":"q\"\\\n\u0001/é","correlationId":"\u00e9\t","method":"Task.get"})",
       "q\"\\\n\x01/\xC3\xA9", "\xC3\xA9\t"},
      {R"({"contractVersion":"0.1","requestId":7,"method":""})", "invalid", "invalid"},
      {R"({"contractVersion":"0.1","correlationId":null,"method":5,"kind":"query"})", "invalid", "invalid"},
      {R"({"requestId":"a","contractVersion":"0.1","requestId":"b","method":"task.get","method":"no.such"})", "b",
       "invalid"},
      {R"({"contractVersion":"0.1"})", "invalid", "invalid"},
  };
  for (const Case& c : unrouted) {
    InboundFrame frame = frame_of(c.payload);
    ASSERT_TRUE(frame.request) << c.payload;
    EXPECT_EQ(frame.request->request_id, c.request_id) << c.payload;
    EXPECT_EQ(frame.request->correlation_id, c.correlation_id) << c.payload;
    const DispatchOutcome outcome = host.dispatch(std::move(frame)).value();
    EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Response);
    EXPECT_TRUE(outcome.payload.is_null());
    EXPECT_EQ(outcome.payload_text, text(unknown_method_response(c.request_id, c.correlation_id))) << c.payload;
  }
  const std::string routed[] = {
      R"({"contractVersion":"0.1","requestId":"r","method":"task.get","params":{}})",
      R"({"contractVersion":"0.2","requestId":"r","method":"bench.unknown"})",
  };
  for (const std::string& payload : routed) {
    const DispatchOutcome outcome = host.dispatch(frame_of(payload)).value();
    EXPECT_TRUE(outcome.payload_text.empty()) << payload;
    EXPECT_TRUE(outcome.payload.is_object()) << payload;
  }
}

// A request answered by its method name alone (an unknown method, another contract) keeps none of
// its payload once decoded, however large its params (15 MB here); a family that is unavailable
// answers so without reading it.
TEST_F(HostTest, RequestsAnsweredByTheMethodNameKeepNoPayload) {
  StartedHost started = start(false);
  std::string params = R"({"items":[0)";
  for (int i = 1; params.size() < 15'000'000; ++i) params += "," + std::to_string(i);
  params += "]}";
  ASSERT_GE(params.size(), 15'000'000u);
  struct Case {
    std::string method;
    std::string contract;
    bool held;              // the frame keeps the payload's text
    std::string_view code;  // empty: the method reads its params
  };
  const Case cases[] = {
      {"bench.unknown", "0.1", false, "telvo.provider.unknown_method"},
      {"Task.list", "0.1", false, "telvo.provider.unknown_method"},
      {"task.list", "0.2", false, "telvo.provider.unsupported_contract"},
      {"job.list", "0.1", true, "telvo.job.unavailable"},
      {"library.list", "0.1", true, "telvo.library.unavailable"},
      {"task.get", "0.1", true, ""},
  };
  for (const Case& c : cases) {
    const std::string line = R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":{"contractVersion":")" +
                             c.contract + R"(","requestId":"r","correlationId":"c","kind":"query","method":")" +
                             c.method + R"(","params":)" + params + "}}";
    InboundFrame frame = decode_inbound_frame(line, {.resolver = started.host->routes.get()}).value();
    EXPECT_EQ(!frame.request->payload_text.empty(), c.held) << c.method;
    auto outcome = dispatch_frame(*started.host, std::move(frame));
    ASSERT_TRUE(outcome.has_value()) << c.method;
    if (c.code.empty()) continue;
    const json::Value answer = test::outcome_payload(*outcome);
    const json::Value* error = answer.get("error");
    ASSERT_NE(error, nullptr) << c.method;
    EXPECT_EQ(error->get("code")->as_string(), c.code) << c.method;
  }
}

TEST_F(HostTest, JobFamiliesStayUnavailableUntilJobExecutionIsConfigured) {
  // Start-up reports each missing part ("job execution stays unavailable"); without the task
  // runtime of a warehouse "job." answers so. The document families need only the job stores,
  // which the provider data folder gives.
  struct Case {
    const char* what;
    bool editor;
    bool project_root;
  };
  const Case cases[] = {{"neither", false, false}, {"no project root", true, false}, {"no editor", false, true}};
  for (const Case& c : cases) {
    HostInputs in = inputs(false);
    JobExecutionSettings jobs = configured_jobs();
    if (!c.editor) jobs.bridge_editor.clear();
    if (!c.project_root) jobs.project_root.clear();
    in.job_execution = jobs;
    auto started = start_host(in);
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    EXPECT_EQ(error_code(*started->host, "job.execute"), "telvo.job.unavailable") << c.what;
    for (std::string family : {"plan", "record", "inspection"}) {
      EXPECT_EQ(error_code(*started->host, family + ".list"), "") << c.what << " " << family;
    }
  }
}

TEST_F(HostTest, CensusCountsLiveTasksOfEveryRuntimeOnceAndWaitsThemOut) {
  // The gate outlives the host, which waits for the task bodies; they are let go before it does.
  ::telvo::testing::TestGate release{"the blocked task bodies' gate"};
  StartedHost started = start();
  const ::telvo::testing::OpenOnExit let_go(release);
  ProviderHost& host = *started.host;
  auto blocking = [&release](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
    release.wait();
    return std::optional<json::Value>(json::Value(1u));
  };
  auto a = host.runtimes.acquisition->submit_task_plain({std::nullopt, std::nullopt, blocking});
  auto e = host.runtimes.environment_tools->submit_task_plain({std::nullopt, std::nullopt, blocking});
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(e.has_value());
  auto census = collect_running_tasks(host.shutdown);
  ASSERT_TRUE(census.has_value());
  ASSERT_EQ(census->size(), 2u);
  std::set<std::string> ids;
  for (const auto& entry : *census) ids.insert(entry.get("taskId")->as_string());
  EXPECT_EQ(ids, (std::set<std::string>{a->task_id, e->task_id}));

  auto short_wait = wait_for_blocking_tasks(host.shutdown, 30);
  ASSERT_TRUE(short_wait.has_value());
  EXPECT_EQ(short_wait->kind, DispatchOutcome::Kind::Response);
  EXPECT_EQ(short_wait->payload.get("outcome")->as_string(), "needs_user_choice");

  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release.open();
  });
  // The largest time-out a frame can carry neither overflows nor keeps the wait from ending.
  auto long_wait = wait_for_blocking_tasks(host.shutdown, UINT64_MAX);
  releaser.join();
  ASSERT_TRUE(long_wait.has_value());
  EXPECT_EQ(long_wait->kind, DispatchOutcome::Kind::ShutdownCompletion);
  EXPECT_EQ(text(long_wait->payload), R"({"contractVersion":"0.1","outcome":"safe_to_stop","blockingTasks":[]})");
}

TEST_F(HostTest, RuntimeEventsReachTheFrameLoopQueueThroughThePumps) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  auto body = [](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
    return std::optional<json::Value>(json::Value("done"));
  };
  auto accepted = host.runtimes.project_commands->submit_task_plain({std::nullopt, std::nullopt, body});
  ASSERT_TRUE(accepted.has_value());
  std::vector<std::string> kinds;
  for (int i = 0; i < 500 && (kinds.empty() || kinds.back() != "task.completed"); ++i) {
    for (const auto& frame : host.take_queued_events()) {
      EXPECT_EQ(frame.frame_id, "sqlite-" + accepted->task_id + "-" + text(*frame.payload.get("revision")));
      kinds.push_back(frame.payload.get("kind")->as_string());
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "task.accepted");
  EXPECT_EQ(kinds.back(), "task.completed");
}

TEST_F(HostTest, EveryRuntimeEventWakesTheFrameLoopOnceItIsQueued) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  std::mutex mutex;
  std::condition_variable woken;
  std::vector<std::string> kinds;  // what each wake-up found queued
  host.set_event_waker([&] {
    std::lock_guard lock(mutex);
    for (const auto& frame : host.take_queued_events()) kinds.push_back(frame.payload.get("kind")->as_string());
    woken.notify_all();
  });
  // The waker goes before the host does: the runtimes' relays outlive this test.
  const auto unset = std::shared_ptr<void>(nullptr, [&](void*) { host.set_event_waker(nullptr); });
  auto body = [](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
    return std::optional<json::Value>(json::Value("done"));
  };
  auto accepted = host.runtimes.project_commands->submit_task_plain({std::nullopt, std::nullopt, body});
  ASSERT_TRUE(accepted.has_value());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(woken.wait_for(lock, 10s, [&] { return !kinds.empty() && kinds.back() == "task.completed"; }))
      << "waited for the completion event's wake-up";
  EXPECT_EQ(kinds.front(), "task.accepted");
}

TEST(DispatchRulesTest, ShutdownPayloadReading) {
  auto payload = [](std::string member_json) {
    json::Object o;
    if (!member_json.empty()) {
      json::Value v;
      if (member_json == "s") v = json::Value("100");
      else if (member_json == "f") v = json::Value(2.0);
      else if (member_json == "n") v = json::Value(std::int64_t{-5});
      else v = json::Value(static_cast<std::uint64_t>(std::stoull(member_json)));
      o.insert("timeoutMs", std::move(v));
    }
    return json::Value(std::move(o));
  };
  EXPECT_EQ(shutdown_timeout_ms(payload("250")), 250u);
  for (std::string odd : {"", "0", "s", "f", "n"}) EXPECT_EQ(shutdown_timeout_ms(payload(odd)), 1u) << odd;
  EXPECT_EQ(shutdown_timeout_ms(json::Value()), 1u);

  EXPECT_TRUE(has_non_whitespace("a"));
  EXPECT_TRUE(has_non_whitespace("  x "));
  EXPECT_TRUE(has_non_whitespace("\xE2\x80\x8B"));  // zero-width space is not white space
  EXPECT_FALSE(has_non_whitespace(""));
  EXPECT_FALSE(has_non_whitespace(" \t\n\r\x0B\x0C"));
  EXPECT_FALSE(has_non_whitespace("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"));  // NBSP, ideographic space, LS
}

TEST(DispatchRulesTest, PersistenceErrorMapping) {
  using E = orchestrator::TaskStoreError;
  const std::pair<E, std::pair<std::string, std::string>> cases[] = {
      {E(E::RevisionConflict{"t", 1}), {"telvo.task.revision_conflict", "conflict"}},
      {E(E::UnknownTask{"t"}), {"telvo.task.not_found", "validation"}},
      {E(E::IdempotencyConflict{"k", "i"}), {"telvo.command.id_conflict", "conflict"}},
      {E(E::LeaseFenceMismatch{"p", 1}), {"telvo.project.lease_conflict", "internal"}},
      {E(E::LeaseInspectionRequired{"p"}), {"telvo.project.inspect_required", "internal"}},
      {E(E::Database{"disk I/O error"}), {"telvo.provider.persistence_failed", "internal"}},
      {E(E::TerminalTask{"t"}), {"telvo.provider.persistence_failed", "internal"}},
      {E(E::CorruptValue{"f", "v"}), {"telvo.provider.persistence_failed", "internal"}},
  };
  for (const auto& [error, expected] : cases) {
    json::Value answer = map_persistence_error("r", "c", error);
    EXPECT_EQ(answer.get("error")->get("code")->as_string(), expected.first);
    EXPECT_EQ(answer.get("error")->get("category")->as_string(), expected.second);
    EXPECT_EQ(answer.get("error")->get("messageKey")->as_string(), "errors.provider.persistence");
    EXPECT_EQ(answer.get("error")->get("params"), nullptr);
  }
}

std::vector<std::string> names_below(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The store lock follows the file, not its spelling: a second provider reaching the task
// database of a running one through any link or spelling is refused, and leaves no lock file of
// its own behind.
TEST(ProviderLockTest, ASecondProviderIsRefusedThroughEverySpellingOfTheFile) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path database = dir / "data/tasks.db";
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "other");
  std::optional<ProviderLock> first;
  {
    auto lock = acquire_provider_lock(database);
    ASSERT_TRUE(lock.has_value()) << lock.error().to_string();
    first.emplace(std::move(lock).value());
  }
  fs::create_hard_link(database, dir / "other/hard.db");

  struct Case {
    const char* what;
    fs::path path;
  };
  std::vector<Case> cases = {
      {"the same path", database},
      {"a dot component", dir / "data/./tasks.db"},
      {"a parent component", dir / "other/../data/tasks.db"},
      {"a hard link to the file", dir / "other/hard.db"},
  };
  // The spellings through symbolic links, where this system makes them.
  testing::CasesNotRun not_run;
  const bool links = not_run.can_run("the spellings through symbolic links", testing::Plant::link);
  if (links) {
    fs::create_symlink(database, dir / "other/link.db");
    fs::create_symlink(dir / "other/link.db", dir / "other/chain.db");
    fs::create_symlink(dir / "data", dir / "alias");
    cases.push_back({"a symbolic link to the file", dir / "other/link.db"});
    cases.push_back({"a chain of links to the file", dir / "other/chain.db"});
    cases.push_back({"a symbolic link to the folder", dir / "alias/tasks.db"});
  }
  const auto before = names_below(dir.path());
  for (const Case& c : cases) {
    auto second = acquire_provider_lock(c.path);
    ASSERT_FALSE(second.has_value()) << c.what;
    EXPECT_EQ(second.error().kind, HostError::Kind::AlreadyRunning) << c.what << ": " << second.error().to_string();
    EXPECT_EQ(names_below(dir.path()), before) << c.what;
  }

  // Once the first lets go, any spelling may take the store.
  first.reset();
  EXPECT_TRUE(acquire_provider_lock(links ? dir / "other/link.db" : dir / "other/hard.db").has_value());
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

// A path that names a folder, no file at all, or a special file is refused before anything is
// created beside it.
TEST(ProviderLockTest, PathsThatNameNoRegularFileLeaveNothingBehind) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  fs::create_directories(dir / "folder");
  std::vector<fs::path> cases = {
      dir / "folder", dir.path().string() + "/folder/", dir.path().string() + "/new/", "/",
  };
  testing::CasesNotRun not_run;
  for (testing::SpecialFile kind : not_run.special_files()) {
    cases.push_back(dir / ("special-" + testing::special_file_name(kind) + ".db"));
    testing::make_special_file(cases.back(), kind);
  }
  const auto before = names_below(dir.path());
  for (const fs::path& path : cases) {
    auto lock = acquire_provider_lock(path);
    ASSERT_FALSE(lock.has_value()) << path;
    EXPECT_EQ(lock.error().kind, HostError::Kind::Io) << path;
    EXPECT_EQ(names_below(dir.path()), before) << path;
  }
  EXPECT_FALSE(fs::exists("/.provider.lock"));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

}  // namespace
}  // namespace telvo::provider_host
