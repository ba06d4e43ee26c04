// A running task for the benchmarks that drive production flows or Unity steps: its body waits
// until the bench lets it end, so its handle stays live for the whole run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bench_files.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::bench {

struct LiveTask {
  Scratch scratch{"tasks-" + std::to_string(next_number())};
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  std::string task_id;

  LiveTask() {
    auto store = orchestrator::open_task_store(scratch.root() / "tasks.db");
    if (!store) die(store.error().to_string());
    auto opened = orchestrator::open_task_runtime(*store, std::make_shared<core::SystemClock>(),
                                                  std::make_shared<core::SequentialTaskIdGenerator>());
    if (!opened) die(opened.error().to_string());
    runtime = *opened;
    orchestrator::TaskSpec spec;
    spec.body = [this](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      entered = true;
      released.wait();
      return std::optional<json::Value>(json::Value());
    };
    auto accepted = runtime->submit_task_plain(std::move(spec));
    if (!accepted) die(accepted.error().code);
    task_id = accepted->task_id;
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LiveTask() {
    release.set_value();
    // The worker lets go of the runtime once the task has ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (runtime.use_count() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  LiveTask(const LiveTask&) = delete;
  LiveTask& operator=(const LiveTask&) = delete;
  orchestrator::TaskHandle handle() const { return orchestrator::TaskHandle(task_id, runtime); }

 private:
  static int next_number() {
    static std::atomic<int> n{0};
    return ++n;
  }
  [[noreturn]] static void die(const std::string& what) {
    std::fprintf(stderr, "live task: %s\n", what.c_str());
    std::abort();
  }
};

}  // namespace telvo::bench
