#include "provider_host/families/kelm_production/kelm_read_refusals.hpp"
#include "provider_host/host/frame_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "platform/std_streams.hpp"
#include "provider_host/families/shared/download_intents.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/read_query_pool.hpp"
#include "provider_host/routing/family_stores.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_families.hpp"
#include "support/test_gate.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::provider_host {
namespace {

using namespace std::chrono_literals;

class LockedSink final : public FrameSink {
 public:
  Result<void, HostError> write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    if (fail_writes_) return unexpected(HostError::io("Broken pipe (os error 32)"));
    lines_.emplace_back(line);
    writers_.push_back(std::this_thread::get_id());
    written_.notify_all();
    return {};
  }
  // The thread that wrote the first line holding `text`; none when no line holds it.
  std::optional<std::thread::id> writer_of(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return writers_[i];
    }
    return std::nullopt;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool wait_for_lines(std::size_t n) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, 10s, [&] { return lines_.size() >= n; });
  }
  // Waits until a frame with the id `frame_id` has been written.
  bool wait_for_frame(std::string_view frame_id) {
    const std::string key = R"("frameId":")" + std::string(frame_id) + "\"";
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, 10s, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.find(key) != std::string::npos; });
    });
  }
  void fail_writes() {
    std::lock_guard lock(mutex_);
    fail_writes_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable written_;
  std::vector<std::string> lines_;
  std::vector<std::thread::id> writers_;  // of each line
  bool fail_writes_ = false;
};

// The host's route families, bound without their parts: what the frame loop asks of a frame.
const RouteTable& host_routes() {
  static const RouteTable table = RouteTable::build(route_families(), RouteFacilities{}).value();
  return table;
}

Admission admission_of(std::string_view kind, std::string_view method) {
  const std::string line = R"({"frameVersion":"0.1","frameId":"f","kind":")" + std::string(kind) +
                           R"(","payload":{"method":")" + std::string(method) + "\"}}";
  return frame_admission(host_routes(), decode_inbound_frame(line, {.resolver = &host_routes()}).value());
}

class BlockingReads final : public ReadQueryHandler {
 public:
  DispatchOutcome handle_read_query(InboundRequest request) override {
    {
      std::lock_guard lock(mutex_);
      ++entered_;
    }
    entered_changed_.notify_all();
    gate_.wait();
    return DispatchOutcome::response(json::Value("read " + request.request_id));
  }
  ReadRefusals read_refusals(const InboundRequest&) const override {
    return ReadRefusals{json::Value("unavailable"), json::Value("busy")};
  }
  void open() { gate_.open(); }
  // Until `reads` reads are held here (10 s at most).
  bool wait_entered(int reads) {
    std::unique_lock lock(mutex_);
    return entered_changed_.wait_for(lock, 10s, [&] { return entered_ >= reads; });
  }

 private:
  ::telvo::testing::TestGate gate_{"the blocked reads' gate"};
  std::mutex mutex_;
  std::condition_variable entered_changed_;
  int entered_ = 0;
};

// A host whose answers are easy to recognise in the output.
class FakeHost final : public FrameLoopHost {
 public:
  std::vector<EventFrame> take_queued_events() override {
    std::lock_guard lock(mutex);
    return std::exchange(queued, {});
  }
  std::vector<EventFrame> take_pending_intents() override { return intents.take_pending_intents(); }
  void set_event_waker(std::function<void()> wake) override {
    std::lock_guard lock(mutex);
    event_waker = std::move(wake);
  }
  // As a task runtime's relay queues an event: then the loop is woken.
  void queue_event(std::string id) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      queued.push_back(EventFrame{std::move(id), json::Value()});
      wake = event_waker;
    }
    if (wake) wake();
  }
  Result<std::vector<EventFrame>, HostError> advance_demo_tasks() override {
    std::lock_guard lock(mutex);
    ++demo_steps;
    return std::vector<EventFrame>{EventFrame{"demo-" + std::to_string(demo_steps), json::Value()}};
  }
  Result<DispatchOutcome, HostError> dispatch(InboundFrame&& frame) override {
    if (frame.kind == "request") return request(frame.request->route->method);
    std::lock_guard lock(mutex);
    if (frame.kind == "prepare_shutdown") {
      queued.push_back(EventFrame{"late-event", json::Value()});
      return DispatchOutcome::shutdown_completion(json::Value("bye"));
    }
    if (frame.kind == "event") return DispatchOutcome::response_and_event(json::Value("r"), "ev-1", json::Value(1u));
    if (frame.kind == "handshake") return DispatchOutcome::response(json::Value("hello"));
    return DispatchOutcome::protocol_error(json::Value("odd"));
  }
  // A request that a lane runs (a page, an inspection, a plan, a share image, a recipe list) holds
  // its thread until a "task." request has been answered and the lanes are not held
  // (release_lanes), or for `hold` at most; every request records the order in which it was
  // answered.
  Result<DispatchOutcome, HostError> request(const std::string& method) {
    std::unique_lock lock(mutex);
    threads[method] = std::this_thread::get_id();
    // "test.wait" holds the loop until the test opens the gate.
    if (method == "test.wait") {
      lock.unlock();
      gate.wait();
      lock.lock();
    }
    if (method.starts_with("catalog.") || method.starts_with("production.") || method.find("ShareImage") != std::string::npos ||
        method == "recipe.list" || method == "library.list") {
      task_list_answered.wait_for(lock, hold, [&] {
        return !hold_lanes &&
               std::any_of(answered.begin(), answered.end(), [](const std::string& m) { return m.starts_with("task."); });
      });
    }
    answered.push_back(method);
    if (method.starts_with("task.")) task_list_answered.notify_all();
    return DispatchOutcome::response(json::Value(method));
  }
  void release_lanes() {
    std::lock_guard lock(mutex);
    hold_lanes = false;
    task_list_answered.notify_all();
  }
  Result<void, HostError> checkpoint() override {
    ++checkpoints;
    if (fail_checkpoint) return unexpected(HostError::store("database is locked"));
    return {};
  }
  std::shared_ptr<ReadQueryHandler> read_query_handler() override { return reads; }
  Admission admission(const InboundFrame& frame) override { return frame_admission(host_routes(), frame); }
  std::shared_ptr<const RequestResolver> resolver() const override {
    return std::shared_ptr<const RequestResolver>(&host_routes(), [](const RequestResolver*) {});
  }
  bool may_answer_before(const ResolvedRequest& earlier, const ResolvedRequest& later) override {
    return provider_host::may_answer_before(earlier.family_name, later.family_name);
  }

  std::mutex mutex;
  std::vector<EventFrame> queued;
  std::function<void()> event_waker;
  DownloadIntentRegistry intents;
  int demo_steps = 0;
  int checkpoints = 0;
  bool fail_checkpoint = false;
  std::shared_ptr<ReadQueryHandler> reads;
  std::condition_variable task_list_answered;
  std::chrono::milliseconds hold = 20s;
  bool hold_lanes = false;
  std::vector<std::string> answered;
  std::map<std::string, std::thread::id> threads;
  ::telvo::testing::TestGate gate{"the test.wait gate"};
};

