// The one lock of the writers of the library root ("copy writes"), shared by the library download
// service and the library's maintenance operations (removals, reconciliation).
//
// Downloads take it as a timed lock (std::unique_lock, try_lock_for: beginDownload waits only a
// short while). Maintenance takes it through CopyWritesHandle, whose guard poisons the lock when
// its holder unwinds; a poisoned lock refuses every later maintenance guard ("copy writes
// poisoned"). Any thread; a guard belongs to the thread that took it.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/result.hpp"
#include "core/sync.hpp"

namespace telvo::acquisition {

inline constexpr const char* kCopyWritesLockName = "copy writes";

// TimedLockable, so std::unique_lock works on it directly.
class CopyWritesLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    return mutex_.try_lock_for(wait);
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void mark_poisoned() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::timed_mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// The maintenance side's view of a shared CopyWritesLock.
class CopyWritesHandle {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) lock_.mutex()->mark_poisoned();
    }
    void mark_poisoned() {
      if (lock_.owns_lock()) lock_.mutex()->mark_poisoned();
    }

   private:
    friend class CopyWritesHandle;
    explicit Guard(std::unique_lock<CopyWritesLock> lock)
        : lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<CopyWritesLock> lock_;
    int exceptions_;
  };

  CopyWritesHandle() : lock_(std::make_shared<CopyWritesLock>()) {}
  explicit CopyWritesHandle(std::shared_ptr<CopyWritesLock> lock) : lock_(std::move(lock)) {}

  Result<Guard, core::PoisonError> lock() {
    std::unique_lock<CopyWritesLock> held(*lock_);
    if (lock_->is_poisoned()) return unexpected(core::PoisonError{kCopyWritesLockName});
    return Guard(std::move(held));
  }
  const std::shared_ptr<CopyWritesLock>& shared() const { return lock_; }

 private:
  std::shared_ptr<CopyWritesLock> lock_;
};

}  // namespace telvo::acquisition
