// The runtime's worker threads: reuse of finished threads, one piece of work per thread at a
// time, growth while all are busy, and idle threads ending on shutdown or after their linger.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "orchestrator/tasks/worker_pool.hpp"
#include "support/test_gate.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace {

using test::eventually;
using test::Gate;

TEST(WorkerPool, WorkOneAfterAnotherReusesTheSameThread) {
  WorkerPool pool;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(pool.run([&] {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
      done = true;
    }));
    ASSERT_TRUE(eventually([&] { return done.load() && pool.counts().idle == 1; }));
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(pool.counts().live, 1u);
}

TEST(WorkerPool, BusyThreadsAreNeverGivenMoreWorkAndThePoolGrows) {
  Gate release;  // outlives the pool, whose end joins the threads that wait at it
  WorkerPool pool;
  const ::telvo::testing::ScopeExit let_go([&] { release.open(); });
  std::mutex mutex;
  std::vector<std::thread::id> running;
  std::atomic<int> finished{0};
  auto blocking = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      running.push_back(std::this_thread::get_id());
    }
    release.wait();
    ++finished;
  };
  // One thread goes idle first, then three pieces of work arrive together.
  ASSERT_TRUE(pool.run([] {}));
  ASSERT_TRUE(eventually([&] { return pool.counts().idle == 1; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.run(blocking));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return running.size() == 3;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(std::set<std::thread::id>(running.begin(), running.end()).size(), 3u)
        << "each running piece of work has a thread of its own";
  }
  EXPECT_EQ(pool.counts().live, 3u);
  release.open();
  ASSERT_TRUE(eventually([&] { return finished == 3 && pool.counts().idle == 3; }));
}

TEST(WorkerPool, ShutdownEndsIdleThreadsAndBusyOnesAfterTheirWork) {
  Gate release;  // outlives the pool, whose end joins the threads that wait at it
  auto pool = std::make_unique<WorkerPool>();
  const ::telvo::testing::ScopeExit let_go([&] { release.open(); });
  std::atomic<bool> finished{false};
  ASSERT_TRUE(pool->run([&] {
    release.wait();
    finished = true;
  }));
  ASSERT_TRUE(pool->run([] {}));  // a second thread, since the first is busy
  ASSERT_TRUE(eventually([&] { return pool->counts().idle == 1; }));
  EXPECT_EQ(pool->counts().live, 2u);
  pool->shut_down();
  EXPECT_FALSE(pool->run([] {})) << "no work after shutdown";
  ASSERT_TRUE(eventually([&] { return pool->counts().live == 1; })) << "the idle thread ended";
  release.open();
  ASSERT_TRUE(eventually([&] { return finished && pool->counts().live == 0; }));
}

TEST(WorkerPool, IdleThreadEndsAfterItsLinger) {
  WorkerPool pool(std::chrono::milliseconds(20));
  ASSERT_TRUE(pool.run([] {}));
  ASSERT_TRUE(eventually([&] { return pool.counts().live == 0; }));
  // A later piece of work starts a thread again.
  std::atomic<bool> done{false};
  ASSERT_TRUE(pool.run([&] { done = true; }));
  ASSERT_TRUE(eventually([&] { return done.load(); }));
}

}  // namespace
}  // namespace telvo::orchestrator
