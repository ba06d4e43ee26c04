#include "support/https_server.hpp"

#include <cstdio>

#include "support/https_server_transport.hpp"

namespace telvo::testing {
namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return "";
}

LoopbackHttpsServer::LoopbackHttpsServer()
    : cert_file_(dir_ / "server.pem"),
      cert_dir_(dir_ / "certs"),
      listener_(open_loopback_listener(cert_file_, cert_dir_)),
      port_(listener_->port()) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& w : workers_) w.join();
}

bool LoopbackHttpsServer::plain() const { return loopback_listener_is_plain(); }

void LoopbackHttpsServer::on(const std::string& path, ScriptedResponse response) {
  on(path, Handler([response](const RecordedRequest&) { return response; }));
}

void LoopbackHttpsServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t LoopbackHttpsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<RecordedRequest> LoopbackHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackHttpsServer::wait_or_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void LoopbackHttpsServer::accept_loop() {
  while (!stopping_) {
    auto stream = listener_->accept(std::chrono::milliseconds(50));
    if (stream == nullptr) continue;
    std::lock_guard lock(mutex_);
    ++connections_;
    workers_.emplace_back([this, s = std::shared_ptr<LoopbackStream>(std::move(stream))]() mutable {
      serve(std::move(s));
    });
  }
}

void LoopbackHttpsServer::serve(std::shared_ptr<LoopbackStream> stream) {
  std::string head;
  // One request per turn; a keep-alive answer leaves the connection open for the next.
  if (stream->start())
    while (serve_request(*stream, head)) {
    }
}

bool LoopbackHttpsServer::serve_request(LoopbackStream& stream, std::string& head) {
  if (auto end = head.find("\r\n\r\n"); end != std::string::npos) head.erase(0, end + 4);
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    char buf[4096];
    int n = stream.read(buf, sizeof buf);
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  RecordedRequest req;
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end + 2;
  while (true) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    std::string path = req.target.substr(0, req.target.find('?'));
    if (auto it = handlers_.find(path); it != handlers_.end()) handler = it->second;
  }
  ScriptedResponse r = handler ? handler(req) : ScriptedResponse::text(404, "not found");
  if (r.hang) {
    wait_or_stop(std::chrono::hours(1));
    return false;
  }
  if (!wait_or_stop(r.delay_before)) return false;
  std::size_t length = 0;
  for (const auto& c : r.chunks) length += c.size();
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " Scripted\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += r.chunked_encoding ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(length) + "\r\n";
  out += r.keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
  bool sent = stream.write(out);
  const bool head_only = req.method == "HEAD";
  for (std::size_t i = 0; sent && !head_only && i < r.chunks.size(); ++i) {
    if (i > 0 && !wait_or_stop(r.delay_between)) return false;
    if (r.chunked_encoding) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", r.chunks[i].size());
      sent = stream.write(size + r.chunks[i] + "\r\n");
    } else {
      sent = stream.write(r.chunks[i]);
    }
  }
  if (sent && r.chunked_encoding && !head_only) sent = stream.write("0\r\n\r\n");
  if (sent && r.keep_alive) return true;
  if (sent) stream.finish();
  return false;
}

}  // namespace telvo::testing
