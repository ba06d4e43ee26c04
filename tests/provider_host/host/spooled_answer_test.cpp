// Large read answers spooled by the read workers and written by the frame loop once complete: the
// line is the one built whole, the answers ready meanwhile are not held back by it, an error found
// at any point is the answer as it always was, and the temporary file goes with the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "platform/std_streams.hpp"
#include "provider_host/host/frame_loop.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/protocol/answer_stream.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::provider_host {
namespace spooled_answer_test {

using namespace std::chrono_literals;

// Standard output as the front end reads it: every byte, in order, and how many writes brought it.
class RawSink final : public FrameSink {
 public:
  Result<void, HostError> write_line(std::string_view line) override { return write_part(line); }
  Result<void, HostError> write_part(std::string_view bytes) override {
    {
      std::lock_guard lock(mutex_);
      bytes_.append(bytes);
      ++writes_;
      largest_ = std::max(largest_, bytes.size());
    }
    written_.notify_all();
    return {};
  }
  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::size_t largest_write() {
    std::lock_guard lock(mutex_);
    return largest_;
  }
  // Waits until `text` has been written, at most `wait`.
  bool wait_for(std::string_view text, std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, wait, [&] { return bytes_.find(text) != std::string::npos; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable written_;
  std::string bytes_;
  int writes_ = 0;
  std::size_t largest_ = 0;
};

// "big.list": rows as a route writes them, {"ok":true,"rows":[…]} in the response's value, past
// the memory bound; "big.hold" the same, which waits once spooled until the frames "g" and "s"
// have been written to `watched`; "big.fail" stops with an error answer once spooled, "big.failEarly" after
// 3 rows; "big.tree" a tree answer the worker writes out; "small.read" a short answer. The answers
// are spooled in a folder of the test's own.
class RowReads final : public ReadQueryHandler {
 public:
  static constexpr std::size_t kRows = 14000;
  static constexpr std::size_t kSpooled = 10000;  // rows past the memory bound

  DispatchOutcome handle_read_query(InboundRequest request) override {
    return answer(request.route->method, request.request_id, request.correlation_id, &spool);
  }
  ReadRefusals read_refusals(const InboundRequest&) const override {
    return ReadRefusals{json::Value("unavailable"), std::nullopt};
  }

  // The answer, spooled with `to` (none: built whole).
  DispatchOutcome answer(const std::string& method, const std::string& request_id, const std::string& correlation_id,
                         AnswerSpool* to) {
    if (method == "small.read") return DispatchOutcome::response(success_response(request_id, json::Value("small")));
    if (method == "big.tree") {
      json::Array rows;
      for (std::size_t i = 0; i < 2 * kRows; ++i) {
        json::Object row;
        row.insert("n", json::Value(static_cast<std::uint64_t>(i)));
        row.insert("name", json::Value("file \"" + std::to_string(i) + "\"\t.unitypackage"));
        row.insert("copies", json::Value(json::Array{json::Value(1.5), json::Value(nullptr), json::Value(json::Object())}));
        rows.emplace_back(std::move(row));
      }
      return written_out(DispatchOutcome::response(success_response(request_id, json::Value(std::move(rows)))), to);
    }
    AnswerWriter answer(to);
    std::string& text = answer.text();
    write_success_response_head(request_id, text);
    text.append(R"({"ok":true,"rows":[)");
    const std::size_t fail_after = method == "big.fail" ? kSpooled : method == "big.failEarly" ? 3 : kRows + 1;
    for (std::size_t i = 0; i < kRows; ++i) {
      if (i == kSpooled && to != nullptr) {
        spool_files_seen = ::telvo::testing::files_open_in(folder.path());
        if (method == "big.hold" && watched != nullptr) {
          held_until_written = watched->wait_for(R"("frameId":"g")", 20s) && watched->wait_for(R"("frameId":"s")", 20s);
        }
      }
      if (i == fail_after) {
        return DispatchOutcome::response(
            error_response(request_id, correlation_id, "telvo.test.unreadable", "errors.test.unreadable", "internal"));
      }
      if (i != 0) text.push_back(',');
      text.append(R"({"n":)" + std::to_string(i) + R"(,"text":")" + std::string(100, 'a' + static_cast<char>(i % 26)) +
                  "\"}");
      answer.settle();
    }
    text.append("]}}");
    return answer.finish();
  }

  ::telvo::testing::TempDir folder;
  AnswerSpool spool{folder.path(), {}};
  RawSink* watched = nullptr;
  // Written by the worker, read once the loop has ended.
  std::size_t spool_files_seen = 0;
  bool held_until_written = false;
};

// Requests of "big." and "small." run on the read workers; "task.get" on the loop.
class ReadsHost final : public FrameLoopHost {
 public:
  std::vector<EventFrame> take_queued_events() override { return {}; }
  std::vector<EventFrame> take_pending_intents() override { return {}; }
  Result<std::vector<EventFrame>, HostError> advance_demo_tasks() override { return std::vector<EventFrame>{}; }
  Result<DispatchOutcome, HostError> dispatch(InboundFrame&& frame) override {
    return DispatchOutcome::response(success_response(frame.request->request_id, json::Value("got")));
  }
  Result<void, HostError> checkpoint() override { return {}; }
  std::shared_ptr<ReadQueryHandler> read_query_handler() override { return reads; }
  Admission admission(const InboundFrame& frame) override {
    const std::string& method = frame.request->route->method;
    return Admission{.lane = method.starts_with("task.") ? Lane::loop : Lane::read_workers};
  }
  std::shared_ptr<const RequestResolver> resolver() const override { return names; }

