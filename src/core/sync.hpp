// Mutexes that report poisoning.
//
// A NamedMutex carries a name ("tasks", "SQLite connection", ...). When the holder fails while
// holding it (an exception unwinds through its guard, or the holder calls mark_poisoned()), the
// mutex becomes poisoned for good: every later lock() gives a PoisonError whose message is the
// name followed by " poisoned", e.g. "tasks poisoned". The operation that meets it ends; a
// poisoned mutex is a broken internal invariant, never repaired.
//
//   NamedMutex mutex("tasks");
//   TELVO_TRY(auto guard, mutex.lock());           // Result<NamedMutex::Guard, PoisonError>
//   guard.wait_for(cv, 200ms, [&] { return ready; });
//
// Guarded<T> keeps a value that is only reachable through a held guard.
//
// Threads: any thread may lock; a guard belongs to the thread that took it. Waits use
// std::condition_variable on the underlying mutex; waking into a poisoned mutex gives the error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/fatal.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace telvo::core {

struct PoisonError {
  std::string name;
  std::string message() const { return name + " poisoned"; }
  std::string to_string() const { return message(); }
};

class NamedMutex {
 public:
  class Guard;

  explicit NamedMutex(std::string name) : name_(std::move(name)) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  Result<Guard, PoisonError> lock();
  const std::string& name() const { return name_; }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  PoisonError poison_error() const { return PoisonError{name_}; }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

class NamedMutex::Guard {
 public:
  Guard(Guard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)),
        lock_(std::move(other.lock_)),
        exceptions_(other.exceptions_) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  ~Guard() {
    if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
      mark_poisoned();
    }
  }

  // The holder failed: the protected state may be half changed.
  void mark_poisoned() {
    if (owner_ != nullptr) owner_->poisoned_.store(true, std::memory_order_release);
  }

  // Releases the lock, waits for a notification (or a spurious wake) and takes it again.
  Result<void, PoisonError> wait(std::condition_variable& cv) {
    cv.wait(lock_);
    return check();
  }

  // Waits until `ready()` holds or `timeout` passes; gives ready()'s last answer. Huge time-outs
  // saturate instead of overflowing.
  template <typename Rep, typename Period, typename Predicate>
  Result<bool, PoisonError> wait_for(std::condition_variable& cv,
                                     std::chrono::duration<Rep, Period> timeout,
                                     Predicate ready) {
    const auto deadline = steady_deadline_after(timeout);
    while (!ready()) {
      if (cv.wait_until(lock_, deadline) == std::cv_status::timeout) {
        TELVO_TRY_VOID(check());
        return ready();
      }
      TELVO_TRY_VOID(check());
    }
    return true;
  }

  // One wait of at most `timeout`; true when it ended before the time-out.
  template <typename Rep, typename Period>
  Result<bool, PoisonError> wait_for(std::condition_variable& cv,
                                     std::chrono::duration<Rep, Period> timeout) {
    const bool woken =
        cv.wait_until(lock_, steady_deadline_after(timeout)) == std::cv_status::no_timeout;
    TELVO_TRY_VOID(check());
    return woken;
  }

 private:
  friend class NamedMutex;
  Guard(NamedMutex& owner, std::unique_lock<std::mutex> lock)
      : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

  Result<void, PoisonError> check() const {
    if (owner_->is_poisoned()) return unexpected(owner_->poison_error());
    return {};
  }

  NamedMutex* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;  // uncaught exceptions when the lock was taken
};

inline Result<NamedMutex::Guard, PoisonError> NamedMutex::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (is_poisoned()) return unexpected(poison_error());
  return Guard(*this, std::move(lock));
}

// A value behind a NamedMutex.
template <typename T>
class Guarded {
 public:
  class Locked {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    NamedMutex::Guard& guard() { return guard_; }

   private:
    friend class Guarded;
    Locked(NamedMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    NamedMutex::Guard guard_;
    T* value_;
  };

  template <typename... Args>
  explicit Guarded(std::string name, Args&&... args)
      : mutex_(std::move(name)), value_(std::forward<Args>(args)...) {}

  Result<Locked, PoisonError> lock() {
    TELVO_TRY(auto guard, mutex_.lock());
    return Locked(std::move(guard), &value_);
  }
  // For holders that cannot report a failure: a poisoned mutex ends the process (core::fatal).
  Locked lock_or_fatal() {
    auto locked = lock();
    if (!locked.has_value()) [[unlikely]] fatal(locked.error().message());
    return std::move(locked).value();
  }
  const std::string& name() const { return mutex_.name(); }
  bool is_poisoned() const { return mutex_.is_poisoned(); }

 private:
  NamedMutex mutex_;
  T value_;
};

}  // namespace telvo::core
