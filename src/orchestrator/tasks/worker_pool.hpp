// A pool of worker threads for the task runtime: each piece of work runs alone on a thread of
// its own for as long as it runs, and a thread that finished its work waits idle for the next
// instead of ending, so a busy runtime stops paying for a new thread per task. The pool grows
// while every thread is busy; an idle thread ends after a linger time or when the pool shuts
// down. Threads are detached and share the pool's state, so they may outlive the pool object.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace telvo::orchestrator {

struct WorkerPoolCounts {
  std::size_t live = 0;  // threads that have not ended
  std::size_t idle = 0;  // of those, waiting for work
};

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_linger = std::chrono::seconds(30));
  // Shuts the pool down.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands `work` to an idle thread, or to a new one when none is idle; false when the platform
  // refuses a new thread or the pool has shut down.
  bool run(std::function<void()> work);
  // Idle threads end now, busy ones once their work returns; no work is taken any more.
  void shut_down();
  WorkerPoolCounts counts() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace telvo::orchestrator