  std::shared_ptr<RowReads> reads = std::make_shared<RowReads>();
  std::shared_ptr<const RequestResolver> names = std::make_shared<const test::MethodNames>();
};

std::string request(std::string_view id, std::string_view method) {
  return R"({"frameVersion":"0.1","frameId":")" + std::string(id) +
         R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":"r-)" + std::string(id) +
         R"(","correlationId":"c","kind":"query","method":")" + std::string(method) + R"(","params":{}}})" + "\n";
}

// The line the loop writes for `method`'s answer built whole, as the frame writer writes it.
std::string whole_line(RowReads& reads, std::string_view id, const std::string& method) {
  DispatchOutcome outcome = reads.answer(method, "r-" + std::string(id), "c", nullptr);
  RawSink sink;
  FrameWriter writer(sink);
  if (outcome.payload_text.empty()) {
    EXPECT_TRUE(writer.write_frame(id, "response", outcome.payload).has_value());
  } else {
    EXPECT_TRUE(writer.write_frame_text(id, "response", std::move(outcome.payload_text)).has_value());
  }
  return sink.bytes();
}

// Serves `input`, then its end (once `ended_after` has been written, when given: the loop writes
// what it holds at the end of input only as it ends), and gives the loop's result.
Result<void, HostError> serve(ReadsHost& host, RawSink& sink, const std::string& input,
                              std::string_view ended_after = {}) {
  int fds[2];
  EXPECT_TRUE(::telvo::testing::make_pipe(fds));
  auto result = std::async(std::launch::async, [&host, &sink, fd = fds[0]] { return serve_frames(host, fd, sink); });
  (void)platform::write_all(fds[1], input);
  if (!ended_after.empty()) EXPECT_TRUE(sink.wait_for(ended_after, 30s));
  platform::close_fd(fds[1]);
  return result.get();
}

// The output's lines, the last one unfinished if it lacks its line feed.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t feed = bytes.find('\n', at);
    const std::size_t end = feed == std::string::npos ? bytes.size() : feed + 1;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The line of frame `id` among `lines`, empty when there is none.
