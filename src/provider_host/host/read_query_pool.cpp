#include "provider_host/host/read_query_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/channel.hpp"
#include "core/fatal.hpp"
#include "core/sync.hpp"

namespace telvo::provider_host {

// Named rather than anonymous: ReadQueryPool::Shared has external linkage and queues these, which
// GCC refuses for a type of an anonymous namespace once the file is compiled inside a unity batch.
namespace read_query_pool_detail {

struct ReadJob {
  json::Value fallback;
  // The query, with what it takes against the input bound (kept while it waits and runs here); its
  // place in the count of frames stays with the pool's pending entry.
  InboundFrame frame;
  std::shared_ptr<ReadQueryHandler> handler;
  std::uint64_t number = 0;
};

}  // namespace read_query_pool_detail

namespace {

// The answer's frame id is filled in by the loop.
using ResultMessage = std::pair<std::uint64_t, ReadAnswer>;

// The query's answer; none when the handler broke its contract (an answer that is not an
// application response), which is answered like a failed query.
std::optional<ReadAnswer> run_read_query(read_query_pool_detail::ReadJob& job) {
  if (!job.frame.request) return std::nullopt;
  DispatchOutcome outcome = job.handler->handle_read_query(std::move(*job.frame.request));
  if (outcome.kind != DispatchOutcome::Kind::Response) return std::nullopt;
  return ReadAnswer{{}, std::move(outcome.payload), std::move(outcome.payload_text), std::move(outcome.spooled)};
}

}  // namespace

struct ReadQueryPool::Shared {
  core::NamedMutex queue_lock{"read queue"};
  std::condition_variable job_ready;
  std::deque<read_query_pool_detail::ReadJob> jobs;  // under queue_lock
  bool sender_gone = false;      // under queue_lock
  std::size_t workers_alive = 0; // under queue_lock
  std::atomic<bool> closing{false};
  core::Receiver<ResultMessage> results;

  explicit Shared(core::Receiver<ResultMessage> rx) : results(std::move(rx)) {}
};

namespace {

void worker_ended(ReadQueryPool::Shared& shared) {
  auto guard = shared.queue_lock.lock();
  if (guard.has_value()) --shared.workers_alive;
}

void run_read_worker(std::shared_ptr<ReadQueryPool::Shared> shared, core::Sender<ResultMessage> results,
                     std::function<void()> answered) {
  for (;;) {
    read_query_pool_detail::ReadJob job;
    {
      auto guard = shared->queue_lock.lock();
      if (!guard.has_value()) return;  // "read queue poisoned": this worker fails
      while (shared->jobs.empty() && !shared->sender_gone) {
        if (!guard->wait(shared->job_ready).has_value()) return;
      }
      if (shared->jobs.empty()) {
        --shared->workers_alive;
        return;
      }
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    if (shared->closing.load(std::memory_order_acquire)) continue;
    std::optional<ReadAnswer> answer;
    try {
      answer = run_read_query(job);
    } catch (...) {
      // A handler that fails by throwing ends its query only, as a failed worker would.
    }
    if (!answer) answer = ReadAnswer{{}, std::move(job.fallback), {}, {}};
    if (!results.send(ResultMessage{job.number, std::move(*answer)}).has_value()) {
      worker_ended(*shared);
      return;
    }
    if (answered) answered();
  }
}

}  // namespace

ReadQueryPool::ReadQueryPool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<ReadQueryPool> ReadQueryPool::start_read_workers(std::function<void()> answered) {
  auto [tx, rx] = core::make_channel<ResultMessage>();
  auto shared = std::make_shared<Shared>(std::move(rx));
  for (int i = 0; i < 2; ++i) {
    {
      auto guard = shared->queue_lock.lock();
      ++shared->workers_alive;
    }
    try {
      std::thread(run_read_worker, shared, tx, answered).detach();
    } catch (const std::system_error& error) {
      core::fatal(error.what());
    }
  }
  return std::unique_ptr<ReadQueryPool>(new ReadQueryPool(std::move(shared)));
}

ReadQueryPool::~ReadQueryPool() {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->sender_gone = true;
  }
  shared_->job_ready.notify_all();
  shared_->results.close();
}

std::optional<ReadAnswer> ReadQueryPool::enqueue_read_query(InboundFrame&& frame,
                                                            std::shared_ptr<ReadQueryHandler> handler,
                                                            ReadRefusals refusals) {
  std::string frame_id = frame.frame_id;
  std::shared_ptr<FrameCountHold> frame_hold = std::move(frame.frame_hold);
  const auto at_once = [&](json::Value payload) {
    return ReadAnswer{std::move(frame_id), std::move(payload), {}, {}, std::move(frame_hold)};
  };
  // A query without a busy answer is held by the loop until there is room; should it come
  // anyway, it is answered unavailable rather than overfill the queue.
  auto refused = [&] { return at_once(refusals.busy ? std::move(*refusals.busy) : std::move(refusals.unavailable)); };
  if (pending_.size() >= kMaxPendingReads) return refused();
  const std::uint64_t number = next_query_++;
  read_query_pool_detail::ReadJob job{refusals.unavailable, std::move(frame), std::move(handler), number};
  {
    auto guard = shared_->queue_lock.lock();
    if (!guard.has_value() || shared_->workers_alive == 0) return at_once(std::move(job.fallback));
    if (shared_->jobs.size() >= kReadQueueCapacity) return refused();
    shared_->jobs.push_back(std::move(job));
  }
  shared_->job_ready.notify_one();
  pending_.emplace(number, PendingRead{std::move(frame_id), std::move(refusals.unavailable), std::move(frame_hold)});
  return std::nullopt;
}

Result<std::optional<ReadAnswer>, HostError> ReadQueryPool::poll_read_results(std::chrono::milliseconds wait) {
  auto message = wait.count() <= 0 ? shared_->results.try_recv() : shared_->results.recv_timeout(wait);
  if (!message.has_value()) {
    if (message.error() == core::ChannelError::Disconnected && !pending_.empty()) {
      return unexpected(HostError::io("read workers ended"));
    }
    return std::optional<ReadAnswer>();
  }
  auto [number, answer] = std::move(message).value();
  auto it = pending_.find(number);
  if (it == pending_.end()) return std::optional<ReadAnswer>();
  answer.frame_id = std::move(it->second.frame_id);
  answer.frame_hold = std::move(it->second.frame_hold);
  pending_.erase(it);
  return std::optional<ReadAnswer>(std::move(answer));
}

std::vector<ReadAnswer> ReadQueryPool::drain_read_results() {
  shared_->closing.store(true, std::memory_order_release);
  std::vector<ReadAnswer> answers;
  answers.reserve(pending_.size());
  for (auto& [number, read] : pending_) {
    answers.push_back(
        ReadAnswer{std::move(read.frame_id), std::move(read.unavailable), {}, {}, std::move(read.frame_hold)});
  }
  pending_.clear();
  return answers;
}

}  // namespace telvo::provider_host
