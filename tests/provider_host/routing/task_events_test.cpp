#include "provider_host/routing/task_events.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

using orchestrator::TaskEvent;
using orchestrator::TaskEventKind;
using orchestrator::TaskState;

TaskEvent event(std::string task_id, std::uint64_t revision, TaskEventKind kind, TaskState state,
                std::string payload = "null") {
  TaskEvent e;
  e.task_id = std::move(task_id);
  e.occurred_at = "2026-03-07T09:05:03.042Z";
  e.correlation_id = "corr-1";
  e.payload = json::parse_json_value_text(payload).value();
  e.revision = revision;
  e.kind = kind;
  e.state = state;
  return e;
}

TEST(TaskEventFrameTest, FrameIdAndPayload) {
  auto frame = task_event_frame(event("task-17-0001", 3, TaskEventKind::state_changed, TaskState::running, "{}"));
  EXPECT_EQ(frame.frame_id, "sqlite-task-17-0001-3");
  EXPECT_EQ(json::to_compact_string(frame.payload),
            R"({"contractVersion":"0.1","eventId":"sqlite-task-17-0001-3","taskId":"task-17-0001",)"
            R"("revision":3,"occurredAt":"2026-03-07T09:05:03.042Z","correlationId":"corr-1",)"
            R"("kind":"task.stateChanged","state":"running","payload":{}})");
}

TEST(AcquisitionFollowUpTest, ReconcileOnlyAfterSucceededImportsOrStoredFiles) {
  struct Case {
    TaskEventKind kind;
    TaskState state;
    std::string payload;
    bool due;
  };
  const Case cases[] = {
      {TaskEventKind::completed, TaskState::succeeded, R"({"foldersImported":0})", true},
      {TaskEventKind::completed, TaskState::succeeded_with_warnings, R"({"foldersImported":2.5})", true},
      {TaskEventKind::completed, TaskState::failed, R"({"foldersImported":0})", false},
      {TaskEventKind::state_changed, TaskState::succeeded, R"({"foldersImported":0})", false},
      {TaskEventKind::completed, TaskState::succeeded, R"({"foldersImported":"3"})", false},
      {TaskEventKind::completed, TaskState::succeeded, R"({"files":[{"phase":"staged"},{"phase":"stored"}]})", true},
      {TaskEventKind::completed, TaskState::succeeded, R"({"files":[]})", false},
      {TaskEventKind::completed, TaskState::succeeded, R"({"files":[{"phase":"staged"}]})", false},
      {TaskEventKind::completed, TaskState::succeeded, "null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acquisition_reconcile_due(event("t", 2, c.kind, c.state, c.payload)), c.due) << c.payload;
  }
}

class RecordingFollowUps final : public AcquisitionFollowUps {
 public:
  void run_library_download_batch(const std::string& correlation_id, RuntimeEventQueue& queue) override {
    std::lock_guard lock(mutex);
    // The event that triggered the step is already queued for the front end.
    queued_before_step.push_back(queue.take_all().size());
    batches.push_back(correlation_id);
  }
  void handle_library_reconcile_sources(const std::string& source_key) override {
    std::lock_guard lock(mutex);
    reconciles.push_back(source_key);
  }
  std::mutex mutex;
  std::vector<std::size_t> queued_before_step;
  std::vector<std::string> batches;
  std::vector<std::string> reconciles;
};

// A runtime over a task database of the test's own, its events relayed into a queue.
class RelayTaskEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    runtime = orchestrator::open_task_runtime(store, std::make_shared<testing::FakeClock>(),
                                              std::make_shared<core::SequentialTaskIdGenerator>())
                  .value();
  }

  testing::TempDir dir;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<RuntimeEventQueue> queue = std::make_shared<RuntimeEventQueue>();
};

// No thread stands between a task's change and the queue: the event is queued, and the loop's
// waker called, before the publication returns.
TEST_F(RelayTaskEventsTest, EachEventIsQueuedAndWakesTheLoopOnThePublishingThread) {
  ASSERT_TRUE(relay_task_events(*runtime, queue, std::nullopt, core::DiagnosticSink()).has_value());
  const std::thread::id publisher = std::this_thread::get_id();
  std::vector<std::thread::id> woken_on;
  queue->set_waker([&] { woken_on.push_back(std::this_thread::get_id()); });
  for (std::uint64_t r = 1; r <= 3; ++r) {
    runtime->publish_task_event(event("task-1", r, TaskEventKind::progressed, TaskState::running));
    auto queued = queue->take_all();
    ASSERT_EQ(queued.size(), 1u) << "revision " << r;
    EXPECT_EQ(queued[0].revision, r);
  }
  EXPECT_EQ(woken_on, (std::vector<std::thread::id>(3, publisher)));
}

