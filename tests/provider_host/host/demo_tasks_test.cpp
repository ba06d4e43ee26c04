// The host drives the demonstration tasks from what it holds in memory: the cancellation route
// updates it, and start-up tracks the tasks it could not close. The driver's own steps are tested
// beside it (tests/provider_host/families/task).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "core/sqlite.hpp"
#include "provider_host/families/task/task.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

using orchestrator::TaskState;

class DemoTasksTest : public ::testing::Test {
 protected:
  std::filesystem::path database() const { return dir.path() / "data" / "tasks.db"; }
  StartedHost start() { return start_in(dir.path()); }
  static StartedHost start_in(const std::filesystem::path& root) {
    HostInputs in;
    in.task_database = root / "data" / "tasks.db";
    in.bdl_store = bdl_store::open_bdl_store(root / "data" / "bdl" / "bdl.db").value();
    auto started = start_host(in);
    if (!started.has_value()) ADD_FAILURE() << started.error().to_string();
    return std::move(started).value();
  }
  static json::Value call(ProviderHost& host, std::string method, std::string command_id,
                          std::string task_id = "") {
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r"));
    payload.insert("correlationId", json::Value("c"));
    payload.insert("kind", json::Value("command"));
    payload.insert("method", json::Value(std::move(method)));
    payload.insert("commandId", json::Value(std::move(command_id)));
    json::Object params;
    if (!task_id.empty()) params.insert("taskId", json::Value(std::move(task_id)));
    payload.insert("params", json::Value(std::move(params)));
    auto outcome = dispatch_frame(host, test::request_frame(json::Value(std::move(payload)), *host.routes));
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? test::outcome_payload(*outcome) : json::Value();
  }
  // The states of the events one line's advance gives.
  static std::vector<std::string> advance(ProviderHost& host) {
    auto frames = host.advance_demo_tasks();
    EXPECT_TRUE(frames.has_value()) << (frames.has_value() ? "" : frames.error().to_string());
    std::vector<std::string> states;
    if (!frames.has_value()) return states;
    for (const EventFrame& frame : *frames) states.push_back(frame.payload.get("state")->as_string());
    return states;
  }
  static std::string stored_state(ProviderHost& host, const std::string& task_id) {
    auto task = host.store->load_task(task_id);
    return task.has_value() && *task ? std::string(orchestrator::task_state_name((*task)->state)) : "";
  }
  testing::TempDir dir;
};

using States = std::vector<std::string>;

TEST_F(DemoTasksTest, CancellationThroughTheRouteIsSeenAtTheNextLine) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  const std::string id = demo_task_id("demo-1");
  call(host, "task.startDemo", "demo-1");
  EXPECT_EQ(advance(host), States{"preparing"});
  EXPECT_EQ(advance(host), States{"running"});
  EXPECT_EQ(advance(host), States{});
  json::Value answer = call(host, "task.requestCancellation", "cancel-1", id);
  ASSERT_EQ(answer.get("value")->get("outcome")->as_string(), "requested");
  EXPECT_TRUE(host.live_demo_tasks->find(id)->cancel_requested);
  EXPECT_EQ(advance(host), States{"cancelled"});
  EXPECT_EQ(stored_state(host, id), "cancelled");
  EXPECT_EQ(host.live_demo_tasks->find(id), nullptr);
  EXPECT_EQ(advance(host), States{});
}

// Start-up closes the demo tasks an earlier process left active; one it cannot close (its
// revision cannot rise any further) is tracked as stored, so the driver still sees it.
TEST_F(DemoTasksTest, StartUpTracksTheDemoTasksItCouldNotClose) {
  const std::string closed = demo_task_id("left-1");
  const std::string stuck = demo_task_id("left-2");
  {
    StartedHost first = start();
    call(*first.host, "task.startDemo", "left-1");
    call(*first.host, "task.startDemo", "left-2");
    advance(*first.host);
    advance(*first.host);
  }
  {
    auto db = core::Connection::open(database().string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("UPDATE tasks SET revision = 9223372036854775807 WHERE task_id = '" + stuck + "'"));
  }
  StartedHost second = start();
  ProviderHost& host = *second.host;
  EXPECT_EQ(stored_state(host, closed), "failed");
  EXPECT_EQ(host.live_demo_tasks->find(closed), nullptr);
  const LiveDemoTask* live = host.live_demo_tasks->find(stuck);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->state, TaskState::running);
  EXPECT_EQ(live->revision, 9223372036854775807u);
  EXPECT_EQ(live->correlation_id, "c");
  EXPECT_EQ(advance(host), States{});
}

}  // namespace
}  // namespace telvo::provider_host
