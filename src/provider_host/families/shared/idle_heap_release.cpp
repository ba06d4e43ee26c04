#include "provider_host/families/shared/idle_heap_release.hpp"

#include <utility>

namespace telvo::provider_host {

IdleHeapRelease::IdleHeapRelease(std::chrono::milliseconds idle, std::function<void()> release)
    : idle_(idle), release_(std::move(release)), thread_([this] { run(); }) {}

IdleHeapRelease::~IdleHeapRelease() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

IdleHeapRelease::Busy::Busy(IdleHeapRelease& owner) : owner_(owner) {
  const std::lock_guard lock(owner_.mutex_);
  ++owner_.busy_;
}

IdleHeapRelease::Busy::~Busy() {
  {
    const std::lock_guard lock(owner_.mutex_);
    --owner_.busy_;
    owner_.pending_ = true;
    owner_.last_end_ = std::chrono::steady_clock::now();
  }
  owner_.changed_.notify_all();
}

void IdleHeapRelease::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (pending_ && busy_ == 0); });
    if (stopping_) return;
    const auto due = last_end_ + idle_;
    if (std::chrono::steady_clock::now() < due) {
      // Woken early by a Busy that began or ended meanwhile, or by the deadline: look again.
      changed_.wait_until(lock, due, [&] { return stopping_ || busy_ > 0 || last_end_ + idle_ != due; });
      continue;
    }
    // Under the lock, so that no answer begins while its heap is given back.
    pending_ = false;
    release_();
  }
}

}  // namespace telvo::provider_host
