// Lanes (capacity, exclusive and keyed admission, arrival order, cancellation while queued) and
// time limits (journalled request, time-out ends, saturating deadlines).
#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>

#include <limits>

#include "core/json_write.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace {

using test::client_error;

using test::kinds_of;
using K = TaskEventKind;
using S = TaskState;

TEST(TaskLaneCapacity, OnlyOneToThreeAndOnlyWhileIdle) {
  auto lane = new_task_lane_default();
  for (std::uint64_t bad : {0ull, 4ull, 1ull << 32}) {
    auto r = lane->set_lane_capacity(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), client_error("telvo.task.lane_capacity_invalid", "errors.task.laneCapacityInvalid", core::ErrorCategory::validation, false, "task-lane"));
  }
  ASSERT_TRUE(lane->set_lane_capacity(3));
  EXPECT_EQ(lane->snapshot_task_lane()->capacity, 3u);
  EXPECT_EQ(new_task_lane(0).error().code, "telvo.task.lane_capacity_invalid");
  EXPECT_EQ((*new_task_lane(2))->snapshot_task_lane()->capacity, 2u);
}

class Lanes : public test::RuntimeFixture {
 protected:
  struct Held {
    std::string id;
    std::shared_ptr<test::Gate> started;
    std::shared_ptr<test::Gate> release;
  };

  Held submit_held(std::optional<std::string> key = std::nullopt, bool exclusive = false) {
    Held h{"", gate(), gate()};
    h.id = submit(test::held_body(h.started, h.release), LaneRequest{lane, std::move(key), exclusive});
    return h;
  }
  TaskLaneSnapshot snapshot() { return *lane->snapshot_task_lane(); }
  // Waits until the lane's running list is `running` (in admission order).
  void expect_running(const std::vector<std::string>& running) {
    ASSERT_TRUE(test::eventually([&] { return snapshot().running == running; }))
        << "running: " << ::testing::PrintToString(snapshot().running);
  }
  bool idle() { return *lane->lane_is_idle(); }

  std::shared_ptr<TaskLane> lane = new_task_lane_default();
};

TEST_F(Lanes, CapacityTwoRunsTwoAndTheThirdWaits) {
  ASSERT_TRUE(lane->set_lane_capacity(2));
  Held a = submit_held();
  Held b = submit_held();
  Held c = submit_held();
  expect_running({a.id, b.id});
  ASSERT_TRUE(a.started->wait() && b.started->wait());
  EXPECT_EQ(snapshot().queued, std::vector<std::string>{c.id});
  EXPECT_FALSE(c.started->is_open());
  EXPECT_EQ(status(c.id).state, S::queued);
  a.release->open();
  expect_running({b.id, c.id});
  b.release->open();
  c.release->open();
  events->until_end_of(c.id);
  ASSERT_TRUE(test::eventually([&] { return idle(); }));
}

struct AdmissionCase {
  const char* name;
  std::optional<std::string> running_key;
  bool running_exclusive;
  std::optional<std::string> head_key;
  bool head_exclusive;
  bool head_starts;  // beside the running task, with capacity free
  friend void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }
};

