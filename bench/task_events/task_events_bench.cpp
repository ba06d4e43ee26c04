// A task event's way from its task's change to its frame on the output, in process and to the
// microsecond (the events' occurredAt is in whole milliseconds, too coarse for a 1 ms aim; bench_
// frames --events-only measures the built program that way).
//
//   bench_task_events [--rounds N] [--tasks N]
//
// A task runtime over a task database on a RAM disk (/dev/shm, else the temporary folder), its
// events relayed into the host's event queue as the provider relays them (relay_task_events), and
// the frame loop (serve_frames) writing them to a pipe that this program reads. Each task's body
// notes the time it returns; the figure is the time from there to the arrival of its
// task.completed line: the completion's commit, the event's way to the loop and the write. Beside
// it, in the same rounds, the same with a thread between the runtime and the queue (a channel
// subscriber that queues what it receives): what one hop costs. --rounds N (9) rounds of --tasks N
// (50) tasks, one task at a time, the two ways taking turns per round; p50, p99 and max of each
// (aim: the relay's p99 within 1 ms). A smoke run: one round of 3 tasks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_smoke.hpp"
#include "core/channel.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/host/frame_loop.hpp"
#include "provider_host/routing/task_events.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace telvo;
using namespace telvo::provider_host;

// The frame loop's host with nothing but the runtime's events to write.
class EventsOnlyHost final : public FrameLoopHost {
 public:
  explicit EventsOnlyHost(std::shared_ptr<RuntimeEventQueue> queue) : queue_(std::move(queue)) {}
  std::vector<EventFrame> take_queued_events() override {
    std::vector<EventFrame> frames;
    for (const auto& event : queue_->take_all()) frames.push_back(task_event_frame(event));
    return frames;
  }
  void set_event_waker(std::function<void()> wake) override { queue_->set_waker(std::move(wake)); }
  std::vector<EventFrame> take_pending_intents() override { return {}; }
  Result<std::vector<EventFrame>, HostError> advance_demo_tasks() override { return std::vector<EventFrame>(); }
  Result<DispatchOutcome, HostError> dispatch(InboundFrame&&) override { return DispatchOutcome::response(json::Value()); }
  Result<void, HostError> checkpoint() override { return {}; }
  std::shared_ptr<ReadQueryHandler> read_query_handler() override { return nullptr; }
  Admission admission(const InboundFrame&) override { return {}; }

 private:
  std::shared_ptr<RuntimeEventQueue> queue_;
};

// One way of the events: a runtime over its own task database, a frame loop writing to a pipe, and
// the lines read back.
class EventWay {
 public:
  EventWay(const std::filesystem::path& database, bool through_thread) {
    store_ = orchestrator::open_task_store(database).value();
    runtime_ = orchestrator::open_task_runtime(store_, std::make_shared<core::SystemClock>(),
                                               std::make_shared<core::SequentialTaskIdGenerator>())
                   .value();
    if (through_thread) {
      // A thread between the runtime and the queue, as the event pumps were.
      std::thread([events = runtime_->subscribe_task_events().value(), queue = queue_]() mutable {
        for (auto event = events.recv(); event.has_value(); event = events.recv()) (void)queue->push(std::move(*event));
      }).detach();
    } else if (!relay_task_events(*runtime_, queue_, std::nullopt, {}).has_value()) {
      throw std::runtime_error("relay refused");
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    input_ = in[1];
    output_ = out[0];
    sink_ = std::make_unique<FdFrameSink>(out[1]);
    loop_ = std::thread([this, input = in[0], written = out[1]] {
      (void)serve_frames(host_, input, *sink_);
      ::close(written);
    });
  }
  ~EventWay() {
    ::close(input_);  // the end of input ends the loop
    loop_.join();
    ::close(output_);
  }

  // One task whose body returns at once: ms from the body's return to its task.completed line.
  double one_task() {
    auto ended = std::make_shared<std::atomic<Clock::rep>>(0);
    orchestrator::TaskSpec spec;
    spec.body = [ended](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      ended->store(Clock::now().time_since_epoch().count());
      return std::optional<json::Value>(json::Value());
    };
    const std::string task_id = runtime_->submit_task_plain(std::move(spec)).value().task_id;
    const std::string wanted = "\"taskId\":\"" + task_id + "\"";
    for (;;) {
      const std::string line = next_line();
      const auto arrived = Clock::now();
      if (line.find(wanted) == std::string::npos || line.find("\"kind\":\"task.completed\"") == std::string::npos) {
        continue;
      }
      const Clock::time_point end{Clock::duration(ended->load())};
      return std::chrono::duration<double, std::milli>(arrived - end).count();
    }
  }

 private:
  std::string next_line() {
    std::string line;
    for (;;) {
      if (pos_ == len_) {
        const ssize_t n = ::read(output_, buf_, sizeof buf_);
        if (n <= 0) throw std::runtime_error("the frame loop's output ended");
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* nl = static_cast<const char*>(std::memchr(buf_ + pos_, '\n', len_ - pos_));
      const std::size_t end = nl == nullptr ? len_ : static_cast<std::size_t>(nl - buf_);
      line.append(buf_ + pos_, end - pos_);
      pos_ = nl == nullptr ? end : end + 1;
      if (nl != nullptr) return line;
    }
  }

  std::shared_ptr<RuntimeEventQueue> queue_ = std::make_shared<RuntimeEventQueue>();
  EventsOnlyHost host_{queue_};
  std::shared_ptr<orchestrator::SqliteTaskStore> store_;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  std::unique_ptr<FdFrameSink> sink_;
  std::thread loop_;
  int input_ = -1;
  int output_ = -1;
  char buf_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

double percentile(std::vector<double> ms, double q) {
  std::sort(ms.begin(), ms.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ms.size())));
  return ms[std::min(ms.size(), std::max<std::size_t>(rank, 1)) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rounds = bench::smoke_or<std::size_t>(9, 1), tasks = bench::smoke_or<std::size_t>(50, 3);
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds") rounds = std::max<std::size_t>(1, std::stoul(argv[++i]));
    else if (a == "--tasks") tasks = std::max<std::size_t>(1, std::stoul(argv[++i]));
  }
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  std::string pattern = (base / "telvo-bench-task-events-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  std::vector<double> relayed, through_thread;
  {
    EventWay relay(dir / "relay.db", false);
    EventWay pumped(dir / "thread.db", true);
    for (std::size_t r = 0; r < rounds; ++r) {
      for (std::size_t i = 0; i < tasks; ++i) relayed.push_back(relay.one_task());
      for (std::size_t i = 0; i < tasks; ++i) through_thread.push_back(pumped.one_task());
    }
  }
  std::filesystem::remove_all(dir);
  const double p99 = percentile(relayed, 0.99);
  std::printf(
      "task.completed after its body's return, task database in %s, %zu tasks in %zu rounds: relayed p50 %.3f ms, "
      "p99 %.3f ms, max %.3f ms (aim: p99 within 1 ms: %s); through a thread p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
      base.c_str(), relayed.size(), rounds, percentile(relayed, 0.5), p99, percentile(relayed, 1.0),
      p99 <= 1.0 ? "met" : "MISSED", percentile(through_thread, 0.5), percentile(through_thread, 0.99),
      percentile(through_thread, 1.0));
  return 0;
}
