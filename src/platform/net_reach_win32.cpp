// Windows: the same through Winsock (started once for the process).
#include "platform/net_reach.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace telvo::platform {
namespace {

bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
};

bool lookup(const std::string& host, std::uint16_t port, AddrInfo& out) {
  if (!winsock_started()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::string service = std::to_string(port);
  return ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.list) == 0;
}

bool connect_within(const addrinfo& address, std::chrono::milliseconds limit) {
  SOCKET s = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                          WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  bool ok = false;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) == 0) {
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
      ok = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      const auto ms = limit.count();
      timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
      ok = ::select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable);
    }
  }
  ::closesocket(s);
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