// Runs the loop on a thread over a pipe for its input.
class LoopRun {
 public:
  LoopRun(FakeHost& host, LockedSink& sink, InputBound bound = {}) {
    int fds[2];
    EXPECT_TRUE(::telvo::testing::make_pipe(fds));
    write_fd_ = fds[1];
    result_ = std::async(std::launch::async, [&host, &sink, fd = fds[0], bound = std::move(bound)]() mutable {
      return serve_frames(host, fd, sink, std::move(bound));
    });
  }
  ~LoopRun() { close_input(); }
  void send(std::string_view bytes) {
    (void)platform::write_all(write_fd_, bytes);  // fails when the loop ended and its reader closed the pipe
  }
  void close_input() {
    if (write_fd_ >= 0) platform::close_fd(write_fd_);
    write_fd_ = -1;
  }
  Result<void, HostError> finish() { return result_.get(); }

 private:
  int write_fd_ = -1;
  std::future<Result<void, HostError>> result_;
};

std::string frame(std::string_view kind, std::string_view id = "f") {
  return R"({"frameVersion":"0.1","frameId":")" + std::string(id) + R"(","kind":")" + std::string(kind) + "\"}";
}

// "frameId:kind" of every written line.
std::vector<std::string> summary(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto v = json::parse_json_value_text(line).value();
    out.push_back(v.get("frameId")->as_string() + ":" + v.get("kind")->as_string());
  }
  return out;
}

TEST(FrameLoopTest, EachLineAdvancesDemosWritesEventsAndIntentsThenItsAnswer) {
  FakeHost host;
  LockedSink sink;
  {
    LoopRun run(host, sink);
    // Everything in one write so that no idle turn sees the queued event and intent first.
    {
      std::lock_guard lock(host.mutex);
      host.queued.push_back(EventFrame{"queued-1", json::Value()});
    }
    host.intents.queue_download_intent_event("dl-x", "abandon");
    run.send(frame("handshake", "h1") + "\r\r\n" + "\n" +
             R"({"frameVersion":"0.2","frameId":"v2","kind":"handshake"})" "\n" +
             R"({"frameVersion":"0.1","frameId":"","kind":"handshake"})" "\n" + frame("event", "e1") + "\n" +
             frame("mystery", "m1"));  // the last line has no line feed
    run.close_input();
    ASSERT_TRUE(run.finish().has_value());
  }
  auto lines = summary(sink.lines());
  // Queued event and intent may already go out on an idle turn before the first line.
  std::vector<std::string> without_early(lines.begin(), lines.end());
  std::erase(without_early, "queued-1:event");
  std::erase(without_early, "download-intent-dl-x-1:event");
  EXPECT_EQ(without_early, (std::vector<std::string>{
                               "demo-1:event", "h1:response",
                               "demo-2:event", "invalid:protocol_error",  // the empty line
                               "demo-3:event", "v2:protocol_error",
                               "demo-4:event", ":protocol_error",
                               "demo-5:event", "e1:response", "ev-1:event",
                               "demo-6:event", "m1:protocol_error",
                           }));
  EXPECT_EQ(lines.size(), without_early.size() + 2);
  EXPECT_EQ(host.checkpoints, 0);
}

TEST(FrameLoopTest, IntentQueuedWhileIdleGoesOutWithoutWaitingForALine) {
  FakeHost host;
  LockedSink sink;
  LoopRun run(host, sink);
  host.intents.queue_download_intent_event("dl-7", "retry");
  ASSERT_TRUE(sink.wait_for_lines(1));
  EXPECT_EQ(summary(sink.lines()), (std::vector<std::string>{"download-intent-dl-7-1:event"}));
  EXPECT_EQ(host.demo_steps, 0);
  run.close_input();
  EXPECT_TRUE(run.finish().has_value());
}

TEST(FrameLoopTest, TaskEventsQueuedWhileNoLineComesWakeTheLoopAndGoOutInOrder) {
  FakeHost host;
  LockedSink sink;
  LoopRun run(host, sink);
  run.send(frame("handshake", "h1") + "\n");
  ASSERT_TRUE(sink.wait_for_frame("h1")) << "waited for the handshake's answer";
  {
    std::lock_guard lock(host.mutex);
    ASSERT_TRUE(host.event_waker) << "the loop gives the host its wake-up before its first turn";
  }
  std::thread producer([&] {
    for (const char* id : {"ev-a", "ev-b", "ev-c"}) host.queue_event(id);
  });
  producer.join();
  ASSERT_TRUE(sink.wait_for_frame("ev-c")) << "waited for the last event, with no line sent";
  EXPECT_EQ(host.demo_steps, 1);
  run.send(frame("handshake", "h2") + "\n");
  run.close_input();
  ASSERT_TRUE(run.finish().has_value());
  EXPECT_EQ(summary(sink.lines()), (std::vector<std::string>{"demo-1:event", "h1:response", "ev-a:event", "ev-b:event",
                                                             "ev-c:event", "demo-2:event", "h2:response"}));
}

