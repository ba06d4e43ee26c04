// The target system's HTTP client for tests against the loopback test server: it trusts the
// server's certificate, and speaks plain HTTP to it where the server has no TLS (Windows).
#pragma once

#include <memory>

#include "platform/environment.hpp"
#include "platform/http/http_client.hpp"
#include "support/https_server.hpp"

namespace telvo::testing {

inline Result<std::shared_ptr<platform::http::HttpClient>, platform::http::HttpError> loopback_client(
    const LoopbackHttpsServer& server) {
  platform::http::HttpClientOptions options;
  options.plain_loopback = server.plain();
  return platform::http::make_http_client(
      platform::fixed_environment({{"SSL_CERT_FILE", server.certificate_file().string()}}), options);
}

}  // namespace telvo::testing
