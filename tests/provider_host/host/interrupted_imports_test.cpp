// An import left active by an earlier process has no worker in the next one: cancelling it
// through task.requestCancellation closes it as cancelled, while other tasks of the earlier
// process keep their own recovery.
#include <gtest/gtest.h>

#include <string>

#include "bdl_store/bdl_store.hpp"
#include "core/json_write.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

using orchestrator::TaskState;
using orchestrator::TaskUpdate;

constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

class InterruptedImportsTest : public ::testing::Test {
 protected:
  StartedHost start() {
    HostInputs in;
    in.task_database = dir.path() / "data" / "tasks.db";
    in.bdl_store = bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
    in.warehouse = WarehouseSettings{dir.path() / "store" / "warehouse"};
    auto started = start_host(std::move(in));
    if (!started.has_value()) ADD_FAILURE() << started.error().to_string();
    return std::move(started).value();
  }

  // A task row moved to running, as a worker of a killed process left it.
  static void leave_running(orchestrator::SqliteTaskStore& store, const std::string& task_id) {
    std::uint64_t revision = 1;
    for (TaskState state : {TaskState::preparing, TaskState::running}) {
      auto event = store.commit_task_update(task_id, revision++, kAt, TaskUpdate::StateChanged{json::Value(), state});
      ASSERT_TRUE(event.has_value() && event->has_value());
    }
  }

  static json::Value cancel(ProviderHost& host, const std::string& task_id) {
    json::Object params;
    params.insert("taskId", json::Value(task_id));
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r"));
    payload.insert("correlationId", json::Value("c"));
    payload.insert("kind", json::Value("command"));
    payload.insert("method", json::Value("task.requestCancellation"));
    payload.insert("commandId", json::Value("cancel-" + task_id));
    payload.insert("params", json::Value(std::move(params)));
    auto outcome = dispatch_frame(host, test::request_frame(json::Value(std::move(payload)), *host.routes));
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? test::outcome_payload(*outcome) : json::Value();
  }

  testing::TempDir dir;
};

TEST_F(InterruptedImportsTest, CancellingAnImportOfAnEarlierProcessClosesIt) {
  {
    StartedHost earlier = start();
    orchestrator::SqliteTaskStore& store = *earlier.host->store;
    for (const char* kind : {"library.importPaths", "library.importGroups"}) {
      auto accepted = store.accept_idempotent_command(kind, "cmd-1", "{}", {std::string("import-") + kind, "corr", kAt},
                                                      json::Value());
      ASSERT_TRUE(accepted.has_value());
      leave_running(store, std::string("import-") + kind);
    }
    ASSERT_TRUE(store.insert_task_with_accepted_event({"other", "corr", kAt}).has_value());
    leave_running(store, "other");
  }
  StartedHost next = start();
  ProviderHost& host = *next.host;
  for (const char* task_id : {"import-library.importPaths", "import-library.importGroups", "other"}) {
    SCOPED_TRACE(task_id);
    const json::Value answer = cancel(host, task_id);
    ASSERT_NE(answer.get("value"), nullptr) << json::to_compact_string(answer);
    EXPECT_EQ(answer.get("value")->get("outcome")->as_string(), "requested");
    auto stored = host.store->load_task(task_id);
    ASSERT_TRUE(stored.has_value() && *stored);
    EXPECT_TRUE((*stored)->cancel_requested);
    // The import ends; a task without an import's command record keeps its own recovery.
    EXPECT_EQ((*stored)->state, std::string_view(task_id) == "other" ? TaskState::running : TaskState::cancelled);
  }
}

}  // namespace
}  // namespace telvo::provider_host