// While the loop waits for a line, a queued task event is written by the thread that queued it,
// with no wake-up of the loop between; a write that fails there ends the loop with its error.
TEST(FrameLoopTest, AnEventQueuedWhileTheLoopWaitsIsWrittenByTheQueuingThread) {
  FakeHost host;
  LockedSink sink;
  LoopRun run(host, sink);
  run.send(frame("handshake", "h1") + "\n");
  ASSERT_TRUE(sink.wait_for_frame("h1")) << "waited for the handshake's answer";
  // An event queued before the loop has begun its wait is the loop's to write: each try lets the
  // loop reach its wait first, and the first that finds it waiting settles it.
  bool by_queuer = false;
  for (int attempt = 0; attempt < 50 && !by_queuer; ++attempt) {
    std::this_thread::sleep_for(20ms);
    const std::string id = "ev-" + std::to_string(attempt);
    std::thread::id queuer;
    std::thread producer([&] {
      queuer = std::this_thread::get_id();
      host.queue_event(id);
    });
    producer.join();
    ASSERT_TRUE(sink.wait_for_frame(id)) << "waited for " << id;
    by_queuer = sink.writer_of(id) == queuer;
  }
  EXPECT_TRUE(by_queuer) << "every event waited for the loop to write it";
  sink.fail_writes();
  std::thread([&] { host.queue_event("ev-failed"); }).join();
  auto ended = run.finish();
  ASSERT_FALSE(ended.has_value()) << "the failed write ended the loop";
  EXPECT_EQ(ended.error().kind, HostError::Kind::Io);
}

TEST(FrameLoopTest, LineOfExactlyTheLimitIsServedAndOneByteMoreEndsTheLoop) {
  FakeHost host;
  LockedSink sink;
  LoopRun run(host, sink);
  std::thread writer([&] {
    run.send(std::string(kMaxFrameLineBytes - 1, 'x') + "\n");
    run.send(std::string(kMaxFrameLineBytes, 'y') + "\n");
    run.send(frame("handshake", "after") + "\n");
    run.close_input();
  });
  auto result = run.finish();
  writer.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HostError::Kind::OversizedFrame);
  EXPECT_EQ(result.error().to_string(), "Provider frame exceeded 16 MiB");
  EXPECT_EQ(summary(sink.lines()), (std::vector<std::string>{"demo-1:event", "invalid:protocol_error"}));
}

// A Kelm read sent in the same write as the shutdown, still running when the shutdown is
// answerable, is answered as it would be without the shutdown, before it.
TEST(FrameLoopTest, ShutdownWaitsForTheReadsBeforeItThenCheckpointsThenTheFinalResponse) {
  FakeHost host;
  auto reads = std::make_shared<BlockingReads>();
  host.reads = reads;
  LockedSink sink;
  LoopRun run(host, sink);
  const std::string query =
      R"({"frameVersion":"0.1","frameId":"q1","kind":"request","payload":{"contractVersion":"0.1",)"
      R"("requestId":"r1","correlationId":"c1","kind":"query","method":"kelm.production.list"}})";
  run.send(query + "\n" + frame("prepare_shutdown", "s1") + "\n" + frame("handshake", "never") + "\n");
  // The read finishes only once the shutdown has been taken and waits.
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    reads->open();
  });
  const auto finished = run.finish();
  opener.join();
  ASSERT_TRUE(finished.has_value());
  auto lines = sink.lines();
  EXPECT_EQ(summary(lines), (std::vector<std::string>{"demo-1:event", "demo-2:event", "q1:response", "s1:response"}));
  EXPECT_NE(lines[2].find("read r1"), std::string::npos) << lines[2];
  EXPECT_EQ(host.checkpoints, 1);
}

// What was committed is in the write-ahead log whether or not the checkpoint folds it in: the
// stop is answered, and the failed checkpoint then ends the loop with its error.
TEST(FrameLoopTest, FailedShutdownCheckpointEndsTheLoopAfterTheFinalResponse) {
  FakeHost host;
  host.fail_checkpoint = true;
  LockedSink sink;
  LoopRun run(host, sink);
  run.send(frame("prepare_shutdown", "s1") + "\n" + frame("handshake", "never") + "\n");
  auto result = run.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Provider store failed: database is locked");
  EXPECT_EQ(host.checkpoints, 1);
  EXPECT_EQ(summary(sink.lines()), (std::vector<std::string>{"demo-1:event", "s1:response"}));
}

TEST(FrameLoopTest, EndOfInputWaitsForOutstandingReads) {
  FakeHost host;
  auto reads = std::make_shared<BlockingReads>();
  host.reads = reads;
  LockedSink sink;
  LoopRun run(host, sink);
  const ::telvo::testing::ScopeExit open_reads([&] { reads->open(); });
  for (const char* id : {"q1", "q2"}) {
    run.send(std::string(R"({"frameVersion":"0.1","frameId":")") + id +
             R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":")" + id +
             R"(","kind":"query","method":"kelm.production.recipeMaterialPlan"}})" "\n");
  }
  run.close_input();
  ASSERT_TRUE(sink.wait_for_lines(2));
  reads->open();
  ASSERT_TRUE(run.finish().has_value());
  auto lines = summary(sink.lines());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "q1:response"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "q2:response"), 1);
  EXPECT_EQ(host.checkpoints, 0);
}

std::string request_frame(std::string_view id, std::string_view method) {
  return R"({"frameVersion":"0.1","frameId":")" + std::string(id) +
         R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":")" + std::string(id) +
         R"(","kind":"command","method":")" + std::string(method) + "\"}}";
}

// A request whose params make its line `bytes` long at least.
std::string long_request(std::string_view id, std::string_view method, std::string_view kind, std::size_t bytes,
                         std::string_view version = "0.1") {
  std::string line = R"({"frameVersion":")" + std::string(version) + R"(","frameId":")" + std::string(id) +
                     R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":")" + std::string(id) +
                     R"(","kind":")" + std::string(kind) + R"(","method":")" + std::string(method) + R"(","params":{"blob":")";
  line.append(bytes, 'x');
  return line + "\"}}}";
}

// The same with its method after the params; with `first`, the payload names a method before the
// params too, which the one after them replaces.
std::string long_request_method_last(std::string_view id, std::string_view method, std::size_t bytes,
                                     std::string_view first = {}) {
  std::string line = R"({"frameVersion":"0.1","frameId":")" + std::string(id) +
                     R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":")" + std::string(id) +
                     R"(","kind":"command",)";
  if (!first.empty()) line += R"("method":")" + std::string(first) + R"(",)";
  line += R"("params":{"blob":")";
  line.append(bytes, 'x');
  return line + R"("},"method":")" + std::string(method) + "\"}}";
}

std::string query_frame(std::string_view id, std::string_view method) {
  std::string frame = request_frame(id, method);
  frame.replace(frame.find(R"("kind":"command")"), 16, R"("kind":"query")");
  return frame;
}