class LaneAdmission : public Lanes, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(LaneAdmission, HeadBesideARunningTask) {
  const AdmissionCase& c = GetParam();
  ASSERT_TRUE(lane->set_lane_capacity(3));
  Held first = submit_held(c.running_key, c.running_exclusive);
  ASSERT_TRUE(first.started->wait());
  Held head = submit_held(c.head_key, c.head_exclusive);
  Held behind = submit_held();  // arrival order: never passes the head
  if (c.head_starts) {
    ASSERT_TRUE(head.started->wait());
    expect_running({first.id, head.id, behind.id});
  } else {
    // The head is re-examined at every wake; it stays queued while the first task runs.
    ASSERT_TRUE(test::eventually([&] { return snapshot().queued == std::vector<std::string>{head.id, behind.id}; }));
    EXPECT_EQ(snapshot().running, std::vector<std::string>{first.id});
    EXPECT_FALSE(head.started->is_open());
    EXPECT_FALSE(behind.started->is_open());
    first.release->open();
    ASSERT_TRUE(head.started->wait());
  }
  for (auto* h : {&first, &head, &behind}) h->release->open();
  events->until_end_of(behind.id);
  ASSERT_TRUE(test::eventually([&] { return idle(); }));
  for (auto* h : {&first, &head, &behind}) EXPECT_EQ(stored(h->id).state, S::succeeded);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LaneAdmission,
    ::testing::Values(AdmissionCase{"Plain", std::nullopt, false, std::nullopt, false, true},
                      AdmissionCase{"ExclusiveHeadWaitsForAnEmptyLane", std::nullopt, false, std::nullopt, true, false},
                      AdmissionCase{"NothingJoinsAnExclusiveTask", std::nullopt, true, std::nullopt, false, false},
                      AdmissionCase{"SameKeyWaits", "project-a", false, "project-a", false, false},
                      AdmissionCase{"OtherKeyStarts", "project-a", false, "project-b", false, true},
                      AdmissionCase{"NoKeyBesideKeyStarts", "project-a", false, std::nullopt, false, true},
                      AdmissionCase{"KeyBesideNoKeyStarts", std::nullopt, false, "project-a", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lanes, BodyThatThrowsFailsItsTaskAndFreesItsSlot) {
  const std::string thrower = submit([](const TaskHandle&) -> TaskBodyOutcome { throw std::bad_alloc(); },
                                     LaneRequest{lane, std::nullopt, true});
  const std::string next = submit(test::returning(json::Value(1u)), LaneRequest{lane, std::nullopt, true});
  events->until_end_of(next);
  EXPECT_EQ(stored(thrower).state, S::failed);
  EXPECT_EQ(stored(thrower).error->code, "telvo.task.body_failed");
  EXPECT_EQ(stored(next).state, S::succeeded);
  ASSERT_TRUE(test::eventually([&] { return idle(); }));
}

TEST_F(Lanes, CapacityChangeWhileATaskWaitsIsBusy) {
  Held a = submit_held();
  Held b = submit_held();
  ASSERT_TRUE(a.started->wait());
  auto r = lane->set_lane_capacity(2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), client_error("telvo.task.lane_busy", "errors.task.laneBusy", core::ErrorCategory::conflict, false, "task-lane"));
  a.release->open();
  b.release->open();
  events->until_end_of(b.id);
  ASSERT_TRUE(test::eventually([&] { return idle(); }));
}

struct QueuedCancelCase {
  const char* name;
  bool through_store;
  friend void PrintTo(const QueuedCancelCase& c, std::ostream* os) { *os << c.name; }
};

class LaneQueuedCancel : public Lanes, public ::testing::WithParamInterface<QueuedCancelCase> {};

TEST_P(LaneQueuedCancel, WaitingTaskLeavesTheQueueCancelledWithoutPreparing) {
  Held a = submit_held();
  ASSERT_TRUE(a.started->wait());
  Held b = submit_held();
  Held c = submit_held();
  if (GetParam().through_store) {
    ASSERT_TRUE(store->request_task_cancellation_command("cmd-1", "fp", b.id, std::nullopt, "t"));
  } else {
    ASSERT_TRUE(runtime->request_task_cancellation(b.id));
  }
  ASSERT_TRUE(test::eventually([&] { return snapshot().queued == std::vector<std::string>{c.id}; }));
  a.release->open();
  ASSERT_TRUE(c.started->wait());
  c.release->open();
  events->until_end_of(c.id);
  // The cancelled task's worker ends it after leaving the queue: perhaps after c has run.
  const auto ended = [&] {
    auto events_of_b = store->list_task_events_after(b.id, 0);
    return events_of_b && !events_of_b->empty() && events_of_b->back().kind == K::completed;
  };
  ASSERT_TRUE(test::eventually(ended));
  auto journal = store->list_task_events_after(b.id, 0);
  ASSERT_TRUE(journal);
  EXPECT_EQ(kinds_of(*journal), (std::vector<K>{K::accepted, K::cancellation_requested, K::completed}));
  EXPECT_EQ(journal->back().state, S::cancelled);
  EXPECT_FALSE(b.started->is_open());
  ASSERT_TRUE(test::eventually([&] { return idle(); }));
}

INSTANTIATE_TEST_SUITE_P(Ways, LaneQueuedCancel,
                         ::testing::Values(QueuedCancelCase{"InMemory", false}, QueuedCancelCase{"ThroughTheStore", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lanes, TaskWithoutALaneIsPreparedWithoutACancellationCheck) {
  threads.set_mode(test::TestThreads::Mode::manual);
  auto release = gate();
  auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  const std::string id = submit([=](const TaskHandle& h) -> TaskBodyOutcome {
    saw_cancel->store(h.task_cancellation_requested());
    return std::optional<json::Value>();
  });
  ASSERT_TRUE(runtime->request_task_cancellation(id));
  threads.run_kept_inline();
  auto journal = store->list_task_events_after(id, 0);
  ASSERT_TRUE(journal);
  EXPECT_EQ(kinds_of(*journal),
            (std::vector<K>{K::accepted, K::cancellation_requested, K::state_changed, K::state_changed, K::completed}));
  EXPECT_TRUE(saw_cancel->load());
  EXPECT_EQ(journal->back().state, S::cancelled);
}

// ---- Time limits ----

TEST(TimeLimitDeadline, SaturatesInsteadOfOverflowing) {
  using std::chrono::steady_clock;
  const auto from = steady_clock::now();
  EXPECT_EQ(time_limit_deadline({1, 5}, from), from + std::chrono::seconds(1) + std::chrono::nanoseconds(5));
  EXPECT_EQ(time_limit_deadline({0, 0}, from), from);
  const auto last = steady_clock::time_point::max();
  for (TimeLimit huge : {TimeLimit{std::numeric_limits<std::uint64_t>::max(), 999'999'999},
                         TimeLimit{std::numeric_limits<std::uint64_t>::max() / 1000, 0},
                         TimeLimit{static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), 0}}) {
    EXPECT_EQ(time_limit_deadline(huge, from), last);
  }
  const auto near_end = last - std::chrono::seconds(1);
  EXPECT_EQ(time_limit_deadline({0, std::numeric_limits<std::uint32_t>::max()}, near_end), last);
}

// The time-limit thread is run by the test (manual threads) once its tiny limit has passed.
class TimeLimits : public Lanes {
 protected:
  static constexpr TimeLimit kTiny{0, 1};

  void SetUp() override {
    Lanes::SetUp();
    threads.set_mode(test::TestThreads::Mode::manual);
  }
  std::string submit_limited(TaskBody body, std::optional<LaneRequest> lane_request = std::nullopt) {
    const std::string id = submit(std::move(body), std::move(lane_request), kTiny);
    EXPECT_EQ(threads.kept(), 2u) << "worker and time-limit thread";
    return id;
  }
  void run_worker() { threads.run_kept_on_thread(); }
  void run_time_limit() { threads.run_kept_inline(); }
};

TEST_F(TimeLimits, PassingWhileTheBodyRunsFailsTheTaskWhateverItReturns) {
  auto started = gate();
  const std::string id = submit_limited([started](const TaskHandle& h) -> TaskBodyOutcome {
    started->open();
    test::eventually([&] { return h.task_cancellation_requested(); });
    return std::optional<json::Value>(json::Value("finished anyway"));
  });
  run_worker();
  ASSERT_TRUE(started->wait());
  run_time_limit();
  auto seen = events->task_events(id);
  ASSERT_EQ(kinds_of(seen), (std::vector<K>{K::accepted, K::state_changed, K::state_changed,
                                            K::cancellation_requested, K::completed}));
  EXPECT_EQ(json::to_compact_string(seen[3].payload), R"({"reason":"timeout"})");
  EXPECT_EQ(seen[3].state, S::running);
  EXPECT_EQ(seen.back().state, S::failed);
  StoredTask row = stored(id);
  ASSERT_TRUE(row.error);
  EXPECT_EQ(*row.error, client_error("telvo.task.timeout", "errors.task.timeout", core::ErrorCategory::timeout, false, "corr-" + id));
  EXPECT_FALSE(row.result);
}

TEST_F(TimeLimits, PassingAfterAUserCancellationAddsNoSecondRequest) {
  auto started = gate();
  auto release = gate();
  const std::string id = submit_limited(test::held_body(started, release, std::optional<json::Value>()));
  run_worker();
  ASSERT_TRUE(started->wait());
  ASSERT_TRUE(runtime->request_task_cancellation(id));
  run_time_limit();
  release->open();
  auto seen = events->task_events(id);
  ASSERT_EQ(kinds_of(seen), (std::vector<K>{K::accepted, K::state_changed, K::state_changed,
                                            K::cancellation_requested, K::completed}));
  EXPECT_TRUE(seen[3].payload.is_null()) << "the user's request, not the limit's";
  EXPECT_EQ(seen.back().state, S::failed);
  EXPECT_EQ(stored(id).error->code, "telvo.task.timeout");
}

TEST_F(TimeLimits, PassingWhileWaitingForTheLaneCancelsTheTask) {
  threads.set_mode(test::TestThreads::Mode::threads);
  Held blocker = submit_held();
  ASSERT_TRUE(blocker.started->wait());
  threads.set_mode(test::TestThreads::Mode::manual);
  auto ran = gate();
  const std::string id = submit_limited(
      [ran](const TaskHandle&) -> TaskBodyOutcome {
        ran->open();
        return std::optional<json::Value>(1u);
      },
      LaneRequest{lane, std::nullopt, false});
  run_worker();
  run_time_limit();
  // The limit's cancellation request is published after the table's lock is let go, so the
  // completion it causes on the worker can reach subscribers first; the revisions order them.
  auto seen = events->task_events(id);
  const auto requested = [&] {
    return std::ranges::any_of(seen, [](const TaskEvent& e) { return e.kind == K::cancellation_requested; });
  };
  while (!requested()) {
    auto late = events->next();
    if (!late) break;
    if (late->task_id == id) seen.push_back(*late);
  }
  std::ranges::sort(seen, {}, &TaskEvent::revision);
  EXPECT_EQ(kinds_of(seen), (std::vector<K>{K::accepted, K::cancellation_requested, K::completed}));
  EXPECT_EQ(seen.back().state, S::cancelled);
  EXPECT_FALSE(stored(id).error);
  EXPECT_FALSE(ran->is_open());
  blocker.release->open();
  events->until_end_of(blocker.id);
  ASSERT_TRUE(test::eventually([&] { return idle(); }));
}

TEST_F(TimeLimits, PassingAfterTheTaskEndedDoesNothing) {
  const std::string id = submit_limited(test::returning(json::Value(1u)));
  run_worker();
  events->until_end_of(id);
  run_time_limit();
  EXPECT_TRUE(events->quiet());
  EXPECT_EQ(stored(id).state, S::succeeded);
}

}  // namespace
}  // namespace telvo::orchestrator
