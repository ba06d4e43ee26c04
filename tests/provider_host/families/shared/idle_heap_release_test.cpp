// The library family's heap goes back once the family has been idle, not after each page: never
// while an answer is being made, once after a burst of them, and not again until another ends.
#include "provider_host/families/shared/idle_heap_release.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace telvo::provider_host {
namespace {

using namespace std::chrono_literals;

// Counts the releases and lets a test wait, bounded, for the next.
class Releases {
 public:
  void note() {
    {
      const std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  // True once `n` releases have run, false after 10 s.
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(IdleHeapRelease, ReleasesOnceIdleAfterAnAnswerAndNotBeforeOne) {
  Releases releases;
  IdleHeapRelease idle(20ms, [&] { releases.note(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(releases.count(), 0) << "released before any answer";
  { const IdleHeapRelease::Busy busy(idle); }
  ASSERT_TRUE(releases.wait_for(1)) << "waited 10 s for the release after an answer";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(releases.count(), 1) << "released again without another answer";
  { const IdleHeapRelease::Busy busy(idle); }
  ASSERT_TRUE(releases.wait_for(2)) << "waited 10 s for the release after a second answer";
}

TEST(IdleHeapRelease, NeverReleasesWhileAnAnswerIsBeingMade) {
  Releases releases;
  IdleHeapRelease idle(20ms, [&] { releases.note(); });
  std::optional<IdleHeapRelease::Busy> long_answer;
  long_answer.emplace(idle);
  // A shorter answer ends beside it: the long one still holds the heap.
  { const IdleHeapRelease::Busy busy(idle); }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(releases.count(), 0) << "released while an answer was being made";
  long_answer.reset();
  ASSERT_TRUE(releases.wait_for(1)) << "waited 10 s for the release after the long answer";
}

TEST(IdleHeapRelease, ABurstOfAnswersKeepsTheHeapUntilItEnds) {
  Releases releases;
  IdleHeapRelease idle(400ms, [&] { releases.note(); });
  for (int page = 0; page < 10; ++page) {
    { const IdleHeapRelease::Busy busy(idle); }
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(releases.count(), 0) << "released between the pages of a burst";
  ASSERT_TRUE(releases.wait_for(1)) << "waited 10 s for the release after the burst";
  EXPECT_EQ(releases.count(), 1);
}

TEST(IdleHeapRelease, StopsWithoutAReleaseWhenDestroyedBeforeIdle) {
  Releases releases;
  {
    IdleHeapRelease idle(10s, [&] { releases.note(); });
    { const IdleHeapRelease::Busy busy(idle); }
  }
  EXPECT_EQ(releases.count(), 0);
}

}  // namespace
}  // namespace telvo::provider_host
