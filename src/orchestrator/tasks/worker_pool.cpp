#include "orchestrator/tasks/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/thread_crypto.hpp"

namespace telvo::orchestrator {

struct WorkerPool::State {
  explicit State(std::chrono::milliseconds linger) : idle_linger(linger) {}

  const std::chrono::milliseconds idle_linger;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  // Work handed over to idle threads and not yet taken; never more entries than idle threads,
  // so each is taken at once by a thread that has nothing else to run.
  std::deque<std::function<void()>> handed;
  std::size_t live = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void worker_loop(const std::shared_ptr<WorkerPool::State>& state, std::function<void()> work) {
  for (;;) {
    try {
      work();
    } catch (...) {
      // Work reports through its own results; a throw must not take the thread's bookkeeping.
    }
    work = nullptr;  // what the work held goes before the thread waits
    std::unique_lock<std::mutex> lock(state->mutex);
    ++state->idle;
    const bool woke = state->work_ready.wait_for(lock, state->idle_linger, [&] {
      return state->stopping || !state->handed.empty();
    });
    --state->idle;
    if (!woke || state->handed.empty()) {
      --state->live;
      lock.unlock();
      core::release_thread_crypto_state();
      return;
    }
    work = std::move(state->handed.front());
    state->handed.pop_front();
  }
}

}  // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds idle_linger)
    : state_(std::make_shared<State>(idle_linger)) {}

WorkerPool::~WorkerPool() { shut_down(); }

bool WorkerPool::run(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return false;
    if (state_->idle > state_->handed.size()) {
      state_->handed.push_back(std::move(work));
      state_->work_ready.notify_one();
      return true;
    }
    ++state_->live;
  }
  try {
    std::thread(worker_loop, state_, std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    --state_->live;
    return false;
  }
}

void WorkerPool::shut_down() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work_ready.notify_all();
}

WorkerPoolCounts WorkerPool::counts() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return WorkerPoolCounts{state_->live, state_->idle};
}

}  // namespace telvo::orchestrator
