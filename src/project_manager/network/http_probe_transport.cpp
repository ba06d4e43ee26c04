// The real probe transport: every request in flight runs on a thread of its own over the
// platform HTTPS client (a connection slot over its one-connection client) and hands its
// completion to the caller's queue. A cancelled request's thread is told to stop through the
// client's cancel flag and joined when the transport is dropped; a name resolution cannot be
// interrupted, so its thread is left to finish on its own and only touches shared state.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "project_manager/network/probe_transport.hpp"

namespace telvo::project_manager::network {
namespace {

namespace http = platform::http;

struct Completions {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ProbeCompletion> done;
  std::set<ProbeRequestId> cancelled;

  void push(ProbeCompletion completion) {
    {
      std::lock_guard lock(mutex);
      if (cancelled.count(completion.id) != 0) return;
      done.push_back(std::move(completion));
    }
    cv.notify_all();
  }
};

ProbeHttpAnswer answer_of(const Result<http::HttpResponse, http::HttpError>& result) {
  ProbeHttpAnswer answer;
  if (result) {
    answer.status = result->status;
    answer.headers = result->headers;
    answer.body = result->body;
    return answer;
  }
  switch (result.error().kind) {
    case http::HttpErrorKind::Timeout: answer.failure = ProbeFailure::timeout; break;
    case http::HttpErrorKind::TooLarge: answer.failure = ProbeFailure::too_large; break;
    case http::HttpErrorKind::Setup: answer.failure = ProbeFailure::no_client; break;
    default: answer.failure = ProbeFailure::transport; break;
  }
  return answer;
}

class HttpProbeTransport final : public ProbeTransport {
 public:
  HttpProbeTransport(platform::EnvLookup env, http::HttpClientOptions options)
      : env_(std::move(env)), options_(std::move(options)) {
    if (auto client = http::make_http_client(env_, options_)) client_ = std::move(*client);
  }

  ~HttpProbeTransport() override {
    for (auto& [id, flight] : flights_) flight.cancel->store(true);
    for (auto& [id, flight] : flights_)
      if (flight.thread.joinable()) flight.thread.join();
  }

  ProbeClock::time_point now() override { return ProbeClock::now(); }

  void sleep_until(ProbeClock::time_point when) override { std::this_thread::sleep_until(when); }

  std::optional<ProbeSlotId> open_slot() override {
    auto connection = http::make_http_connection(env_, options_);
    if (!connection) return std::nullopt;
    const ProbeSlotId id = next_slot_++;
    slots_[id] = std::shared_ptr<http::HttpConnection>(std::move(*connection));
    return id;
  }

  void close_slot(ProbeSlotId slot) override {
    settle_slot(slot);
    slots_.erase(slot);
  }

  ProbeRequestId start_http(ProbeHttpRequest request) override {
    const ProbeRequestId id = next_request_++;
    std::shared_ptr<http::HttpConnection> connection;
    if (request.slot) {
      // A slot serves one request at a time: an abandoned one is let finish first.
      settle_slot(*request.slot);
      if (auto it = slots_.find(*request.slot); it != slots_.end()) connection = it->second;
      if (!connection) return fail_now(id);
      slot_flight_[*request.slot] = id;
    } else if (!client_) {
      return fail_now(id);
    }
    Flight flight;
    flight.cancel = std::make_shared<std::atomic<bool>>(false);
    auto req = std::make_shared<http::HttpRequest>();
    req->url = request.url;
    req->method = request.method;
    req->user_agent = request.user_agent;
    req->limits.connect = request.connect_limit;
    req->limits.total = request.total_limit;
    req->redirect = request.redirect;
    req->cancel = flight.cancel.get();
    if (request.max_body > 0) {
      req->limits.max_body = request.max_body;
    } else if (request.method == http::HttpMethod::get) {
      // A GET ends at its head. A HEAD has no body to skip, and ending it early would cost its
      // connection.
      req->on_head = [](const http::HttpResponseHead&) { return false; };
    }
    auto client = client_;
    auto completions = completions_;
    auto cancel = flight.cancel;
    try {
      flight.thread = std::thread([id, req, client, connection, completions, cancel] {
        auto result = connection ? connection->send(*req) : client->get(*req);
        if (cancel->load()) return;
        ProbeCompletion completion;
        completion.id = id;
        completion.http = answer_of(result);
        completions->push(std::move(completion));
      });
    } catch (const std::system_error&) {
      return fail_now(id);
    }
    flights_.emplace(id, std::move(flight));
    return id;
  }

