#include "platform/net_reach.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_descriptor_posix.hpp"

namespace telvo::platform {
namespace {

struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
};

bool lookup(const std::string& host, std::uint16_t port, AddrInfo& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::string service = std::to_string(port);
  return ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.list) == 0;
}

bool connect_within(const addrinfo& address, std::chrono::milliseconds limit) {
  const core::posix::UniqueDescriptor socket(
      ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!socket.valid()) return false;
  const int fd = socket.get();
  bool ok = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      break;
    }
  }
  return ok;
}

}  // namespace

std::optional<std::vector<ResolvedAddress>> resolve_host(const std::string& host, std::uint16_t port) {
  AddrInfo info;
  if (!lookup(host, port, info)) return std::nullopt;
  std::vector<ResolvedAddress> out;
  for (addrinfo* a = info.list; a != nullptr; a = a->ai_next) {
    ResolvedAddress r;
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      std::memcpy(r.bytes.data(), &in->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      r.ipv6 = true;
      std::memcpy(r.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(r);
  }
  return out;
}

bool tcp_endpoint_reachable(std::string_view endpoint, std::chrono::milliseconds per_address) {
  auto parts = split_host_port(endpoint);
  if (!parts) return false;
  AddrInfo info;
  if (!lookup(parts->first, parts->second, info)) return false;
  for (addrinfo* a = info.list; a != nullptr; a = a->ai_next)
    if (connect_within(*a, per_address)) return true;
  return false;
}

}  // namespace telvo::platform
