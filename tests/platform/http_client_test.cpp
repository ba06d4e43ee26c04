#include "platform/http/http_client.hpp"
#include "platform/http/transfer_cancellation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/https_server.hpp"

namespace telvo::platform::http {
namespace {

using testing::LoopbackHttpsServer;
using testing::ScriptedResponse;
using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> client() {
    auto made = make_http_client(trusting_the_server(), options());
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  std::unique_ptr<HttpConnection> connection() {
    auto made = make_http_connection(trusting_the_server(), options());
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }
  EnvLookup trusting_the_server() const {
    return fixed_environment({{"SSL_CERT_FILE", server.certificate_file().string()}});
  }
  HttpClientOptions options() const {
    HttpClientOptions out;
    out.plain_loopback = server.plain();
    return out;
  }
  HttpRequest request(const std::string& path, HttpLimits limits = {}) {
    HttpRequest r;
    r.url = server.url(path);
    r.limits = limits;
    return r;
  }
  LoopbackHttpsServer server;
};

TEST_F(HttpClientTest, AnswersStatusHeadersAndBodyAndSendsRequestHeaders) {
  auto ok = ScriptedResponse::text(200, R"({"id":"x"})");
  ok.headers.emplace_back("ETag", "\"v1\"");
  server.on("/index.json", ok);
  auto req = request("/index.json");
  req.headers.push_back({"X-Token", "abc"});
  auto res = client()->get(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"id":"x"})");
  EXPECT_EQ(res->header("etag").value_or(""), "\"v1\"");
  EXPECT_EQ(res->url, server.url("/index.json"));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-token"), "abc");
  EXPECT_EQ(seen[0].header("if-none-match"), "");
}

TEST_F(HttpClientTest, SendsIfNoneMatchAndReportsNotModified) {
  server.on("/r.json", ScriptedResponse::with_status(304));
  auto req = request("/r.json");
  req.if_none_match = "\"v1\"";
  auto res = client()->get(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 304);
  EXPECT_TRUE(res->body.empty());
  EXPECT_FALSE(res->header("ETag").has_value());
  EXPECT_EQ(server.requests().at(0).header("If-None-Match"), "\"v1\"");
}

TEST_F(HttpClientTest, BodyCapAcceptsExactlyTheBudgetAndRefusesOneByteMore) {
  const std::uint64_t cap = 1000;
  for (bool chunked : {false, true}) {
    for (std::uint64_t size : {cap, cap + 1}) {
      ScriptedResponse r;
      r.chunked_encoding = chunked;
      r.chunks = {std::string(size / 2, 'a'), std::string(size - size / 2, 'b')};
      server.on("/big", r);
      HttpLimits limits;
      limits.max_body = cap;
      auto res = client()->get(request("/big", limits));
      if (size == cap) {
        ASSERT_TRUE(res.has_value()) << res.error().message;
        EXPECT_EQ(res->body.size(), cap);
      } else {
        ASSERT_FALSE(res.has_value()) << "chunked=" << chunked;
        EXPECT_EQ(res.error().kind, HttpErrorKind::TooLarge);
      }
    }
  }
}

TEST_F(HttpClientTest, StalledAndHangingServersAreAbandoned) {
  ScriptedResponse slow;
  slow.chunks = {"first", "second"};
  slow.delay_between = 5s;
  server.on("/stall", slow);
  server.on("/hang", ScriptedResponse::hanging());
  HttpLimits limits;
  limits.stall_time = 1s;
  limits.stall_bytes_per_second = 1000;
  for (const char* path : {"/stall", "/hang"}) {
    auto res = client()->get(request(path, limits));
    ASSERT_FALSE(res.has_value()) << path;
    EXPECT_EQ(res.error().kind, HttpErrorKind::Timeout) << res.error().message;
  }
  limits = {};
  limits.total = 300ms;
  auto res = client()->get(request("/hang", limits));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Timeout);
}

