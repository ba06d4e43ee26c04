// The test server's connections on Windows: plain HTTP over Winsock (the Windows build has no TLS
// library to serve with).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

#include "support/https_server_transport.hpp"

namespace telvo::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("loopback HTTP server: ") + what);
}

class PlainStream final : public LoopbackStream {
 public:
  explicit PlainStream(SOCKET socket) : socket_(socket) {
    DWORD timeout_ms = 5000;
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    // A client that stopped reading mid-body without closing (WinHTTP under Wine keeps such a
    // connection) would otherwise hold the worker, and the server's end, for ever.
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  }
  ~PlainStream() override { ::closesocket(socket_); }
  PlainStream(const PlainStream&) = delete;
  PlainStream& operator=(const PlainStream&) = delete;

  bool start() override { return true; }
  int read(char* buffer, int size) override { return ::recv(socket_, buffer, size, 0); }
  bool write(std::string_view data) override {
    std::size_t off = 0;
    while (off < data.size()) {
      const int n = ::send(socket_, data.data() + off, static_cast<int>(data.size() - off), 0);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  void finish() override { ::shutdown(socket_, SD_SEND); }

 private:
  SOCKET socket_;
};

class PlainListener final : public LoopbackListener {
 public:
  PlainListener() {
    WSADATA data{};
    check(::WSAStartup(MAKEWORD(2, 2), &data) == 0, "WSAStartup");
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    check(socket_ != INVALID_SOCKET, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(socket_, 64) == 0, "listen");
    int length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PlainListener() override {
    ::closesocket(socket_);
    ::WSACleanup();
  }
  PlainListener(const PlainListener&) = delete;
  PlainListener& operator=(const PlainListener&) = delete;

  int port() const override { return port_; }

  std::unique_ptr<LoopbackStream> accept(std::chrono::milliseconds wait) override {
    WSAPOLLFD p{socket_, POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, static_cast<INT>(wait.count())) <= 0) return nullptr;
    SOCKET s = ::accept(socket_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return nullptr;
    return std::make_unique<PlainStream>(s);
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<LoopbackListener> open_loopback_listener(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_unique<PlainListener>();
}

bool loopback_listener_is_plain() { return true; }

}  // namespace telvo::testing
