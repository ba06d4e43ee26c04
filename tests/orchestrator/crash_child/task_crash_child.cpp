// The process that the crash test kills: it submits and runs tasks against the task database
// named by its first argument until it is killed, and writes the id of every task whose receipt
// it got to standard output, one per line, after the receipt came back.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/environment.hpp"
#include "platform/process_info.hpp"
#include "platform/std_streams.hpp"

using namespace telvo;
using namespace telvo::orchestrator;

namespace {

TaskBody body_with_progress(int steps) {
  return [steps](const TaskHandle& handle) -> TaskBodyOutcome {
    for (int i = 0; i < steps; ++i) {
      if (handle.task_cancellation_requested()) return std::optional<json::Value>();
      json::Object step;
      step.insert("step", json::Value(static_cast<std::uint64_t>(i)));
      handle.record_task_progress(json::Value(std::move(step)));
    }
    return std::optional<json::Value>(json::Value("done"));
  };
}

void announce(const std::string& task_id) {
  if (!platform::write_all(platform::kStdoutFd, task_id + "\n")) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  platform::set_std_streams_binary();
  const auto read = platform::program_arguments(argc, argv);
  if (!read) return 2;
  const std::vector<std::string>& arguments = *read;
  if (arguments.size() != 1) return 2;
  auto store = open_task_store(core::path_from_utf8(arguments[0]));
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    return 1;
  }
  auto runtime = open_task_runtime(*store, std::make_shared<core::SystemClock>(),
                                   std::make_shared<core::SequentialTaskIdGenerator>());
  if (!runtime) return 1;
  auto lane = *new_task_lane(2);
  const std::string run = std::to_string(platform::current_process_id());
  for (std::uint64_t i = 0;; ++i) {
    TaskSpec spec;
    spec.body = body_with_progress(static_cast<int>(i % 4));
    Result<CommandAcceptedV1, core::AppErrorV1> receipt = unexpected(core::AppErrorV1{});
    if (i % 3 == 0) {
      receipt = (*runtime)->submit_task_on_lane(std::move(spec), LaneRequest{lane, std::to_string(i % 5), false});
    } else if (i % 7 == 0) {
      receipt = (*runtime)->submit_task_idempotent(
          std::move(spec), IdempotencyRequest{"crash.test", run + "-" + std::to_string(i), "fp"});
    } else {
      receipt = (*runtime)->submit_task_plain(std::move(spec));
    }
    if (!receipt) return 4;
    announce(receipt->task_id);
    if (i % 5 == 0) {
      (void)(*store)->request_task_cancellation_command(run + "-cancel-" + std::to_string(i), "fp",
                                                        receipt->task_id, std::nullopt,
                                                        core::SystemClock().now_timestamp());
    }
    // Keep the number of live worker threads bounded.
    if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