// Lines of a megabyte and more are decoded aside, yet every frame is answered once, and each
// answer but a small query's comes in the order of the lines: a long line keeps its place, and so
// do the frames behind it (a long query too); bad long lines get the answers of bad short ones. A
// query whose family shares a store with the long line's (the recipe family writes job documents
// and, resolving on a task, the task database) keeps its place too, also when the long line names
// another method first and the one it runs after its params.
TEST(FrameLoopTest, LongLinesAreAnsweredInTheirPlace) {
  constexpr std::size_t kLong = std::size_t{2} << 20;
  const struct {
    std::vector<std::string> lines;
    std::vector<std::string> in_order;  // "frameId:kind" of every answer but those below
    std::vector<std::string> anywhere;
  } cases[] = {
      {{long_request("L1", "big.first", "command", kLong), request_frame("s1", "small.after"), query_frame("q1", "task.get"),
        long_request("L2", "big.query", "query", kLong), request_frame("s2", "small.last")},
       {"L1:response", "s1:response", "L2:response", "s2:response"},
       {"q1:response"}},
      {{long_request("L1", "recipe.save", "command", kLong), query_frame("n1", "environment.checkNetwork"),
        query_frame("q1", "recipe.get"), query_frame("t1", "task.get"), request_frame("s1", "small.after")},
       {"L1:response", "q1:response", "t1:response", "s1:response"},
       {"n1:response"}},
      {{long_request_method_last("L1", "big.first", kLong), query_frame("t1", "task.get")}, {"L1:response"}, {"t1:response"}},
      {{long_request_method_last("L1", "recipe.save", kLong, "big.first"), query_frame("q1", "recipe.get"),
        query_frame("n1", "environment.checkNetwork")},
       {"L1:response", "q1:response"},
       {"n1:response"}},
      {{std::string(kLong, 'x'), request_frame("s1", "small.after")}, {"invalid:protocol_error", "s1:response"}, {}},
      {{long_request("L1", "big.first", "command", kLong, "0.2"), request_frame("s1", "small.after")},
       {"L1:protocol_error", "s1:response"},
       {}},
      {{long_request("L1", "big.first", "command", kLong), long_request("L2", "big.second", "command", kLong),
        frame("prepare_shutdown", "s1"), request_frame("late", "small.late")},
       {"L1:response", "L2:response", "s1:response"},
       {}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    LockedSink sink;
    {
      LoopRun run(host, sink);
      std::thread writer([&] {
        for (const std::string& line : c.lines) run.send(line + "\n");
        run.close_input();
      });
      const auto finished = run.finish();
      writer.join();
      ASSERT_TRUE(finished.has_value());
    }
    std::vector<std::string> in_order;
    std::vector<std::string> anywhere;
    for (const std::string& line : summary(sink.lines())) {
      if (line.ends_with(":event")) continue;
      const bool floating = std::find(c.anywhere.begin(), c.anywhere.end(), line) != c.anywhere.end();
      (floating ? anywhere : in_order).push_back(line);
    }
    EXPECT_EQ(in_order, c.in_order) << c.in_order.front();
    EXPECT_EQ(anywhere, c.anywhere) << c.in_order.front();
  }
}

// Batches of short lines come decoded by the reader, others as text: lines of both kinds, and
// bad ones, in writes that mix them or not, are answered in their order.
TEST(FrameLoopTest, DecodedAndTextBatchesKeepTheOrderOfTheLines) {
  const std::string medium = long_request("m1", "medium.line", "command", 4096);
  const std::vector<std::string> writes = {
      request_frame("s1", "small.one") + "\n" + "{bad\n" + request_frame("s2", "small.two") + "\n",
      request_frame("s3", "small.three") + "\n" + medium + "\n" + request_frame("s4", "small.four") + "\n",
      request_frame("s5", "small.five") + "\n",
      medium + "\n",
      request_frame("s6", "small.six"),  // the input ends without a line feed
  };
  FakeHost host;
  LockedSink sink;
  {
    LoopRun run(host, sink);
    std::thread writer([&] {
      for (const std::string& bytes : writes) run.send(bytes);
      run.close_input();
    });
    const auto finished = run.finish();
    writer.join();
    ASSERT_TRUE(finished.has_value());
  }
  std::vector<std::string> answers = summary(sink.lines());
  std::erase_if(answers, [](const std::string& line) { return line.ends_with(":event"); });
  EXPECT_EQ(answers, (std::vector<std::string>{"s1:response", "invalid:protocol_error", "s2:response", "s3:response",
                                               "m1:response", "s4:response", "s5:response", "m1:response",
                                               "s6:response"}));
}

// A long line that a lane runs (a library page: the catalog's page lane) keeps its place until the
// lane has answered it, not only until it is handed over: a task.get sent after it, whether the
// line is still being decoded or already under way in the lane, is answered after it, and so is
// every frame behind that one. A query of a family that shares no store with the catalog's is
// answered meanwhile. (The page holds the lane until a task request is answered, or `hold`.)
TEST(FrameLoopTest, ALongLineALaneRunsKeepsTheQueriesThatReadItsWorkBehindItsAnswer) {
  constexpr std::size_t kLong = std::size_t{2} << 20;
  FakeHost host;
  host.hold = 300ms;
  LockedSink sink;
  {
    LoopRun run(host, sink);
    run.send(long_request("L1", "catalog.ingestLibraryPage", "command", kLong) + "\n" +
             query_frame("g1", "environment.observeGameWindow") + "\n" + query_frame("t1", "task.get") + "\n");
    // Once the lane runs the page, a second task.get and a command come.
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(host.mutex);
        if (host.threads.contains("catalog.ingestLibraryPage")) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    run.send(query_frame("t2", "task.get") + "\n" + request_frame("s1", "small.after") + "\n");
    run.close_input();
    ASSERT_TRUE(run.finish().has_value());
  }
  std::vector<std::string> responses;
  for (const std::string& line : summary(sink.lines())) {
    if (line.ends_with(":response")) responses.push_back(line);
  }
  EXPECT_EQ(responses,
            (std::vector<std::string>{"g1:response", "L1:response", "t1:response", "t2:response", "s1:response"}));
  EXPECT_EQ(host.answered, (std::vector<std::string>{"environment.observeGameWindow", "catalog.ingestLibraryPage",
                                                     "task.get", "task.get", "small.after"}));
}

// A page under way holds only the catalog lane: task.list sent after it is answered first, and the
// catalog answers follow in the order their requests came, from one thread that is not the loop's.
TEST(FrameLoopTest, APageUnderWayHoldsNoOtherRequest) {
  FakeHost host;
  LockedSink sink;
  {
    LoopRun run(host, sink);
    run.send(request_frame("p1", "catalog.ingestLibraryPage") + "\n" + request_frame("p2", "catalog.list") + "\n" +
             request_frame("t1", "task.list") + "\n");
    run.close_input();
    ASSERT_TRUE(run.finish().has_value());
  }
  std::vector<std::string> responses;
  for (const std::string& line : summary(sink.lines())) {
    if (line.ends_with(":response")) responses.push_back(line);
  }
  EXPECT_EQ(responses, (std::vector<std::string>{"t1:response", "p1:response", "p2:response"}));
  EXPECT_EQ(host.answered, (std::vector<std::string>{"task.list", "catalog.ingestLibraryPage", "catalog.list"}));
  EXPECT_EQ(host.threads["catalog.ingestLibraryPage"], host.threads["catalog.list"]);
  EXPECT_NE(host.threads["catalog.ingestLibraryPage"], host.threads["task.list"]);
}

// Inspections and plans run on a lane of their own: a task.list sent after them is answered first,
// and they answer in the order they came, from one thread that is neither the loop's nor the
// catalog lane's; other production methods stay on the loop.
TEST(FrameLoopTest, InspectionsAndPlansRunOnTheProductionLane) {
  FakeHost host;
  LockedSink sink;
  {
    LoopRun run(host, sink);
    run.send(request_frame("s1", "production.startInspection") + "\n" + request_frame("c1", "catalog.list") + "\n" +
             request_frame("s2", "production.requestPlan") + "\n" + request_frame("t1", "task.list") + "\n");
    run.close_input();
    ASSERT_TRUE(run.finish().has_value());
  }
  std::vector<std::string> responses;
  for (const std::string& line : summary(sink.lines())) {
    if (line.ends_with(":response")) responses.push_back(line);
  }
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(responses[0], "t1:response");
  const auto at = [&](const std::string& id) { return std::find(responses.begin(), responses.end(), id) - responses.begin(); };
  EXPECT_LT(at("s1:response"), at("s2:response"));
  EXPECT_EQ(host.threads["production.startInspection"], host.threads["production.requestPlan"]);
  EXPECT_NE(host.threads["production.startInspection"], host.threads["task.list"]);
  EXPECT_NE(host.threads["production.startInspection"], host.threads["catalog.list"]);
}

TEST(FrameLoopTest, OnlyInspectionAndPlanRequestsTakeTheProductionLane) {
  const struct {
    std::string_view kind;
    std::string_view method;
    bool lane;
  } cases[] = {
      {"request", "production.startInspection", true}, {"request", "production.requestPlan", true},
      {"request", "production.getPlan", false},        {"request", "production.confirmPlan", false},
      {"request", "production.startinspection", false}, {"event", "production.requestPlan", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admission_of(c.kind, c.method).lane == Lane::production, c.lane) << c.kind << " " << c.method;
  }
}

// Share image reads and exports and the recipe list run on the document lane: a task.get sent
// after them is answered while they are under way, and they answer in the order they came, from
// one thread that is not the loop's.
TEST(FrameLoopTest, ShareImagesAndRecipeListsRunOnTheDocumentLane) {
  FakeHost host;
  LockedSink sink;
  {
    LoopRun run(host, sink);
    run.send(request_frame("r1", "kelm.production.readShareImage") + "\n" + request_frame("l1", "recipe.list") + "\n" +
             request_frame("e1", "kelm.production.exportShareImage") + "\n" + request_frame("t1", "task.get") + "\n");
    run.close_input();
    ASSERT_TRUE(run.finish().has_value());
  }
  std::vector<std::string> responses;
  for (const std::string& line : summary(sink.lines())) {
    if (line.ends_with(":response")) responses.push_back(line);
  }
  EXPECT_EQ(responses, (std::vector<std::string>{"t1:response", "r1:response", "l1:response", "e1:response"}));
  EXPECT_EQ(host.threads["kelm.production.readShareImage"], host.threads["recipe.list"]);
  EXPECT_EQ(host.threads["kelm.production.readShareImage"], host.threads["kelm.production.exportShareImage"]);
  EXPECT_NE(host.threads["kelm.production.readShareImage"], host.threads["task.get"]);
}

// A Kelm production request or a recipe save that the loop answers while the document lane is busy
// waits in that lane's queue, since the lane's requests may read what it changes; the requests of
// its family sent after it queue behind it, and a task.get sent after them is answered while the
// lane is held (the lane's requests hold their thread until a task request has been answered, which
// a loop waiting for the lane would never do). With the lane idle the writer runs on the loop.
TEST(FrameLoopTest, WritersQueueBehindTheDocumentLaneWithoutHoldingTheLoop) {
  const struct {
    std::vector<std::string> methods;  // sent in this order, the last on the loop
    std::vector<std::string> answered;
    std::vector<std::string> on_lane;  // answered on the thread of the first
  } cases[] = {
      {{"kelm.production.exportShareImage", "kelm.production.open", "task.get"},
       {"task.get", "kelm.production.exportShareImage", "kelm.production.open"},
       {"kelm.production.open"}},
      {{"kelm.production.readShareImage", "recipe.save", "recipe.get", "task.get"},
       {"task.get", "kelm.production.readShareImage", "recipe.save", "recipe.get"},
       {"recipe.save", "recipe.get"}},
      {{"recipe.list", "kelm.production.get", "kelm.production.exportShareImage", "task.get"},
       {"task.get", "recipe.list", "kelm.production.get", "kelm.production.exportShareImage"},
       {"kelm.production.get"}},
      {{"recipe.save", "task.get"}, {"recipe.save", "task.get"}, {}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    LockedSink sink;
    {
      LoopRun run(host, sink);
      std::string lines;
      for (std::size_t i = 0; i < c.methods.size(); ++i) lines += request_frame("m" + std::to_string(i), c.methods[i]) + "\n";
      run.send(lines);
      run.close_input();
      ASSERT_TRUE(run.finish().has_value());
    }
    EXPECT_EQ(host.answered, c.answered) << c.methods[1];
    for (const std::string& method : c.on_lane) {
      EXPECT_EQ(host.threads[method], host.threads[c.methods.front()]) << method;
      EXPECT_NE(host.threads[method], host.threads["task.get"]) << method;
    }
    if (c.on_lane.empty()) {
      EXPECT_EQ(host.threads[c.methods.front()], host.threads["task.get"]);
    }
  }
}

TEST(FrameLoopTest, ShutdownWaitsForTheDocumentLane) {
  FakeHost host;
  host.hold = 300ms;
  LockedSink sink;
  LoopRun run(host, sink);
  run.send(request_frame("r1", "kelm.production.readShareImage") + "\n" + frame("prepare_shutdown", "s1") + "\n");
  ASSERT_TRUE(run.finish().has_value());
  EXPECT_EQ(summary(sink.lines()),
            (std::vector<std::string>{"demo-1:event", "demo-2:event", "r1:response", "s1:response"}));
  EXPECT_EQ(host.checkpoints, 1);
}

TEST(FrameLoopTest, OnlyShareImagesAndTheRecipeListTakeTheDocumentLane) {
  const struct {
    std::string_view kind;
    std::string_view method;
    bool lane;
    bool waits;
    bool family;  // follows the lane while one of its family's requests waits there
  } cases[] = {
      {"request", "kelm.production.readShareImage", true, false, false},
      {"request", "kelm.production.exportShareImage", true, false, false},
      {"request", "recipe.list", true, false, false},
      {"request", "kelm.production.get", false, true, true},
      {"request", "kelm.production.open", false, true, true},
      {"request", "recipe.save", false, true, true},
      {"request", "recipe.get", false, false, true},
      {"request", "task.get", false, false, false},
      {"request", "kelm.production.readshareimage", false, true, true},
      {"event", "recipe.list", false, false, false},
  };
  for (const auto& c : cases) {
    const Admission admitted = admission_of(c.kind, c.method);
    EXPECT_EQ(admitted.lane == Lane::document, c.lane) << c.kind << " " << c.method;
    EXPECT_EQ(admitted.after_document_lane, c.waits) << c.kind << " " << c.method;
    EXPECT_EQ(admitted.document_family, c.family) << c.kind << " " << c.method;
  }
}

// A writer that does not wait for its answers: while the document lane is held on its first
// request and the frames behind it wait for their answers there, no more than the input bound (by
// frames, or by bytes) is handed over, whoever reads the input; then every frame is answered once,
// those of the loop and those of the document lane each in the order they came, and the shutdown
// sent last is answered after the lane's answers.
TEST(FrameLoopTest, AWriterThatDoesNotWaitIsHeldAtTheInputBound) {
  struct Case {
    std::size_t frames;
    std::size_t bytes;
  };
  for (const Case c : {Case{InputBound{}.frames, InputBound{}.bytes}, Case{100000, 4096}}) {
    FakeHost host;
    host.hold_lanes = true;
    LockedSink sink;
    std::mutex mutex;
    std::condition_variable held_changed;
    std::size_t most_frames = 0;
    std::size_t most_bytes = 0;
    InputBound bound;
    bound.frames = c.frames;
    bound.bytes = c.bytes;
    bound.held = [&](std::size_t frames, std::size_t bytes) {
      std::lock_guard lock(mutex);
      most_frames = std::max(most_frames, frames);
      most_bytes = std::max(most_bytes, bytes);
      held_changed.notify_all();
    };
    constexpr int kFrames = 10000;
    std::vector<std::string> ids;
    std::string longest;
    LoopRun run(host, sink, bound);
    std::vector<std::string> lines = {request_frame("w", "recipe.list")};
    for (int i = 1; i + 1 < kFrames; ++i) {
      // More than the bound's frames wait on the lane.
      const bool lane = i % 4 != 0;
      lines.push_back(request_frame((lane ? "d" : "l") + std::to_string(i), lane ? "recipe.list" : "task.get"));
    }
    lines.push_back(frame("prepare_shutdown", "s"));
    for (const std::string& line : lines) longest = std::max(longest, line, [](auto& a, auto& b) { return a.size() < b.size(); });
    std::thread writer([&] {
      for (const std::string& line : lines) run.send(line + "\n");
    });
    bool reached = false;
    {
      std::unique_lock lock(mutex);
      reached = held_changed.wait_for(lock, 20s, [&] { return most_frames >= c.frames || most_bytes >= c.bytes; });
    }
    host.release_lanes();
    writer.join();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(run.finish().has_value());
    EXPECT_LE(most_frames, c.frames);
    EXPECT_LT(most_bytes, c.bytes + longest.size() + 1);
    std::vector<std::string> loop_ids, lane_ids, all;
    for (const std::string& line : summary(sink.lines())) {
      if (!line.ends_with(":response")) continue;
      all.push_back(line);
      const std::string id = line.substr(0, line.find(':'));
      if (id.starts_with("l")) loop_ids.push_back(id);
      if (id.starts_with("d")) lane_ids.push_back(id);
    }
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kFrames));
    const auto w_answer = std::find(all.begin(), all.end(), "w:response");
    ASSERT_NE(w_answer, all.end());
    EXPECT_TRUE(std::none_of(all.begin(), w_answer, [](const std::string& line) { return line.starts_with("d"); }));
    EXPECT_EQ(all.back(), "s:response");
    const auto number = [](const std::string& id) { return std::stoi(id.substr(1)); };
    const auto in_order = [&](const std::vector<std::string>& v) {
      return std::is_sorted(v.begin(), v.end(), [&](auto& a, auto& b) { return number(a) < number(b); });
    };
    EXPECT_EQ(loop_ids.size() + lane_ids.size(), static_cast<std::size_t>(kFrames - 2));
    EXPECT_TRUE(in_order(loop_ids));
    EXPECT_TRUE(in_order(lane_ids));
  }
}