std::string line_of(const std::vector<std::string>& lines, std::string_view id) {
  for (const std::string& line : lines) {
    if (line.find(R"("frameId":")" + std::string(id) + "\"") != std::string::npos) return line;
  }
  return {};
}

// Hands a query over as the frame loop does: with the refusals asked of the handler first.
template <typename Handler>
std::optional<json::Value> hand_over_query(ReadQueryPool& pool, InboundFrame frame, const std::shared_ptr<Handler>& handler) {
  ReadRefusals refusals = handler->read_refusals(*frame.request);
  std::optional<ReadAnswer> answer = pool.enqueue_read_query(std::move(frame), handler, std::move(refusals));
  if (!answer) return std::nullopt;
  return std::move(answer->payload);
}

TEST(SpooledAnswerTest, ALargeReadAnswerIsTheLineBuiltWholeWithNothingInsideAndItsFileGoes) {
  ReadsHost host;
  RawSink sink;
  const std::string big = whole_line(*host.reads, "L", "big.list");
  ASSERT_GT(big.size(), kAnswerMemoryBytes + 4 * kAnswerPieceBytes);
  // Requests of the loop and of the other worker come in while the listing is made.
  std::string input = request("L", "big.list");
  for (int i = 0; i < 20; ++i) input += request("g" + std::to_string(i), i % 2 == 0 ? "task.get" : "small.read");
  ASSERT_TRUE(serve(host, sink, input).has_value());

  const std::vector<std::string> lines = lines_of(sink.bytes());
  ASSERT_EQ(lines.size(), 21u);
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.ends_with("\n"));
    // Every line is one whole frame: an answer written inside another would break it.
    ASSERT_TRUE(json::parse_json_value_text(std::string_view(line).substr(0, line.size() - 1)).has_value())
        << line.substr(0, 200);
  }
  EXPECT_EQ(line_of(lines, "L"), big);
  // It was spooled, went out in parts (its head, its text in more than one piece, its end), never
  // whole, and its file is gone.
  EXPECT_EQ(host.reads->spool_files_seen, 1u);
  EXPECT_GE(sink.writes(), 20 + 4);
  EXPECT_LT(sink.largest_write(), big.size());
  EXPECT_EQ(::telvo::testing::files_open_in(host.reads->folder.path()), 0u);
}

TEST(SpooledAnswerTest, AnswersReadyWhileALargeAnswerIsMadeAreWrittenBeforeIt) {
  ReadsHost host;
  RawSink sink;
  const std::string big = whole_line(*host.reads, "L", "big.hold");
  host.reads->watched = &sink;
  // The listing waits, spooled, until the answers of the loop ("g") and of the other worker ("s")
  // are out: a line opened for the listing before it is complete would hold them back until the
  // wait gives up.
  ASSERT_TRUE(serve(host, sink, request("L", "big.hold") + request("g", "task.get") + request("s", "small.read"),
                    R"("frameId":"L")")
                  .has_value());
  EXPECT_TRUE(host.reads->held_until_written);
  const std::vector<std::string> lines = lines_of(sink.bytes());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], big);
  EXPECT_NE(line_of(lines, "s"), "");
}

TEST(SpooledAnswerTest, ALargeTreeAnswerIsTheTreeWrittenWhole) {
  ReadsHost host;
  RawSink sink;
  const std::string tree = whole_line(*host.reads, "T", "big.tree");
  ASSERT_GT(tree.size(), kAnswerMemoryBytes);
  ASSERT_TRUE(serve(host, sink, request("T", "big.tree") + request("g", "task.get")).has_value());
  const std::vector<std::string> lines = lines_of(sink.bytes());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(line_of(lines, "T"), tree);
  EXPECT_GT(sink.writes(), 2 + 2);
  EXPECT_EQ(::telvo::testing::files_open_in(host.reads->folder.path()), 0u);
}

