#include "core/hot_path.hpp"
#include "provider_host/families/task/live_demo_tasks.hpp"

namespace telvo::provider_host {

using orchestrator::TaskState;

bool demo_task_has_next_step(const LiveDemoTask& task) {
  if (task.persistence_failed) return false;
  return task.state == TaskState::queued || task.state == TaskState::preparing ||
         (task.state == TaskState::running && task.cancel_requested);
}

void LiveDemoTasks::track(std::string created_at, std::string task_id, LiveDemoTask task) {
  if (auto found = by_id_.find(task_id); found != by_id_.end()) {
    due_.erase(found->second);
    tasks_.erase(found->second);
    by_id_.erase(found);
  }
  auto it = tasks_.emplace(Key{std::move(created_at), std::move(task_id)}, std::move(task)).first;
  by_id_.emplace(std::string_view(it->first.second), it);
  ids_.lock_or_fatal()->insert(it->first.second);
  settle(it);
}

LiveDemoTask* LiveDemoTasks::find(std::string_view task_id) {
  auto found = by_id_.find(task_id);
  return found != by_id_.end() ? &found->second->second : nullptr;
}

TELVO_HOT std::vector<LiveDemoTasks::iterator> LiveDemoTasks::due() { return {due_.begin(), due_.end()}; }

void LiveDemoTasks::settle(std::string_view task_id) {
  if (auto found = by_id_.find(task_id); found != by_id_.end()) settle(found->second);
}

void LiveDemoTasks::settle(iterator it) {
  if (!orchestrator::is_active_state(it->second.state)) {
    ids_.lock_or_fatal()->erase(it->first.second);
    due_.erase(it);
    by_id_.erase(std::string_view(it->first.second));
    tasks_.erase(it);
  } else if (demo_task_has_next_step(it->second)) {
    due_.insert(it);
  } else {
    due_.erase(it);
  }
}

std::set<std::string> LiveDemoTasks::ids_any_thread() { return *ids_.lock_or_fatal(); }

}  // namespace telvo::provider_host
