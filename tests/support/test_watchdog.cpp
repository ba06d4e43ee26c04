#include "support/test_watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_os.hpp"
#include "support/wait_notes.hpp"

namespace telvo::testing {
namespace {

using Clock = std::chrono::steady_clock;

int time_limit_seconds() {
  const char* text = std::getenv("TELVO_TEST_TIME_LIMIT_SECONDS");
  if (text == nullptr) return kDefaultTestTimeLimitSeconds;
  const int seconds = std::atoi(text);
  return seconds > 0 ? seconds : kDefaultTestTimeLimitSeconds;
}

// Shared by the listener and the watching thread; never destroyed, since the thread never ends.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::string test;  // the running test, empty between tests
  Clock::time_point started;
  std::chrono::seconds limit{kDefaultTestTimeLimitSeconds};
};

[[noreturn]] void report_and_end(const Watch& watch) {
  std::fprintf(stderr, "\ntest watchdog: %s has run for more than %lld s (TELVO_TEST_TIME_LIMIT_SECONDS)\n",
               watch.test.c_str(), static_cast<long long>(watch.limit.count()));
  const auto waits = open_wait_notes();
  if (waits.empty()) std::fprintf(stderr, "test watchdog: it has no wait of its own open\n");
  for (const std::string& what : waits) std::fprintf(stderr, "test watchdog: waiting for %s\n", what.c_str());
  std::fflush(stderr);
  print_thread_stacks();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(124);
}

void watch_tests(Watch* watch) {
  std::unique_lock lock(watch->mutex);
  for (;;) {
    if (watch->test.empty()) {
      watch->changed.wait(lock);
      continue;
    }
    const std::string test = watch->test;
    const Clock::time_point deadline = watch->started + watch->limit;
    if (watch->changed.wait_until(lock, deadline) == std::cv_status::timeout && watch->test == test &&
        Clock::now() >= deadline) {
      report_and_end(*watch);
    }
  }
}

class WatchdogListener : public ::testing::EmptyTestEventListener {
 public:
  explicit WatchdogListener(Watch* watch) : watch_(watch) {}
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(watch_->mutex);
    watch_->test = std::string(info.test_suite_name()) + "." + info.name();
    watch_->started = Clock::now();
    watch_->changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(watch_->mutex);
    watch_->test.clear();
    watch_->changed.notify_all();
  }

 private:
  Watch* watch_;
};

}  // namespace

void install_test_watchdog() {
  static Watch* const watch = new Watch;
  watch->limit = std::chrono::seconds(time_limit_seconds());
  std::thread(watch_tests, watch).detach();
  ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(watch));
}

}  // namespace telvo::testing
