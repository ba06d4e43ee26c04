#include "core/sync.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

namespace telvo::core {
namespace {

using namespace std::chrono_literals;

TEST(NamedMutex, AnExceptionUnwindingThroughTheGuardPoisonsIt) {
  NamedMutex mutex("tasks");
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.is_poisoned());
  auto again = mutex.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "tasks poisoned");
}

TEST(NamedMutex, OrdinaryReleaseAndCaughtExceptionsLeaveItUsable) {
  NamedMutex mutex("SQLite connection");
  { auto guard = mutex.lock(); }
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  }
  // A guard taken while another exception is already unwinding poisons only on a new failure.
  try {
    struct LocksDuringUnwind {
      NamedMutex& m;
      ~LocksDuringUnwind() { auto g = m.lock(); }
    } locker{mutex};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
  EXPECT_TRUE(mutex.lock().has_value());
}

TEST(NamedMutex, ExplicitMarkPoisonsAndAFailedThreadPoisonsForEveryone) {
  NamedMutex mutex("lane");
  std::thread failing([&] {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    guard->mark_poisoned();
  });
  failing.join();
  EXPECT_EQ(mutex.lock().error().message(), "lane poisoned");
}

TEST(NamedMutex, WaitersWakeIntoThePoisonError) {
  NamedMutex mutex("read queue");
  std::condition_variable cv;
  bool waiting = false;
  Result<bool, PoisonError> waited = false;
  std::thread waiter([&] {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    waiting = true;  // still holding the lock until the wait releases it
    waited = guard->wait_for(cv, std::chrono::hours(1), [] { return false; });
  });
  for (;;) {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    if (waiting) {
      guard->mark_poisoned();
      cv.notify_all();
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  waiter.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message(), "read queue poisoned");
}

TEST(NamedMutex, TimedWaitsReportReadinessAndTimeouts) {
  NamedMutex mutex("subscribers");
  std::condition_variable cv;
  bool ready = false;
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    auto timed_out = guard->wait_for(cv, 10ms, [&] { return ready; });
    ASSERT_TRUE(timed_out.has_value());
    EXPECT_FALSE(*timed_out);
  }
  std::thread producer([&] {
    auto guard = mutex.lock();
    ready = true;
    cv.notify_all();
  });
  {
    auto guard = mutex.lock();
    auto woken = guard->wait_for(cv, std::chrono::milliseconds::max(), [&] { return ready; });
    ASSERT_TRUE(woken.has_value());
    EXPECT_TRUE(*woken);
  }
  producer.join();
}

TEST(Guarded, ValueIsReachedOnlyThroughALock) {
  Guarded<std::vector<int>> list("runtime events");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        auto locked = list.lock();
        ASSERT_TRUE(locked.has_value());
        (*locked)->push_back(i);
      }
    });
  }
  for (auto& t : threads) t.join();
  {
    auto locked = list.lock();
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ((*locked)->size(), 1000u);
    locked->guard().mark_poisoned();
  }
  EXPECT_EQ(list.lock().error().message(), "runtime events poisoned");
}

}  // namespace
}  // namespace telvo::core
