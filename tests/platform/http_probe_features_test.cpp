// HEAD requests, redirect decisions, the response head before the body, cancellation and the
// one-connection client.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/http/http_client.hpp"
#include "support/https_server.hpp"

namespace telvo::platform::http {
namespace {

using testing::LoopbackHttpsServer;
using testing::ScriptedResponse;
using namespace std::chrono_literals;

class HttpProbeFeaturesTest : public ::testing::Test {
 protected:
  EnvLookup env() { return fixed_environment({{"SSL_CERT_FILE", server.certificate_file().string()}}); }
  std::shared_ptr<HttpClient> client(HttpClientOptions options = {}) {
    options.plain_loopback = server.plain();
    auto made = make_http_client(env(), std::move(options));
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  HttpRequest request(const std::string& path) {
    HttpRequest r;
    r.url = server.url(path);
    r.limits.connect = 4s;
    r.limits.total = 6s;
    return r;
  }
  LoopbackHttpsServer server;
};

TEST_F(HttpProbeFeaturesTest, HeadAnswersStatusLengthAndHeadersWithoutABody) {
  server.on("/f", ScriptedResponse::text(200, "0123456789"));
  auto req = request("/f");
  req.method = HttpMethod::head;
  req.user_agent = "TELVO-Website-Test/0.1";
  auto res = client()->get(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->declared_length, 10u);
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(res->new_connections, 1u);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[0].header("user-agent"), "TELVO-Website-Test/0.1");
}

TEST_F(HttpProbeFeaturesTest, RedirectDecisionSeesEachHopAndADeclinedRedirectIsTheAnswer) {
  server.on("/r1", ScriptedResponse::redirect(302, "/r2"));
  server.on("/r2", ScriptedResponse::redirect(301, server.url("/r3")));
  server.on("/r3", ScriptedResponse::redirect(307, "/r4"));
  server.on("/r4", ScriptedResponse::redirect(308, "/end"));
  server.on("/end", ScriptedResponse::text(200, "done"));
  std::vector<std::pair<std::string, std::size_t>> asked;
  auto req = request("/r1");
  req.method = HttpMethod::head;
  // At most three redirects: stop once more than three URLs have been requested.
  req.redirect = [&](std::string_view next, std::size_t requested) {
    asked.emplace_back(std::string(next), requested);
    return requested <= 3;
  };
  auto res = client()->get(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 308);
  EXPECT_EQ(res->url, server.url("/r4"));
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], std::make_pair(server.url("/r2"), std::size_t{1}));
  EXPECT_EQ(asked[3], std::make_pair(server.url("/end"), std::size_t{4}));

  auto none = request("/r1");
  none.redirect = never_redirect();
  auto first = client()->get(none);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->header("location").value_or(""), "/r2");

  // A followed redirect to plain http is still refused by the scheme rule.
  server.on("/to-http", ScriptedResponse::redirect(302, "http://127.0.0.1/"));
  auto to_http = request("/to-http");
  to_http.redirect = [](std::string_view, std::size_t) { return true; };
  auto refused = client()->get(to_http);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Scheme);
}

TEST_F(HttpProbeFeaturesTest, TheHeadArrivesBeforeTheBodyAndMayEndTheTransfer) {
  auto slow = ScriptedResponse::text(200, "first");
  slow.chunks.push_back("second");
  slow.delay_between = 5s;
  slow.headers.emplace_back("X-Kind", "installer");
  server.on("/big", slow);
  std::optional<HttpResponseHead> seen;
  std::string header_value;
  auto req = request("/big");
  req.on_head = [&](const HttpResponseHead& head) {
    seen = head;
    for (const auto& h : *head.headers)
      if (h.name == "X-Kind") header_value = h.value;
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  auto res = client()->get(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->status, 200);
  EXPECT_EQ(seen->declared_length, 11u);
  EXPECT_EQ(header_value, "installer");
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->body.empty());

  // Answering true lets the body stream on.
  server.on("/small", ScriptedResponse::text(200, "abc"));
  bool head_first = false;
  std::string body;
  auto streamed = request("/small");
  streamed.on_head = [&](const HttpResponseHead&) {
    head_first = body.empty();
    return true;
  };
  auto ok = client()->get_to(streamed, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(head_first);
  EXPECT_EQ(body, "abc");
}

TEST_F(HttpProbeFeaturesTest, ACancelFlagAbortsAHangingRequest) {
  server.on("/hang", ScriptedResponse::hanging());
  std::atomic<bool> cancel{false};
  auto req = request("/hang");
  req.limits.total = 60s;
  req.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  auto res = client()->get(req);
  canceller.join();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Cancelled);
}

TEST_F(HttpProbeFeaturesTest, AConnectionClientReusesItsOneConnection) {
  auto kept = ScriptedResponse::with_status(404);
  kept.keep_alive = true;
  server.on("/", kept);
  HttpClientOptions options;
  options.plain_loopback = server.plain();
  auto made = make_http_connection(env(), options);
  ASSERT_TRUE(made.has_value());
  auto& connection = **made;
  for (int i = 0; i < 3; ++i) {
    auto req = request("/");
    req.method = HttpMethod::head;
    req.redirect = never_redirect();
    auto res = connection.send(req);
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->status, 404);
  }
  EXPECT_EQ(connection.new_connections(), 1u);
  EXPECT_EQ(server.connections(), 1u);

  // A server that closes after its answer makes the client open a new connection next time.
  server.on("/close", ScriptedResponse::with_status(200));
  for (int i = 0; i < 2; ++i) {
    auto req = request("/close");
    req.method = HttpMethod::head;
    ASSERT_TRUE(connection.send(req).has_value());
  }
  EXPECT_EQ(connection.new_connections(), 2u);
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HttpProbeFeaturesTest, ConnectToKeepsTheNamedHostAndPort) {
  server.on("/join/", ScriptedResponse::with_status(204));
  HttpClientOptions options;
  options.connect_to.push_back("store.probe.test:443:127.0.0.1:" + std::to_string(server.port()));
  HttpRequest req;
  req.url = "https://store.probe.test/join/";
  req.method = HttpMethod::head;
  auto res = client(options)->get(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(server.requests().at(0).header("host"), "store.probe.test");
}

}  // namespace
}  // namespace telvo::platform::http