// Lines whose values take far more once decoded than as text (arrays of zeros in the payload of a
// frame that is no request, which the decoder builds), sent by a writer that does not wait: what
// the decoded frames and the lines not yet decoded count for stays within the bound and one line,
// whether the lines are decoded aside (a megabyte and more) or where the input is read, and every
// line is answered. One line's decoding passes the bound, so it is reached whoever reads.
TEST(FrameLoopTest, WhatDecodedFramesTakeStaysWithinTheBoundWhateverTheLinesHold) {
  const auto zeros_event = [](const std::string& id, std::size_t values) {
    std::string line = R"({"frameVersion":"0.1","frameId":")" + id + R"(","kind":"event","payload":{"zeros":[0)";
    line.reserve(line.size() + 2 * values + 8);
    for (std::size_t i = 1; i < values; ++i) line += ",0";
    return line + "]}}";
  };
  for (const std::size_t values : {std::size_t{600'000}, std::size_t{200'000}}) {
    SCOPED_TRACE(values);
    FakeHost host;
    LockedSink sink;
    std::mutex mutex;
    std::condition_variable weighed;
    std::size_t most = 0;
    InputBound bound;
    bound.decoded = std::size_t{4} << 20;
    bound.weighed = [&](std::size_t decoded) {
      std::lock_guard lock(mutex);
      most = std::max(most, decoded);
      weighed.notify_all();
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) lines.push_back(zeros_event("L" + std::to_string(i), values));
    lines.push_back(request_frame("s1", "small.after"));
    {
      LoopRun run(host, sink, bound);
      std::thread writer([&] {
        for (const std::string& line : lines) run.send(line + "\n");
        run.close_input();
      });
      bool full = false;
      {
        std::unique_lock lock(mutex);
        full = weighed.wait_for(lock, 20s, [&] { return most >= bound.decoded; });
      }
      writer.join();
      ASSERT_TRUE(full);
      ASSERT_TRUE(run.finish().has_value());
    }
    std::vector<std::string> responses;
    for (const std::string& line : summary(sink.lines())) {
      if (line.ends_with(":response")) responses.push_back(line);
    }
    EXPECT_EQ(responses, (std::vector<std::string>{"L0:response", "L1:response", "L2:response", "L3:response",
                                                   "s1:response"}));
    // Each line decodes to about twenty times its size: four of them would take several times the bound.
    EXPECT_LE(most, bound.decoded + lines[0].size() * kDecodedBytesPerLineByte);
    EXPECT_GT(most, lines[0].size() * 10);
  }
}

