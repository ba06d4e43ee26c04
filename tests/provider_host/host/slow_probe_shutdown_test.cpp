// A network probe holds the frame loop while it runs; a shutdown frame that arrives meanwhile is
// read, waits its turn and is served once the probe has returned, after the probe's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "platform/std_streams.hpp"
#include "project_manager/network/network_probe.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/frame_loop.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "support/fake_clock.hpp"
#include "support/test_gate.hpp"
#include "support/test_os.hpp"

namespace telvo::provider_host {
RouteModulePtr make_network_family(const RouteFacilities& facilities);

namespace {

// A probe that does not return until released.
class HeldProbe final : public project_manager::network::NetworkProbe {
 public:
  std::vector<project_manager::network::WebsiteObservation> test_websites(const std::vector<std::string>& urls) override {
    {
      std::lock_guard lock(mutex_);
      entered_ = true;
    }
    changed_.notify_all();
    released_.wait();
    std::vector<project_manager::network::WebsiteObservation> out;
    for (const auto& url : urls) {
      out.push_back({url, orchestrator::ProbeStatus::reachable, 5, 200, {}});
    }
    return out;
  }
  project_manager::network::NetworkEndpointCheck check_network_endpoint(
      const std::vector<project_manager::network::NetworkTarget>&, bool) override {
    return {};
  }
  // Until the probe holds the loop (10 s at most).
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  void release() { released_.open(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  ::telvo::testing::TestGate released_{"the held probe's release"};
};

// Requests go to the network family; a shutdown frame completes at once.
class NetworkHost final : public FrameLoopHost {
 public:
  explicit NetworkHost(std::shared_ptr<HeldProbe> probe)
      : table(std::make_shared<const RouteTable>(network_table(std::move(probe)))) {}
  static RouteTable network_table(std::shared_ptr<HeldProbe> probe) {
    RouteFacilities facilities;
    facilities.clock = std::make_shared<telvo::testing::FakeClock>();
    facilities.parts.add<project_manager::network::NetworkProbe>(std::move(probe));
    return std::move(RouteTable::build({RouteFamily{"network", &make_network_family}}, facilities)).value();
  }
  std::vector<EventFrame> take_queued_events() override { return {}; }
  std::vector<EventFrame> take_pending_intents() override { return {}; }
  Result<std::vector<EventFrame>, HostError> advance_demo_tasks() override { return std::vector<EventFrame>{}; }
  Result<DispatchOutcome, HostError> dispatch(InboundFrame&& frame) override {
    if (frame.kind == "prepare_shutdown") return DispatchOutcome::shutdown_completion(json::Value("bye"));
    return table->answer(std::move(*frame.request));
  }
  Result<void, HostError> checkpoint() override { return {}; }
  std::shared_ptr<ReadQueryHandler> read_query_handler() override { return nullptr; }
  Admission admission(const InboundFrame& frame) override { return frame_admission(*table, frame); }
  // Held by the reader thread, which may outlive the host.
  std::shared_ptr<const RequestResolver> resolver() const override { return table; }

  std::shared_ptr<const RouteTable> table;
};

class CollectingSink final : public FrameSink {
 public:
  Result<void, HostError> write_line(std::string_view line) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(SlowProbeShutdownTest, ShutdownIsServedAfterTheHeldProbeReturns) {
  auto probe = std::make_shared<HeldProbe>();
  NetworkHost host(probe);
  CollectingSink sink;
  int fds[2];
  ASSERT_TRUE(::telvo::testing::make_pipe(fds));
  auto loop = std::async(std::launch::async, [&host, &sink, fd = fds[0]] { return serve_frames(host, fd, sink); });
  // However the test ends, the probe returns and the input ends before the loop is waited for.
  bool input_open = true;
  const ::telvo::testing::ScopeExit end_loop([&] {
    probe->release();
    if (input_open) platform::close_fd(fds[1]);
  });

  const std::string request =
      R"({"frameVersion":"0.1","frameId":"n1","kind":"request","payload":{"contractVersion":"0.1",)"
      R"("requestId":"r1","correlationId":"c1","kind":"query","method":"environment.testWebsites",)"
      R"("params":{"urls":["https://example.invalid/"]}}})"
      "\n";
  const std::string shutdown = R"({"frameVersion":"0.1","frameId":"s1","kind":"prepare_shutdown"})"
                               "\n";
  ASSERT_TRUE(platform::write_all(fds[1], request).has_value());
  ASSERT_TRUE(probe->wait_entered()) << "the probe holding the loop";
  // The shutdown arrives while the probe holds the loop.
  ASSERT_TRUE(platform::write_all(fds[1], shutdown).has_value());
  probe->release();
  ASSERT_TRUE(loop.get().has_value());
  platform::close_fd(fds[1]);
  input_open = false;

  std::vector<std::string> ids;
  for (const std::string& line : sink.lines) {
    const json::Value frame = json::parse_json_value_text(line).value();
    ids.push_back(frame.get("frameId")->as_string());
  }
  ASSERT_EQ(ids, (std::vector<std::string>{"n1", "s1"}));
  EXPECT_NE(sink.lines[0].find("websiteTests"), std::string::npos);
  EXPECT_NE(sink.lines[1].find("bye"), std::string::npos);
}

}  // namespace
}  // namespace telvo::provider_host
