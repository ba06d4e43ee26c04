// A loopback HTTPS server for client tests: listens on 127.0.0.1 with a self-signed certificate
// made at start for 127.0.0.1, localhost, probe.test and *.probe.test (its PEM file and an
// OpenSSL hashed folder are offered for SSL_CERT_FILE and SSL_CERT_DIR), answers each path with
// a scripted response (no body to a HEAD) and records every request. The Windows build has no TLS
// library: there the server speaks plain HTTP (`plain()`, no certificate) and its clients take
// HttpClientOptions::plain_loopback; URLs are https all the same.
// One thread accepts, one thread serves each connection; the destructor stops them all, hanging
// answers included.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace telvo::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;  // "" when absent; name without case
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> chunks;  // the body, written piece by piece
  bool chunked_encoding = false;    // Transfer-Encoding: chunked instead of Content-Length
  std::chrono::milliseconds delay_before{0};
  std::chrono::milliseconds delay_between{0};
  bool hang = false;  // read the request, then never answer
  bool keep_alive = false;  // no "Connection: close": the connection serves the next request

  static ScriptedResponse with_status(int status) {
    ScriptedResponse r;
    r.status = status;
    return r;
  }
  static ScriptedResponse hanging() {
    ScriptedResponse r;
    r.hang = true;
    return r;
  }
  static ScriptedResponse text(int status, std::string body) {
    ScriptedResponse r;
    r.status = status;
    r.chunks.push_back(std::move(body));
    return r;
  }
  static ScriptedResponse redirect(int status, std::string location) {
    ScriptedResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

class LoopbackListener;
class LoopbackStream;

class LoopbackHttpsServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  LoopbackHttpsServer();
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  // Unscripted paths answer 404.
  void on(const std::string& path, ScriptedResponse response);
  void on(const std::string& path, Handler handler);

  std::string url(const std::string& path) const;
  int port() const { return port_; }
  const std::filesystem::path& certificate_file() const { return cert_file_; }
  const std::filesystem::path& certificate_folder() const { return cert_dir_; }
  bool plain() const;
  std::vector<RecordedRequest> requests() const;
  std::size_t connections() const;  // accepted so far

 private:
  void accept_loop();
  void serve(std::shared_ptr<LoopbackStream> stream);
  // Reads and answers one request of a connection; true when the connection stays open.
  bool serve_request(LoopbackStream& stream, std::string& head);
  bool wait_or_stop(std::chrono::milliseconds d);

  TempDir dir_;
  std::filesystem::path cert_file_;
  std::filesystem::path cert_dir_;
  std::unique_ptr<LoopbackListener> listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace telvo::testing
