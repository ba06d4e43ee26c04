// Name resolution and plain TCP reachability, for the environment snapshot's network check and
// the network probes' proxy check.
//
// `tcp_endpoint_reachable` resolves a "host:port" text (an IPv6 literal in brackets) with the
// system resolver and tries the addresses in the resolver's order, each with a non-blocking
// connect bounded by `per_address`; the first connection that succeeds is closed at once and
// nothing is sent. No proxy is consulted and no TLS is spoken. (Windows: through Winsock.)
//
// Stateless; any thread. Both calls block the caller for the resolution and the connects.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::platform {

struct ResolvedAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
};

// The addresses of `host` for TCP, in the resolver's order; none when it does not resolve.
std::optional<std::vector<ResolvedAddress>> resolve_host(const std::string& host, std::uint16_t port);

// The host and port of "host:port" or "[v6]:port"; none for another form.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view endpoint);

bool tcp_endpoint_reachable(std::string_view endpoint,
                            std::chrono::milliseconds per_address = std::chrono::seconds(3));

// The same behind an interface, so that detectors can be driven without a network.
class TcpConnector {
 public:
  virtual ~TcpConnector() = default;
  virtual bool reachable(std::string_view endpoint) const = 0;
};

class SystemTcpConnector final : public TcpConnector {
 public:
  bool reachable(std::string_view endpoint) const override { return tcp_endpoint_reachable(endpoint); }
};

}  // namespace telvo::platform
