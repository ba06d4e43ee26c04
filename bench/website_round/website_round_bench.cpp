// The website round of `test_websites` on 12 URLs served by the loopback TLS server of the
// tests, beside a bare libcurl multi program that sends the same 12 HEAD requests over fresh
// connections, in the same run.
//
//   BM_TestWebsites     SystemNetworkProbe::test_websites (12 website probes)
//   BM_CurlMultiHeads   one curl multi handle, 12 easy handles, HEAD, fresh connections
//   counter probe_to_curl: the probe's time over the bare program's (aim <= 1.3)
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "project_manager/network/network_probe.hpp"
#include "support/https_server.hpp"

namespace {

using namespace telvo;
using project_manager::network::ServiceEndpoints;
using project_manager::network::SystemNetworkProbe;

constexpr int kUrls = 12;

struct World {
  telvo::testing::LoopbackHttpsServer server;
  std::vector<std::string> urls;
  std::string connect_to;
  std::unique_ptr<SystemNetworkProbe> probe;

  World() {
    server.on("/page", telvo::testing::ScriptedResponse::text(200, "ok"));
    for (int i = 0; i < kUrls; ++i) urls.push_back("https://s" + std::to_string(i) + ".probe.test/page");
    connect_to = "::127.0.0.1:" + std::to_string(server.port());
    platform::http::HttpClientOptions options;
    options.connect_to.push_back(connect_to);
    auto env = platform::fixed_environment({{"SSL_CERT_FILE", server.certificate_file().string()}});
    probe = std::make_unique<SystemNetworkProbe>(
        ServiceEndpoints{}, project_manager::network::http_probe_transport_factory(env, options),
        platform::fixed_environment({}));
  }
};

World& world() {
  static World w;
  return w;
}

bool probe_once(World& w) {
  auto out = w.probe->test_websites(w.urls);
  for (const auto& o : out)
    if (o.status != orchestrator::ProbeStatus::reachable) return false;
  return true;
}

std::size_t ignore_body(char*, std::size_t size, std::size_t n, void*) { return size * n; }

bool curl_once(World& w) {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> easies;
  curl_slist* connect_to = curl_slist_append(nullptr, w.connect_to.c_str());
  const std::string ca = w.server.certificate_file().string();
  for (const auto& url : w.urls) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, "bench");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 4000L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 6000L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &ignore_body);
    curl_multi_add_handle(multi, e);
    easies.push_back(e);
  }
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  } while (running > 0);
  bool ok = true;
  for (CURL* e : easies) {
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    ok = ok && status == 200;
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
  }
  curl_multi_cleanup(multi);
  curl_slist_free_all(connect_to);
  return ok;
}

void BM_TestWebsites(benchmark::State& state) {
  World& w = world();
  for (auto _ : state)
    if (!probe_once(w)) {
      state.SkipWithError("a URL was not reachable");
      break;
    }
}

void BM_CurlMultiHeads(benchmark::State& state) {
  World& w = world();
  for (auto _ : state)
    if (!curl_once(w)) {
      state.SkipWithError("a URL was not reachable");
      break;
    }
}

void BM_ProbeToCurl(benchmark::State& state) {
  World& w = world();
  using Clock = std::chrono::steady_clock;
  Clock::duration probe{}, curl{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool a = probe_once(w);
    auto t1 = Clock::now();
    bool b = curl_once(w);
    auto t2 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("a URL was not reachable");
      break;
    }
    probe += t1 - t0;
    curl += t2 - t1;
  }
  const double c = std::chrono::duration<double>(curl).count();
  state.counters["probe_to_curl"] = c > 0 ? std::chrono::duration<double>(probe).count() / c : 0;
}

BENCHMARK(BM_TestWebsites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlMultiHeads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeToCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
