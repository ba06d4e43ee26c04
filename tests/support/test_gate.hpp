// A gate that a test's fake waits at (a read, a probe, a task body held until the test lets it
// go), and the scope guard that opens it. A fake's wait is bounded: should the test never open
// the gate (an assertion that returned first), the fake goes on after kGateWait with a failure
// that names the gate, so the test ends with its message instead of at the watchdog. A test holds
// an OpenOnExit declared after whatever joins the fake's thread (a loop run, a pool, a runtime),
// so that the gate is open before that joins, on every exit.
//
// Any thread may open, wait or ask.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace telvo::testing {

inline constexpr std::chrono::seconds kGateWait{60};

class TestGate {
 public:
  explicit TestGate(std::string name = "the test's gate") : name_(std::move(name)) {}
  TestGate(const TestGate&) = delete;
  TestGate& operator=(const TestGate&) = delete;

  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }
  // Until the gate is open, kGateWait at most; false, with a failure, when it never opened.
  bool wait() {
    std::unique_lock lock(mutex_);
    if (opened_.wait_for(lock, kGateWait, [&] { return open_; })) return true;
    ADD_FAILURE() << name_ << " was not opened within " << kGateWait.count() << " s; the fake went on";
    return false;
  }

 private:
  std::string name_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Runs its action as its scope ends, however it ends.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (action_) action_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> action_;
};

// Opens a gate as its scope ends.
class OpenOnExit {
 public:
  explicit OpenOnExit(TestGate& gate) : gate_(gate) {}
  ~OpenOnExit() { gate_.open(); }
  OpenOnExit(const OpenOnExit&) = delete;
  OpenOnExit& operator=(const OpenOnExit&) = delete;

 private:
  TestGate& gate_;
};

}  // namespace telvo::testing
