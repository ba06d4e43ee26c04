// The journalled steps of workers (their start, their end), which one leader at a time writes for
// every waiting worker in one transaction.
#include <gtest/gtest.h>

#include <map>

#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace {

using test::kinds_of;
using K = TaskEventKind;
using S = TaskState;

class WorkerSteps : public test::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    threads.set_mode(test::TestThreads::Mode::manual);  // workers start when the test says
  }
  void refuse_completion_of(const std::string& id) {
    test::refuse_task_events(dir / "tasks.db", "NEW.kind = 'completed' AND NEW.task_id = '" + id + "'");
  }
};

// Many workers at once, whatever batches their steps fall into: each task is journalled and
// published in revision order, and a failed write ends only its own task.
TEST_F(WorkerSteps, ConcurrentWorkersKeepTheirOrderAndAFailureStaysTheirs) {
  constexpr std::size_t kTasks = 40;
  auto release = gate();
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kTasks; ++i) ids.push_back(submit(test::held_body(gate(), release)));
  refuse_completion_of(ids[7]);
  for (std::size_t i = 0; i < kTasks; ++i) threads.run_kept_on_thread();
  release->open();

  std::map<std::string, std::vector<TaskEvent>> by_task;
  for (std::size_t ended = 0; ended < kTasks;) {
    auto event = events->next();
    ASSERT_TRUE(event) << ended << " tasks ended";
    if (event->kind == K::completed || event->kind == K::persistence_failed) ++ended;
    by_task[event->task_id].push_back(std::move(*event));
  }
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const auto& seen = by_task[id];
    const bool refused = id == ids[7];
    EXPECT_EQ(kinds_of(seen), (std::vector<K>{K::accepted, K::state_changed, K::state_changed,
                                              refused ? K::persistence_failed : K::completed}));
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].revision, i + 1);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].state, S::preparing);
    EXPECT_EQ(seen[2].state, S::running);
    EXPECT_EQ(seen[3].state, refused ? S::running : S::succeeded);
    EXPECT_EQ(stored(id).state, refused ? S::running : S::succeeded);
    EXPECT_EQ(stored(id).revision, refused ? 3u : 4u);
    EXPECT_EQ(status(id).persistence_failed, refused);
  }
}

// A cancellation the host wrote straight into the database before a step: the batched write
// conflicts, and the step is made again on its own, which adopts the cancellation.
TEST_F(WorkerSteps, HostCancellationWrittenBeforeAStepIsAdopted) {
  struct Case {
    const char* name;
    bool before_start;
    std::vector<std::uint64_t> revisions;  // of the published events
  };
  const Case cases[] = {
      {"before its start", true, {1, 3, 4, 5}},
      {"while its body runs", false, {1, 2, 3, 5}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = gate();
    auto release = gate();
    const std::string id = submit(test::held_body(started, release));
    auto cancel = [&] {
      ASSERT_TRUE(store->request_task_cancellation_command("cmd-" + std::to_string(n++), "fp", id,
                                                           std::nullopt, "t"));
    };
    if (c.before_start) cancel();
    threads.run_kept_on_thread();
    ASSERT_TRUE(started->wait());
    if (!c.before_start) cancel();
    release->open();
    auto seen = events->task_events(id);
    EXPECT_EQ(kinds_of(seen), (std::vector<K>{K::accepted, K::state_changed, K::state_changed, K::completed}));
    std::vector<std::uint64_t> revisions;
    for (const auto& e : seen) revisions.push_back(e.revision);
    EXPECT_EQ(revisions, c.revisions);
    EXPECT_EQ(stored(id).revision, 5u);
    EXPECT_EQ(stored(id).state, S::succeeded);
    EXPECT_TRUE(stored(id).cancel_requested);
    EXPECT_FALSE(status(id).persistence_failed);
  }
}

}  // namespace
}  // namespace telvo::orchestrator
