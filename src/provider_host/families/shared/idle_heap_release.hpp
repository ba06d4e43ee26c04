// Gives a family's free heap back once the family has been idle a while, not after each answer:
// the pages of a burst reuse the heap the one before them left warm instead of faulting it in
// afresh, and an idle process still holds only what it keeps (the release runs well within the
// two seconds after which kept memory counts).
//
// One per family; any thread may hold a Busy. The release runs on the object's own thread, never
// while a Busy is held; the destructor stops that thread without a last release.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace telvo::provider_host {

class IdleHeapRelease {
 public:
  // Longer than the gap a one-file import and its reconcile leave between two pages of a burst,
  // and still well before the two seconds.
  static constexpr std::chrono::milliseconds kDefaultIdle{1000};

  // `release` runs once `idle` has passed with no Busy held since the last one ended (once per
  // idle spell, not again until another Busy has ended).
  IdleHeapRelease(std::chrono::milliseconds idle, std::function<void()> release);
  ~IdleHeapRelease();
  IdleHeapRelease(const IdleHeapRelease&) = delete;
  IdleHeapRelease& operator=(const IdleHeapRelease&) = delete;

  // Held while an answer is made; its end starts the idle wait anew.
  class Busy {
   public:
    explicit Busy(IdleHeapRelease& owner);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    IdleHeapRelease& owner_;
  };

 private:
  void run();

  const std::chrono::milliseconds idle_;
  const std::function<void()> release_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t busy_ = 0;
  bool pending_ = false;  // a Busy ended since the last release
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_end_{};
  std::thread thread_;  // last: starts once the members it reads are made
};

}  // namespace telvo::provider_host
