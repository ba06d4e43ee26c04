#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace telvo::testing {

struct LoopbackHttpsServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("loopback HTTPS server: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool write_all(SSL* ssl, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return "";
}

LoopbackHttpsServer::LoopbackHttpsServer() : tls_(std::make_unique<Tls>()) {
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_subject_key_identifier, "hash");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:probe.test,DNS:*.probe.test");
  check(X509_sign(cert, key, EVP_sha256()) > 0, "sign");

  cert_file_ = dir_ / "server.pem";
  cert_dir_ = dir_ / "certs";
  std::filesystem::create_directories(cert_dir_);
  char hashed[32];
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(cert));
  for (const auto& path : {cert_file_, cert_dir_ / hashed}) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr && PEM_write_X509(f, cert) == 1, "write certificate");
    std::fclose(f);
  }

  tls_->ctx = SSL_CTX_new(TLS_server_method());
  check(tls_->ctx != nullptr, "context");
  check(SSL_CTX_use_certificate(tls_->ctx, cert) == 1 && SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1, "use key");
  X509_free(cert);
  EVP_PKEY_free(key);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listen_fd_ >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  check(::listen(listen_fd_, 64) == 0, "listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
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
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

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
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    ++connections_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackHttpsServer::serve(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  std::string head;
  bool ok = SSL_accept(ssl) == 1;
  // One request per turn; a keep-alive answer leaves the connection open for the next.
  while (ok && serve_request(ssl, head)) {
  }
  SSL_free(ssl);
  ::close(fd);
  ERR_clear_error();
}

bool LoopbackHttpsServer::serve_request(SSL* ssl, std::string& head) {
  if (auto end = head.find("\r\n\r\n"); end != std::string::npos) head.erase(0, end + 4);
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    char buf[4096];
    int n = SSL_read(ssl, buf, sizeof buf);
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
  bool sent = write_all(ssl, out);
  const bool head_only = req.method == "HEAD";
  for (std::size_t i = 0; sent && !head_only && i < r.chunks.size(); ++i) {
    if (i > 0 && !wait_or_stop(r.delay_between)) return false;
    if (r.chunked_encoding) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", r.chunks[i].size());
      sent = write_all(ssl, size + r.chunks[i] + "\r\n");
    } else {
      sent = write_all(ssl, r.chunks[i]);
    }
  }
  if (sent && r.chunked_encoding && !head_only) sent = write_all(ssl, "0\r\n\r\n");
  if (sent && r.keep_alive) return true;
  if (sent) SSL_shutdown(ssl);
  return false;
}

}  // namespace telvo::testing
