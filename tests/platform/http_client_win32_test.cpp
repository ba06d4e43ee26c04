// The Windows client's TLS: an https URL never falls back to plain HTTP.
#include <gtest/gtest.h>

#include "platform/http/http_client.hpp"
#include "support/https_server.hpp"

namespace telvo::platform::http {
namespace {

using testing::LoopbackHttpsServer;
using testing::ScriptedResponse;

// The loopback server speaks plain HTTP: a client without plain_loopback insists on TLS, fails the
// handshake and sends no request in the clear.
TEST(HttpClientWin32Test, AServerWithoutTlsIsRefused) {
  LoopbackHttpsServer server;
  ASSERT_TRUE(server.plain());
  server.on("/x", ScriptedResponse::text(200, "ok"));
  auto client = make_http_client(fixed_environment({}));
  ASSERT_TRUE(client.has_value());
  HttpRequest request;
  request.url = server.url("/x");
  auto refused = (*client)->get(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Transfer) << refused.error().message;
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace telvo::platform::http
