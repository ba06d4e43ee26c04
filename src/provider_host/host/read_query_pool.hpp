// The read-query pool: two worker threads that answer the queries whose methods run on the read
// workers (their rules, provider_host/routing/route_module.hpp) outside the frame loop's thread, so
// that the loop keeps serving other frames while they run.
//
// The frame loop alone calls enqueue, poll and drain (it owns the pending table and the query
// counter). Jobs wait in a queue of 32 behind the lock "read queue"; at most 34 queries may be
// pending (32 queued, 2 running). Beyond that a query whose refusals have a busy answer is
// answered with it at once; the loop holds any other query until there is room (pending below
// 32). A shutdown waits for the answers of the queries read before it. Answers come back in the
// order queries finish, each complete (a large one spooled, answer_stream.hpp). The workers are
// never joined: dropping the pool tells them to stop after their current query.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "provider_host/protocol/answer_stream.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

// What the pool answers for a query it does not run to its answer: `unavailable` when the workers
// are gone, the query failed or it was left pending when the pool was drained; `busy` while the
// pool is full. Without a busy answer the query is never refused for room: the frame loop holds
// it until there is room.
struct ReadRefusals {
  json::Value unavailable;
  std::optional<json::Value> busy;
};

// The routes as the pool runs them; called on worker threads, so it must be thread-safe. They
// answer a query with one plain response (its text spooled when large, answer_stream.hpp).
class ReadQueryHandler {
 public:
  virtual ~ReadQueryHandler() = default;
  // `request`: the query as decoded, its method's route with it (InboundRequest::route).
  virtual DispatchOutcome handle_read_query(InboundRequest request) = 0;
  // The refusals of the query.
  virtual ReadRefusals read_refusals(const InboundRequest& request) const = 0;
};

struct ReadAnswer {
  std::string frame_id;
  json::Value payload;
  std::string payload_text;  // the payload as text instead, when the route wrote it so
  // The payload's text in a temporary file instead, when it was large; the file goes with it.
  std::shared_ptr<SpooledAnswer> spooled;
  // The query's count against the input bound (InboundFrame::frame_hold), to go once the answer
  // is written.
  std::shared_ptr<FrameCountHold> frame_hold = {};
};

inline constexpr std::size_t kReadQueueCapacity = 32;
inline constexpr std::size_t kMaxPendingReads = 34;

class ReadQueryPool {
 public:
  struct Shared;

  // Starts the two workers; `answered` (if any) is called on a worker's thread after each answer
  // it hands over, so the frame loop writes it at once. A thread that cannot be started ends the
  // process.
  static std::unique_ptr<ReadQueryPool> start_read_workers(std::function<void()> answered = {});
  ~ReadQueryPool();
  ReadQueryPool(const ReadQueryPool&) = delete;
  ReadQueryPool& operator=(const ReadQueryPool&) = delete;

  // None when admitted (the answer comes later; the frame is kept until then), else the answer to
  // write at once (with the frame's count); `refusals` are those already asked of the handler.
  // `frame` is a request (InboundFrame::request).
  std::optional<ReadAnswer> enqueue_read_query(InboundFrame&& frame, std::shared_ptr<ReadQueryHandler> handler,
                                               ReadRefusals refusals);

  // One finished answer, waiting at most `wait` (zero or less: not at all); none when no answer of
  // a pending query came in that time. Io "read workers ended" when the workers are gone while
  // queries are pending.
  Result<std::optional<ReadAnswer>, HostError> poll_read_results(std::chrono::milliseconds wait);

  // Closes the pool and answers every pending query with its unavailable answer, in query-number
  // order. A shutdown drains the pool once no query is pending, so this answers what a worker
  // could not: none, as long as the workers live.
  std::vector<ReadAnswer> drain_read_results();

  bool has_pending() const { return !pending_.empty(); }
  // Whether another query that waits for room would now be held.
  bool full() const { return pending_.size() >= kReadQueueCapacity; }

 private:
  struct PendingRead {
    std::string frame_id;
    json::Value unavailable;
    std::shared_ptr<FrameCountHold> frame_hold;
  };
  explicit ReadQueryPool(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::map<std::uint64_t, PendingRead> pending_;
  std::uint64_t next_query_ = 0;
};

}  // namespace telvo::provider_host
