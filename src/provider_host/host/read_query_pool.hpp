// The read-query pool: two worker threads that answer the queries whose methods run on the read
// workers (their rules, provider_host/routing/route_module.hpp) outside the frame loop's thread, so
// that the loop keeps serving other frames while they run.
//
// The frame loop alone calls enqueue, poll and drain (it owns the pending table and the query
// counter). Jobs wait in a queue of 32 behind the lock "read queue"; at most 34 queries may be
// pending (32 queued, 2 running), beyond that a query is answered "busy" at once. Answers come
// back in the order queries finish. The workers are never joined: dropping the pool tells them
// to stop after their current query.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "provider_host/host/dispatch_outcome.hpp"
#include "provider_host/host/frame_protocol.hpp"

namespace telvo::provider_host {

// The routes as the pool runs them; called on worker threads, so it must be thread-safe. They
// answer a query with one plain response.
class ReadQueryHandler {
 public:
  virtual ~ReadQueryHandler() = default;
  virtual DispatchOutcome handle_read_query(const std::string& method, const json::Value& payload,
                                            const std::string& request_id,
                                            const std::string& correlation_id) = 0;
};

struct ReadAnswer {
  std::string frame_id;
  json::Value payload;
};

inline constexpr std::size_t kReadQueueCapacity = 32;
inline constexpr std::size_t kMaxPendingReads = 34;

class ReadQueryPool {
 public:
  struct Shared;

  // Starts the two workers. A thread that cannot be started ends the process.
  static std::unique_ptr<ReadQueryPool> start_read_workers();
  ~ReadQueryPool();
  ReadQueryPool(const ReadQueryPool&) = delete;
  ReadQueryPool& operator=(const ReadQueryPool&) = delete;

  // None when admitted (the answer comes later), else the answer to write at once.
  std::optional<json::Value> enqueue_read_query(const InboundFrame& frame,
                                                std::shared_ptr<ReadQueryHandler> handler);

  // One finished answer, waiting at most `wait`. Io "KELM read workers ended" when the workers
  // are gone while queries are pending.
  Result<std::optional<ReadAnswer>, HostError> poll_read_results(std::chrono::milliseconds wait);

  // Closes the pool and answers every pending query "telvo.kelm_production.unavailable", in
  // query-number order.
  std::vector<ReadAnswer> drain_read_results();

  bool has_pending() const { return !pending_.empty(); }

 private:
  struct PendingRead {
    std::string frame_id;
    std::string request_id;
    std::string correlation_id;
  };
  explicit ReadQueryPool(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::map<std::uint64_t, PendingRead> pending_;
  std::uint64_t next_query_ = 0;
};

json::Value kelm_unavailable_error_response(std::string_view request_id, std::string_view correlation_id);

}  // namespace telvo::provider_host