// A server that keeps sending a few bytes a second passes any stall rule: the total deadline and
// the calling thread's cancellation end it.
TEST_F(HttpClientTest, DrippingAndHangingServersEndAtTheDeadlineOrOnCancellation) {
  ScriptedResponse drip;
  drip.chunks.assign(100000, "x");
  drip.delay_between = 50ms;
  server.on("/drip", drip);
  server.on("/hang", ScriptedResponse::hanging());

  HttpLimits deadline;
  deadline.total = 1s;
  auto timed_out = client()->get(request("/drip", deadline));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, HttpErrorKind::Timeout) << timed_out.error().message;

  for (const char* path : {"/drip", "/hang"}) {
    SCOPED_TRACE(path);
    // Cancelled once the server has the request: the transfer is under way, not refused up front.
    const std::size_t before = server.requests().size();
    TransferCancellationScope scope([&] { return server.requests().size() > before; });
    auto cancelled = client()->get(request(path));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, HttpErrorKind::Cancelled) << cancelled.error().message;
    EXPECT_EQ(server.requests().size(), before + 1);
    // A cancelled scope refuses further transfers before they connect.
    auto refused = client()->get(request(path));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

TEST_F(HttpClientTest, FollowsHttpsRedirectsAndRefusesOtherSchemes) {
  server.on("/moved", ScriptedResponse::redirect(302, "/target"));
  server.on("/target", ScriptedResponse::text(200, "here"));
  server.on("/to-http", ScriptedResponse::redirect(301, "http://127.0.0.1:" + std::to_string(server.port()) + "/target"));
  server.on("/to-file", ScriptedResponse::redirect(301, "file:///etc/passwd"));
  server.on("/loop", ScriptedResponse::redirect(302, "/loop"));
  auto c = client();
  auto res = c->get(request("/moved"));
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->body, "here");
  EXPECT_EQ(res->url, server.url("/target"));
  for (const char* path : {"/to-http", "/to-file"}) {
    auto refused = c->get(request(path));
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Scheme) << refused.error().message;
  }
  auto looping = c->get(request("/loop"));
  ASSERT_FALSE(looping.has_value());
  EXPECT_NE(looping.error().message.find("too many redirects"), std::string::npos);
}

// Both clients resolve a Location against the URL that answered as the WHATWG URL Standard does:
// an empty one is that URL itself (its fragment dropped), a relative one is taken from its folder.
TEST_F(HttpClientTest, ResolvesTheLocationAgainstTheUrlThatAnswered) {
  int empty_seen = 0;
  server.on("/empty/a", [&](const testing::RecordedRequest&) {
    return ++empty_seen == 1 ? ScriptedResponse::redirect(302, "") : ScriptedResponse::text(200, "again");
  });
  server.on("/rel/a/b", ScriptedResponse::redirect(301, "../c/./d?y=1#top"));
  server.on("/rel/c/d", ScriptedResponse::text(200, "relative"));
  struct Case {
    const char* path;
    const char* body;
    const char* followed;  // the second request's target
    const char* url;       // the answering URL
  };
  const Case cases[] = {
      {"/empty/a?x=1#frag", "again", "/empty/a?x=1", "/empty/a?x=1"},
      {"/rel/a/b?x=1", "relative", "/rel/c/d?y=1", "/rel/c/d?y=1#top"},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    const std::size_t before = server.requests().size();
    auto res = c->get(request(tc.path));
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, tc.body);
    EXPECT_EQ(res->url, server.url(tc.url));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen[before + 1].target, tc.followed);
  }
}