// The read workers answer through the fake host's requests, with the refusals of a method that
// waits for room (no busy answer).
class HostReads final : public ReadQueryHandler {
 public:
  explicit HostReads(FakeHost& host) : host_(host) {}
  DispatchOutcome handle_read_query(InboundRequest request) override { return host_.request(request.route->method).value(); }
  ReadRefusals read_refusals(const InboundRequest&) const override {
    return ReadRefusals{json::Value("unavailable"), std::nullopt};
  }

 private:
  FakeHost& host_;
};

std::vector<std::string> responses_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : summary(lines)) {
    if (line.ends_with(":response")) out.push_back(line);
  }
  return out;
}

// A library page under way on the read workers holds no other request: a task.get sent right
// behind it is answered first (the page is held until a task request was answered). A write the
// loop answered before the page was admitted ran before the page: the page reads what it wrote.
TEST(FrameLoopTest, ALibraryPageRunsBesideTheLoopAfterTheWritesBeforeIt) {
  FakeHost host;
  host.reads = std::make_shared<HostReads>(host);
  LockedSink sink;
  {
    LoopRun run(host, sink);
    run.send(request_frame("w1", "library.removeCards") + "\n" + query_frame("l1", "library.list") + "\n" +
             query_frame("t1", "task.get") + "\n");
    run.close_input();
    ASSERT_TRUE(run.finish().has_value());
  }
  EXPECT_EQ(responses_of(sink.lines()), (std::vector<std::string>{"w1:response", "t1:response", "l1:response"}));
  EXPECT_EQ(host.answered, (std::vector<std::string>{"library.removeCards", "task.get", "library.list"}));
  EXPECT_NE(host.threads["library.list"], host.threads["task.get"]);
}