// An error found before the memory bound or after the answer was spooled: the error is the answer,
// the line the frame writer writes for it whole, and the loop goes on.
TEST(SpooledAnswerTest, AnErrorFoundWhileAnAnswerIsMadeIsTheAnswerAndTheLoopGoesOn) {
  for (const std::string method : {"big.failEarly", "big.fail"}) {
    SCOPED_TRACE(method);
    ReadsHost host;
    RawSink sink;
    const std::string error = whole_line(*host.reads, "E", method);
    ASSERT_NE(error.find(R"("ok":false,"error":{"contractVersion":"0.1","code":"telvo.test.unreadable")"),
              std::string::npos)
        << error;
    ASSERT_TRUE(serve(host, sink, request("E", method) + request("g", "task.get") + request("s", "small.read"))
                    .has_value());
    const std::vector<std::string> lines = lines_of(sink.bytes());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(line_of(lines, "E"), error);
    EXPECT_NE(line_of(lines, "g"), "");
    EXPECT_NE(line_of(lines, "s"), "");
    if (method == "big.fail") EXPECT_EQ(host.reads->spool_files_seen, 1u);
    EXPECT_EQ(::telvo::testing::files_open_in(host.reads->folder.path()), 0u);
  }
}

// The task listing of a started host, from its read workers, is the listing built whole.
TEST(SpooledAnswerTest, TheTaskListingFromTheReadWorkersIsTheListingBuiltWhole) {
  ::telvo::testing::TempDir dir;
  HostInputs in;
  in.task_database = dir.path() / "data" / "tasks.db";
  in.bdl_store = bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
  auto started = start_host(in);
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  {
    // Finished tasks of three families, half with a result.
    auto db = core::Connection::open(in.task_database.string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                         "INSERT INTO tasks (task_id, correlation_id, state, revision, cancel_requested, result_json, "
                         "created_at, updated_at) SELECT CASE i % 3 WHEN 0 THEN printf('prod-%06d', i) WHEN 1 THEN "
                         "printf('demo-%012x', i) ELSE printf('dl-%06d', i) END, printf('corr-%06d', i), CASE i % 2 "
                         "WHEN 0 THEN 'succeeded' ELSE 'cancelled' END, 4, 0, CASE i % 2 WHEN 0 THEN "
                         "'{\"done\":true}' END, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n")
                    .has_value());
  }
  const std::shared_ptr<ReadQueryHandler> reads = started->host->read_query_handler();
  ASSERT_TRUE(reads);
  const InboundFrame frame = test::request_frame(
      json::parse_json_value_text(
          R"({"contractVersion":"0.1","requestId":"r-L","correlationId":"c","kind":"query","method":"task.list"})")
          .value(),
      *started->host->routes, "L");

  // Without a spool the route answers whole.
  DispatchOutcome whole = RouteReads(started->host->routes).handle_read_query(*frame.request);
  ASSERT_GT(whole.payload_text.size(), kAnswerMemoryBytes);
  RawSink whole_sink;
  FrameWriter whole_writer(whole_sink);
  ASSERT_TRUE(whole_writer.write_frame_text("L", "response", std::move(whole.payload_text)).has_value());

  auto pool = ReadQueryPool::start_read_workers();
  ASSERT_FALSE(hand_over_query(*pool, frame, reads));
  std::optional<ReadAnswer> answer;
  for (int i = 0; i < 200 && !answer; ++i) answer = pool->poll_read_results(100ms).value();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->spooled);
  RawSink sink;
  FrameWriter writer(sink);
  ASSERT_TRUE(writer.write_frame_spooled(answer->frame_id, "response", *answer->spooled).has_value());
  EXPECT_EQ(sink.bytes(), whole_sink.bytes());
  EXPECT_GE(sink.writes(), 4);
  EXPECT_LT(sink.largest_write(), whole_sink.bytes().size());
}

}  // namespace spooled_answer_test
}  // namespace telvo::provider_host