TEST_F(HttpClientTest, RequestHeadersStayWithTheRequestedHost) {
  server.on("/away", ScriptedResponse::redirect(302, "https://localhost:" + std::to_string(server.port()) + "/target"));
  server.on("/target", ScriptedResponse::text(200, "here"));
  auto req = request("/away");
  req.headers.push_back({"Authorization", "Bearer secret"});
  auto res = client()->get(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(seen[1].header("Authorization"), "");
}

// Nothing an answer sets goes out with a later request: a cookie is sent back neither with the
// next request nor on a redirect's next hop, by a client or by a connection.
TEST_F(HttpClientTest, SendsBackNoCookie) {
  auto sets = ScriptedResponse::text(200, "set");
  sets.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
  server.on("/set", sets);
  auto sets_and_moves = ScriptedResponse::redirect(302, "/plain");
  sets_and_moves.headers.emplace_back("Set-Cookie", "hop=1; Path=/");
  server.on("/set-and-move", sets_and_moves);
  server.on("/plain", ScriptedResponse::text(200, "plain"));

  auto c = client();
  auto conn = connection();
  using Send = std::function<Result<HttpResponse, HttpError>(const HttpRequest&)>;
  const std::pair<const char*, Send> senders[] = {
      {"client", [&](const HttpRequest& r) { return c->get(r); }},
      {"connection", [&](const HttpRequest& r) { return conn->send(r); }},
  };
  for (const auto& [name, send] : senders) {
    for (const char* first : {"/set", "/set-and-move"}) {
      SCOPED_TRACE(std::string(name) + " " + first);
      auto set = send(request(first));
      ASSERT_TRUE(set.has_value()) << set.error().message;
      auto next = send(request("/plain"));
      ASSERT_TRUE(next.has_value()) << next.error().message;
    }
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 10u);
  for (const auto& r : seen) EXPECT_EQ(r.header("Cookie"), "") << r.target;
}

// A server that asks for the user's Windows logon gets nothing: no Authorization header, on the
// request or on a retry of it, and its 401 is the answer.
TEST_F(HttpClientTest, AnswersAnAuthenticationChallengeWithoutCredentials) {
  const std::vector<std::vector<std::string>> challenges = {{"Negotiate"}, {"NTLM"}, {"Negotiate", "NTLM"}};
  auto c = client();
  for (const auto& schemes : challenges) {
    SCOPED_TRACE(schemes.back());
    auto challenge = ScriptedResponse::text(401, "sign in");
    for (const auto& scheme : schemes) challenge.headers.emplace_back("WWW-Authenticate", scheme);
    server.on("/private", challenge);
    const std::size_t before = server.requests().size();
    auto res = c->get(request("/private"));
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->header("WWW-Authenticate").value_or(""), schemes.front());
    EXPECT_EQ(res->body, "sign in");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().header("Authorization"), "");
  }
}

TEST_F(HttpClientTest, RefusesNonHttpsUrlsAndBrokenHeadersWithoutConnecting) {
  struct Case {
    std::string url;
    HttpErrorKind kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/x", HttpErrorKind::Scheme},
      {"file:///etc/passwd", HttpErrorKind::Scheme},
      {"ftp://127.0.0.1/x", HttpErrorKind::Scheme},
      {"not a url", HttpErrorKind::InvalidRequest},
  };
  auto c = client();
  for (const auto& tc : cases) {
    HttpRequest r;
    r.url = tc.url;
    auto res = c->get(r);
    ASSERT_FALSE(res.has_value()) << tc.url;
    EXPECT_EQ(res.error().kind, tc.kind) << tc.url << ": " << res.error().message;
  }
  auto bad = request("/x");
  bad.headers.push_back({"X-A", "b\r\nX-Injected: 1"});
  auto res = c->get(bad);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, HttpErrorKind::InvalidRequest);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, FetchesManyAtOnceAndStreamsToASink) {
  for (int i = 0; i < 4; ++i) {
    ScriptedResponse r = ScriptedResponse::text(200, "body" + std::to_string(i));
    r.delay_before = 200ms;
    server.on("/p" + std::to_string(i), r);
  }
  std::vector<HttpRequest> reqs;
  for (int i = 0; i < 4; ++i) reqs.push_back(request("/p" + std::to_string(i)));
  reqs.push_back(request("/missing"));
  auto c = client();
  auto answers = c->get_all(reqs);
  ASSERT_EQ(answers.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(answers[i].has_value()) << answers[i].error().message;
    EXPECT_EQ(answers[i]->body, "body" + std::to_string(i));
  }
  EXPECT_EQ(answers[4]->status, 404);

  ScriptedResponse chunks;
  chunks.chunks = {"ab", "cd", "ef"};
  chunks.chunked_encoding = true;
  server.on("/chunks", chunks);
  std::string sunk;
  auto res = c->get_to(request("/chunks"), [&](std::string_view piece) {
    sunk.append(piece);
    return true;
  });
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(sunk, "abcdef");
  EXPECT_TRUE(res->body.empty());
  auto stopped = c->get_to(request("/chunks"), [](std::string_view) { return false; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::Sink);
}

}  // namespace
}  // namespace telvo::platform::http