// A read without a busy answer is never refused for room: 40 pages sent at once while the workers
// are held are all answered, in full.
TEST(FrameLoopTest, ReadsWithoutABusyAnswerWaitForRoom) {
  FakeHost host;
  host.hold = 50ms;  // no task request comes: each page is released after this
  host.reads = std::make_shared<HostReads>(host);
  LockedSink sink;
  {
    LoopRun run(host, sink);
    std::string frames;
    for (int i = 0; i < 40; ++i) frames += query_frame("l" + std::to_string(i), "library.list") + "\n";
    run.send(frames);
    run.close_input();
    ASSERT_TRUE(run.finish().has_value());
  }
  const auto lines = sink.lines();
  EXPECT_EQ(responses_of(lines).size(), 40u);
  for (const std::string& line : lines) EXPECT_EQ(line.find("busy"), std::string::npos) << line;
}

// A shutdown waits for the reads that have no busy answer and writes their own answers first.
TEST(FrameLoopTest, ShutdownWaitsForReadsWithoutABusyAnswer) {
  FakeHost host;
  host.hold = 300ms;
  host.reads = std::make_shared<HostReads>(host);
  LockedSink sink;
  LoopRun run(host, sink);
  run.send(query_frame("l1", "library.list") + "\n" + frame("prepare_shutdown", "s1") + "\n");
  ASSERT_TRUE(run.finish().has_value());
  const auto lines = sink.lines();
  EXPECT_EQ(summary(lines), (std::vector<std::string>{"demo-1:event", "demo-2:event", "l1:response", "s1:response"}));
  EXPECT_NE(lines[2].find(R"("library.list")"), std::string::npos) << lines[2];
  EXPECT_EQ(host.checkpoints, 1);
}

// The requests that read the whole library, the task history or the job documents take the read
// workers; the library's commands and single reads stay on the loop.
TEST(FrameLoopTest, WholeLibraryAndTaskListingsTakeTheReadWorkers) {
  const struct {
    std::string_view method;
    std::string_view kind;
    bool pooled;
  } cases[] = {
      {"library.list", "query", true},           {"library.productFiles", "query", true},
      {"library.removalPreview", "query", true}, {"library.removalStatus", "query", true},
      {"library.pendingRemovals", "query", true}, {"task.list", "query", true},
      {"overlay.getSnapshot", "query", true},    {"library.list", "command", false},
      {"library.removeFiles", "command", false}, {"library.removeCards", "command", false},
      {"library.entryMetadata", "query", false}, {"task.get", "query", false},
  };
  for (const auto& c : cases) {
    const std::string line = R"({"frameVersion":"0.1","frameId":"f","kind":"request","payload":{"contractVersion":"0.1",)"
                             R"("method":")" + std::string(c.method) + R"(","kind":")" + std::string(c.kind) + "\"}}";
    const InboundFrame frame = decode_inbound_frame(line, {.resolver = &host_routes()}).value();
    EXPECT_EQ(frame_admission(host_routes(), frame).lane == Lane::read_workers, c.pooled)
        << c.method << " " << c.kind;
  }
  EXPECT_FALSE(host_routes().read_refusals("library.list").busy);
  EXPECT_TRUE(host_routes().read_refusals("kelm.production.list").busy);
  // A Kelm read the workers do not run to its answer is answered by the family's own builder.
  EXPECT_EQ(host_routes().read_refusals("kelm.production.list").unavailable_response, &kelm_unavailable_error_response);
  EXPECT_EQ(host_routes().read_refusals("library.list").unavailable_response, nullptr);
}

