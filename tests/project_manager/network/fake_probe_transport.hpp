// A probe transport on a virtual clock: every request is answered by a script with a delay, and
// time moves only when the procedure waits or sleeps. Requests longer than their own total limit
// end as time-outs at the limit. Records what was started, when, and what was abandoned.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "project_manager/network/probe_transport.hpp"

namespace telvo::project_manager::network::testing {

using namespace std::chrono_literals;

struct FakeAnswer {
  std::chrono::milliseconds delay{10};
  ProbeHttpAnswer http;

  static FakeAnswer status(long code, std::chrono::milliseconds after = 10ms) {
    FakeAnswer a;
    a.delay = after;
    a.http.status = code;
    return a;
  }
  static FakeAnswer failure(ProbeFailure f, std::chrono::milliseconds after = 10ms) {
    FakeAnswer a;
    a.delay = after;
    a.http.failure = f;
    return a;
  }
  FakeAnswer& header(std::string name, std::string value) {
    http.headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
  FakeAnswer& body(std::string text) {
    http.body = std::move(text);
    return *this;
  }
};

struct StartedRequest {
  ProbeRequestId id = 0;
  ProbeHttpRequest request;
  std::chrono::milliseconds at{0};  // since the transport was made
};

class FakeProbeTransport final : public ProbeTransport {
 public:
  // `call` counts the earlier requests with the same method and URL.
  using Script = std::function<FakeAnswer(const ProbeHttpRequest& request, std::size_t call)>;
  using Resolver = std::function<std::vector<platform::ResolvedAddress>(const std::string& host)>;

  explicit FakeProbeTransport(Script script, Resolver resolver = {})
      : script_(std::move(script)), resolver_(std::move(resolver)) {}

  ProbeClock::time_point now() override { return now_; }
  void sleep_until(ProbeClock::time_point when) override { now_ = std::max(now_, when); }

  std::optional<ProbeSlotId> open_slot() override {
    if (slots_to_refuse > 0) {
      --slots_to_refuse;
      return std::nullopt;
    }
    return next_slot_++;
  }
  void close_slot(ProbeSlotId) override {}

  ProbeRequestId start_http(ProbeHttpRequest request) override {
    const ProbeRequestId id = next_id_++;
    const std::string key = (request.method == platform::http::HttpMethod::head ? "HEAD " : "GET ") + request.url;
    FakeAnswer answer = script_(request, calls_[key]++);
    if (answer.delay > request.total_limit) {
      answer.delay = request.total_limit;
      answer.http = ProbeHttpAnswer{};
      answer.http.failure = ProbeFailure::timeout;
    }
    if (request.max_body > 0 && answer.http.body.size() > request.max_body) {
      answer.http = ProbeHttpAnswer{};
      answer.http.failure = ProbeFailure::too_large;
    }
    started.push_back(StartedRequest{id, request, elapsed()});
    ProbeCompletion c;
    c.id = id;
    c.http = std::move(answer.http);
    pending_.emplace(id, Pending{now_ + answer.delay, std::move(c)});
    return id;
  }

  ProbeRequestId start_resolve(std::string host) override {
    const ProbeRequestId id = next_id_++;
    ProbeCompletion c;
    c.id = id;
    c.addresses = resolver_ ? resolver_(host) : std::vector<platform::ResolvedAddress>{};
    resolved_hosts.push_back(host);
    pending_.emplace(id, Pending{now_ + resolve_delay, std::move(c)});
    return id;
  }

  std::vector<ProbeCompletion> wait(ProbeClock::time_point deadline) override {
    std::vector<ProbeCompletion> out;
    if (pending_.empty()) {
      if (deadline != ProbeClock::time_point::max()) now_ = std::max(now_, deadline);
      return out;
    }
    auto first = pending_.begin()->second.at;
    for (const auto& [id, p] : pending_) first = std::min(first, p.at);
    if (first > deadline) {
      now_ = std::max(now_, deadline);
      return out;
    }
    now_ = std::max(now_, first);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.at <= now_) {
        out.push_back(std::move(it->second.completion));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

  void cancel(ProbeRequestId id) override {
    pending_.erase(id);
    cancelled.push_back(id);
  }

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - ProbeClock::time_point{});
  }

  std::vector<StartedRequest> started;
  std::vector<ProbeRequestId> cancelled;
  std::vector<std::string> resolved_hosts;
  int slots_to_refuse = 0;
  std::chrono::milliseconds resolve_delay{5};

 private:
  struct Pending {
    ProbeClock::time_point at;
    ProbeCompletion completion;
  };
  Script script_;
  Resolver resolver_;
  ProbeClock::time_point now_{};
  std::map<ProbeRequestId, Pending> pending_;
  std::map<std::string, std::size_t> calls_;
  ProbeRequestId next_id_ = 1;
  ProbeSlotId next_slot_ = 1;
};

// Hands a shared fake to a probe call and keeps it readable after the call dropped its transport.
class SharedFakeTransport final : public ProbeTransport {
 public:
  explicit SharedFakeTransport(std::shared_ptr<FakeProbeTransport> fake) : fake_(std::move(fake)) {}
  ProbeClock::time_point now() override { return fake_->now(); }
  void sleep_until(ProbeClock::time_point when) override { fake_->sleep_until(when); }
  std::optional<ProbeSlotId> open_slot() override { return fake_->open_slot(); }
  void close_slot(ProbeSlotId slot) override { fake_->close_slot(slot); }
  ProbeRequestId start_http(ProbeHttpRequest request) override { return fake_->start_http(std::move(request)); }
  ProbeRequestId start_resolve(std::string host) override { return fake_->start_resolve(std::move(host)); }
  std::vector<ProbeCompletion> wait(ProbeClock::time_point deadline) override { return fake_->wait(deadline); }
  void cancel(ProbeRequestId id) override { fake_->cancel(id); }

 private:
  std::shared_ptr<FakeProbeTransport> fake_;
};

}  // namespace telvo::project_manager::network::testing