// The steps an event calls for run on the follow-up thread once the event is queued, in the order
// of the events; events that call for none never reach it.
TEST_F(RelayTaskEventsTest, FollowUpStepsRunAfterTheirEventIsQueuedAndOnlyWhereDue) {
  auto follow_ups = std::make_shared<RecordingFollowUps>();
  auto [tx, rx] = core::make_channel<TaskEvent>();
  std::thread steps(run_acquisition_follow_ups, std::move(rx), queue, std::weak_ptr<AcquisitionFollowUps>(follow_ups));
  ASSERT_TRUE(relay_task_events(*runtime, queue, std::move(tx), core::DiagnosticSink()).has_value());
  // A delivery task's event reaches its batch through the correlation id.
  TaskEvent delivery = event("delivery-3", 1, TaskEventKind::accepted, TaskState::queued);
  delivery.correlation_id = "library-download-1";
  runtime->publish_task_event(std::move(delivery));
  runtime->publish_task_event(event("task-8", 2, TaskEventKind::progressed, TaskState::running));
  runtime->publish_task_event(
      event("task-9", 4, TaskEventKind::completed, TaskState::succeeded, R"({"foldersImported":1})"));
  // The runtime's end drops the relay and with it the follow-up thread's channel.
  runtime.reset();
  steps.join();
  EXPECT_EQ(follow_ups->batches, (std::vector<std::string>{"library-download-1", "corr-1"}));
  EXPECT_EQ(follow_ups->reconciles, (std::vector<std::string>{"acquisition:task-9"}));
  // Each step found its own event queued already (and took what was queued).
  ASSERT_EQ(follow_ups->queued_before_step.size(), 2u);
  EXPECT_GE(follow_ups->queued_before_step[0], 1u);
  EXPECT_EQ(follow_ups->queued_before_step[0] + follow_ups->queued_before_step[1], 3u);
}

TEST(AcquisitionFollowUpTest, DueForBatchCorrelationsAndReconciles) {
  TaskEvent batch = event("delivery-3", 1, TaskEventKind::accepted, TaskState::queued);
  batch.correlation_id = "library-download-7";
  EXPECT_TRUE(acquisition_follow_up_due(batch));
  EXPECT_TRUE(acquisition_follow_up_due(
      event("task-9", 4, TaskEventKind::completed, TaskState::succeeded, R"({"foldersImported":1})")));
  EXPECT_FALSE(acquisition_follow_up_due(event("task-8", 2, TaskEventKind::progressed, TaskState::running)));
}

TEST(TaskEventQueueTest, EveryPushCallsTheLatestWakerOnceTheEventIsQueued) {
  RuntimeEventQueue queue;
  ASSERT_TRUE(queue.push(event("before", 1, TaskEventKind::accepted, TaskState::queued)).has_value());
  int first = 0;
  int second = 0;
  queue.set_waker([&] { ++first; });
  for (std::uint64_t r = 1; r <= 2; ++r) {
    ASSERT_TRUE(queue.push(event("task-1", r, TaskEventKind::progressed, TaskState::running)).has_value());
  }
  queue.set_waker([&] { ++second; });
  ASSERT_TRUE(queue.push(event("task-1", 3, TaskEventKind::completed, TaskState::succeeded)).has_value());
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(queue.take_all().size(), 4u);
}

TEST(PumpTaskEventsTest, QueuesEachEventBeforeItsFollowUps) {
  auto [tx, rx] = core::make_channel<TaskEvent>();
  auto queue = std::make_shared<RuntimeEventQueue>();
  auto follow_ups = std::make_shared<RecordingFollowUps>();
  std::thread pump(pump_task_events, std::move(rx), queue, std::weak_ptr<AcquisitionFollowUps>(follow_ups),
                   core::DiagnosticSink());
  // A delivery task's event reaches its batch through the correlation id.
  TaskEvent delivery = event("delivery-3", 1, TaskEventKind::accepted, TaskState::queued);
  delivery.correlation_id = "library-download-1";
  ASSERT_TRUE(tx.send(std::move(delivery)).has_value());
  ASSERT_TRUE(tx.send(event("task-9", 4, TaskEventKind::completed, TaskState::succeeded, R"({"foldersImported":1})"))
                  .has_value());
  tx.close();
  pump.join();
  EXPECT_EQ(follow_ups->queued_before_step, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(follow_ups->batches, (std::vector<std::string>{"library-download-1", "corr-1"}));
  EXPECT_EQ(follow_ups->reconciles, (std::vector<std::string>{"acquisition:task-9"}));
}

TEST(PumpTaskEventsTest, WithoutFollowUpsEveryEventIsStillQueued) {
  auto [tx, rx] = core::make_channel<TaskEvent>();
  auto queue = std::make_shared<RuntimeEventQueue>();
  std::thread pump(pump_task_events, std::move(rx), queue, std::weak_ptr<AcquisitionFollowUps>(),
                   core::DiagnosticSink());
  for (std::uint64_t r = 1; r <= 3; ++r) {
    ASSERT_TRUE(tx.send(event("task-1", r, TaskEventKind::progressed, TaskState::running)).has_value());
  }
  tx.close();
  pump.join();
  auto events = queue->take_all();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].revision, 3u);
}

}  // namespace
}  // namespace telvo::provider_host