  ProbeRequestId start_resolve(std::string host) override {
    const ProbeRequestId id = next_request_++;
    auto completions = completions_;
    try {
      std::thread([id, host = std::move(host), completions] {
        ProbeCompletion completion;
        completion.id = id;
        completion.addresses = platform::resolve_host(host, 443);
        if (!completion.addresses) completion.addresses.emplace();
        completions->push(std::move(completion));
      }).detach();
    } catch (const std::system_error&) {
      ProbeCompletion completion;
      completion.id = id;
      completion.addresses.emplace();
      completions_->push(std::move(completion));
    }
    return id;
  }

  std::vector<ProbeCompletion> wait(ProbeClock::time_point deadline) override {
    std::vector<ProbeCompletion> out;
    {
      std::unique_lock lock(completions_->mutex);
      auto ready = [&] { return !completions_->done.empty(); };
      if (deadline == ProbeClock::time_point::max()) completions_->cv.wait(lock, ready);
      else completions_->cv.wait_until(lock, deadline, ready);
      out.swap(completions_->done);
    }
    for (const auto& c : out) {
      if (auto it = flights_.find(c.id); it != flights_.end()) {
        if (it->second.thread.joinable()) it->second.thread.join();
        flights_.erase(it);
      }
    }
    return out;
  }

  void cancel(ProbeRequestId id) override {
    {
      std::lock_guard lock(completions_->mutex);
      completions_->cancelled.insert(id);
      std::erase_if(completions_->done, [id](const ProbeCompletion& c) { return c.id == id; });
    }
    if (auto it = flights_.find(id); it != flights_.end()) it->second.cancel->store(true);
  }

 private:
  struct Flight {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancel;
  };

  ProbeRequestId fail_now(ProbeRequestId id) {
    ProbeCompletion completion;
    completion.id = id;
    completion.http.failure = ProbeFailure::no_client;
    completions_->push(std::move(completion));
    return id;
  }

  // Waits for the slot's last request when it was abandoned and is still running.
  void settle_slot(ProbeSlotId slot) {
    auto busy = slot_flight_.find(slot);
    if (busy == slot_flight_.end()) return;
    cancel(busy->second);
    if (auto it = flights_.find(busy->second); it != flights_.end()) {
      if (it->second.thread.joinable()) it->second.thread.join();
      flights_.erase(it);
    }
    slot_flight_.erase(busy);
  }

  platform::EnvLookup env_;
  http::HttpClientOptions options_;
  std::shared_ptr<http::HttpClient> client_;
  std::shared_ptr<Completions> completions_ = std::make_shared<Completions>();
  std::map<ProbeSlotId, std::shared_ptr<http::HttpConnection>> slots_;
  std::map<ProbeSlotId, ProbeRequestId> slot_flight_;
  std::map<ProbeRequestId, Flight> flights_;
  ProbeRequestId next_request_ = 1;
  ProbeSlotId next_slot_ = 1;
};

}  // namespace

ProbeTransportFactory http_probe_transport_factory(platform::EnvLookup env, http::HttpClientOptions options) {
  return [env = std::move(env), options = std::move(options)]() -> std::unique_ptr<ProbeTransport> {
    return std::make_unique<HttpProbeTransport>(env, options);
  };
}

}  // namespace telvo::project_manager::network
