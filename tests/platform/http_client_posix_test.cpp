// The Linux client's trust: OpenSSL's certificate file and folder variables.
#include <gtest/gtest.h>

#include "platform/http/http_client.hpp"
#include "support/https_server.hpp"

namespace telvo::platform::http {
namespace {

using testing::LoopbackHttpsServer;
using testing::ScriptedResponse;

class HttpClientTrustTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> client_trusting(const std::string& var, const std::string& value) {
    auto made = make_http_client(fixed_environment({{var, value}}));
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  HttpRequest request(const std::string& path) {
    HttpRequest r;
    r.url = server.url(path);
    return r;
  }
  LoopbackHttpsServer server;
};

TEST_F(HttpClientTrustTest, TrustComesFromSslCertFileOrSslCertDir) {
  server.on("/x", ScriptedResponse::text(200, "ok"));
  auto untrusted = make_http_client(fixed_environment({}));
  ASSERT_TRUE(untrusted.has_value());
  auto refused = (*untrusted)->get(request("/x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Transfer);
  auto by_dir = client_trusting("SSL_CERT_DIR", server.certificate_folder().string())->get(request("/x"));
  ASSERT_TRUE(by_dir.has_value()) << by_dir.error().message;
  EXPECT_EQ(by_dir->body, "ok");
}

}  // namespace
}  // namespace telvo::platform::http
