// The Linux client's trust: OpenSSL's certificate file and folder variables, and the host the
// certificate must name.
#include <gtest/gtest.h>

#include <string>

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

// The certificate names 127.0.0.1, localhost, probe.test and *.probe.test: a URL naming another
// host is refused even when its connection goes to the same server.
TEST_F(HttpClientTrustTest, TheCertificateMustNameTheUrlsHost) {
  server.on("/x", ScriptedResponse::text(200, "ok"));
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    bool accepted;
  };
  const Case cases[] = {{"probe.test", true}, {"cdn.probe.test", true}, {"other.test", false}, {"probe.test.evil", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    HttpClientOptions options;
    options.connect_to.push_back(c.host + ":" + port + ":127.0.0.1:" + port);
    auto client = make_http_client(fixed_environment({{"SSL_CERT_FILE", server.certificate_file().string()}}), options);
    ASSERT_TRUE(client.has_value());
    HttpRequest request;
    request.url = "https://" + c.host + ":" + port + "/x";
    auto res = (*client)->get(request);
    if (c.accepted) {
      ASSERT_TRUE(res.has_value()) << res.error().message;
      EXPECT_EQ(res->body, "ok");
    } else {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().kind, HttpErrorKind::Transfer) << res.error().message;
    }
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace telvo::platform::http
