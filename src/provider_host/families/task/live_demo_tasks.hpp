// The demonstration tasks that may still move, kept in memory so that the demonstration driver
// needs no read per task and line: only this process creates them (the store lock keeps others
// out), and the frame loop's thread is the only one that changes them, through the driver and the
// cancellation route. Ordered as the store lists tasks, (created_at, task id). A running task
// that waits for a cancellation is not visited on every line. The ids of the tracked tasks are
// kept a second time behind a mutex, for a stop line written from another thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/sync.hpp"
#include "orchestrator/tasks/task_records.hpp"

namespace telvo::provider_host {

// What the driver knows of one demonstration task's row.
struct LiveDemoTask {
  std::string correlation_id;
  orchestrator::TaskState state = orchestrator::TaskState::queued;
  std::uint64_t revision = 0;
  bool cancel_requested = false;
  // A step could not be journalled: the task takes no further step in this process.
  bool persistence_failed = false;
};

// Queued and preparing tasks move on at every line, a running one once cancellation is
// requested; other states wait, and so does a task whose journal write failed.
bool demo_task_has_next_step(const LiveDemoTask& task);

class LiveDemoTasks {
 public:
  using Key = std::pair<std::string, std::string>;  // (created_at, task id)
  using Map = std::map<Key, LiveDemoTask>;
  using iterator = Map::iterator;

  LiveDemoTasks() = default;
  LiveDemoTasks(const LiveDemoTasks&) = delete;
  LiveDemoTasks& operator=(const LiveDemoTasks&) = delete;

  // Adds the task, or replaces what is known of it.
  void track(std::string created_at, std::string task_id, LiveDemoTask task);
  // None when the task is not tracked. After changing the entry, call settle().
  LiveDemoTask* find(std::string_view task_id);
  // The tasks with a next step, in order.
  std::vector<iterator> due();
  // Takes note of a change of the entry: an ended task is dropped; the others are due or not.
  void settle(std::string_view task_id);
  void settle(iterator it);

  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }
  // The tracked tasks (every one still active), in order.
  const Map& tasks() const { return tasks_; }
  // The ids of the tracked tasks, from any thread.
  std::set<std::string> ids_any_thread();

 private:
  struct ByKey {
    bool operator()(const iterator& a, const iterator& b) const { return a->first < b->first; }
  };
  Map tasks_;
  // Task id (viewing the key inside tasks_, whose nodes do not move) to its entry.
  std::unordered_map<std::string_view, iterator> by_id_;
  std::set<iterator, ByKey> due_;
  core::Guarded<std::set<std::string>> ids_{"demonstration task ids"};
};

}  // namespace telvo::provider_host
