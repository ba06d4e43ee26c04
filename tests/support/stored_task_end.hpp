// Waiting for a stored task to end: a test that submitted a task reads its row once the worker has
// finished it. The wait is bounded (30 s); a task that does not end by then fails the test with
// its id, and the row answered is whatever was read last (empty when none was).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::testing {

inline orchestrator::StoredTask wait_for_stored_task_end(orchestrator::SqliteTaskStore& store, const std::string& id) {
  constexpr auto kLimit = std::chrono::seconds(30);
  constexpr auto kPoll = std::chrono::milliseconds(5);
  std::optional<orchestrator::StoredTask> task;
  for (auto waited = std::chrono::milliseconds(0); waited < kLimit; waited += kPoll) {
    auto loaded = store.load_task(id);
    if (loaded.has_value() && *loaded) {
      task = std::move(**loaded);
      if (orchestrator::is_terminal_state(task->state)) return *task;
    }
    std::this_thread::sleep_for(kPoll);
  }
  ADD_FAILURE() << "task " << id << " did not end within 30 s";
  return task.value_or(orchestrator::StoredTask{});
}

}  // namespace telvo::testing