// Every frame lets go of its count against the input bound exactly once, wherever it is answered:
// on the loop, refused as no frame or of another version, by a lane, by the read workers, or by the
// read pool at once when it is full. Once they are answered, a line sent alone is the only frame
// the reader counts (a count never let go would stay; one let go twice would take another's).
TEST(FrameLoopTest, EveryFrameLetsGoOfItsCountOnceWhereverItIsAnswered) {
  constexpr std::size_t kLong = std::size_t{1} << 20;
  std::vector<std::string> busy_reads;
  for (int i = 0; i < 40; ++i) busy_reads.push_back(query_frame("b" + std::to_string(i), "library.list"));
  const struct {
    std::string_view path;
    std::vector<std::string> lines;
    std::vector<std::string> answered;  // the frame ids of their answers
    bool busy = false;                  // the reads block until a busy answer has been written
  } cases[] = {
      {"the loop",
       {frame("handshake", "h1"), request_frame("t1", "task.get"), frame("event", "e1")},
       {"h1", "t1", "e1"}},
      {"refused", {"{bad", R"({"frameVersion":"0.2","frameId":"v1","kind":"handshake"})"}, {"invalid", "v1"}},
      {"a lane",
       {request_frame("p1", "catalog.ingestLibraryPage"),
        long_request("p2", "catalog.ingestLibraryPage", "command", kLong), request_frame("d1", "recipe.list")},
       {"p1", "p2", "d1"}},
      {"the read workers",
       {query_frame("q1", "library.list"), long_request("q2", "library.list", "query", kLong)},
       {"q1", "q2"}},
      {"the full read pool", busy_reads, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FakeHost host;
    host.hold = 0ms;
    std::shared_ptr<BlockingReads> blocking;
    if (c.busy) {
      blocking = std::make_shared<BlockingReads>();
      host.reads = blocking;
    } else {
      host.reads = std::make_shared<HostReads>(host);
    }
    LockedSink sink;
    std::mutex mutex;
    std::vector<std::size_t> counted;  // the frames counted at each hand-over
    InputBound bound;
    bound.held = [&](std::size_t frames, std::size_t) {
      std::lock_guard lock(mutex);
      counted.push_back(frames);
    };
    LoopRun run(host, sink, bound);
    // The blocked reads go on as the case ends, however it ends: the loop's end waits for them.
    const ::telvo::testing::ScopeExit open_reads([&] {
      if (blocking) blocking->open();
    });
    std::string input;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      input += c.lines[i] + "\n";
      // The two workers hold the first two reads before the rest come: were they to take their
      // first reads late, the room they made would go to the last reads, not to the first.
      if (c.busy && i == 1) {
        run.send(std::exchange(input, {}));
        ASSERT_TRUE(blocking->wait_entered(2)) << "the workers holding the first two reads";
      }
    }
    run.send(input);
    if (c.busy) {
      // Two held and a full queue behind them: the reads after those are answered busy at once.
      for (std::size_t i = kMaxPendingReads; i < busy_reads.size(); ++i)
        ASSERT_TRUE(sink.wait_for_frame("b" + std::to_string(i))) << "a busy answer";
      const auto lines = sink.lines();
      const auto busy = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.find(R"("busy")") != std::string::npos; });
      EXPECT_EQ(static_cast<std::size_t>(busy), busy_reads.size() - kMaxPendingReads);
      blocking->open();
      for (std::size_t i = 0; i < busy_reads.size(); ++i) ASSERT_TRUE(sink.wait_for_frame("b" + std::to_string(i)));
    }
    for (const std::string& id : c.answered) ASSERT_TRUE(sink.wait_for_frame(id)) << "the answer of " << id;
    // The last answer's count may go a moment after its line is out: a few lines alone, each once
    // the one before is answered, until one is counted alone.
    bool alone = false;
    for (int i = 0; i < 20 && !alone; ++i) {
      const std::string id = "probe" + std::to_string(i);
      run.send(frame("handshake", id) + "\n");
      ASSERT_TRUE(sink.wait_for_frame(id)) << "the answer of " << id;
      std::lock_guard lock(mutex);
      alone = counted.back() == 1;
    }
    run.close_input();
    ASSERT_TRUE(run.finish().has_value());
    EXPECT_TRUE(alone) << "the last count: " << counted.back();
    // None let go twice: the count never wrapped below zero.
    for (const std::size_t frames : counted) EXPECT_LE(frames, c.lines.size() + 1);
  }
}

// A read of the input that fails ends the loop with its error, whoever reads (a folder's
// descriptor: always readable for a wait, and every read of it fails).
TEST(FrameLoopTest, AFailedReadEndsTheLoopWithItsIoError) {
  ::telvo::testing::TempDir dir;
  const int fd = ::open(dir.path().string().c_str(), O_RDONLY);
  if (fd < 0) GTEST_SKIP() << "this system opens no folder as a descriptor to read";
  FakeHost host;
  LockedSink sink;
  auto served = std::async(std::launch::async, [&host, &sink, fd] { return serve_frames(host, fd, sink); });
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready) << "the loop's end after the failed read";
  auto result = served.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().to_string().starts_with("Provider I/O failed: ")) << result.error().to_string();
  EXPECT_TRUE(sink.lines().empty());
}

TEST(FrameLoopTest, OutputFailureEndsTheLoopWithIo) {
  FakeHost host;
  LockedSink sink;
  sink.fail_writes();
  LoopRun run(host, sink);
  run.send(frame("handshake") + "\n");
  auto result = run.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Provider I/O failed: Broken pipe (os error 32)");
}

}  // namespace
}  // namespace telvo::provider_host
