#include "platform/net_reach.hpp"

#include <charconv>

namespace telvo::platform {

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view endpoint) {
  std::string_view host;
  std::string_view port;
  if (!endpoint.empty() && endpoint.front() == '[') {
    auto close = endpoint.find(']');
    if (close == std::string_view::npos || close + 1 >= endpoint.size() || endpoint[close + 1] != ':')
      return std::nullopt;
    host = endpoint.substr(1, close - 1);
    port = endpoint.substr(close + 2);
  } else {
    auto colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = endpoint.substr(0, colon);
    port = endpoint.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || ec != std::errc() || end != port.data() + port.size() || port.empty()) return std::nullopt;
  return std::pair<std::string, std::uint16_t>{std::string(host), number};
}

}  // namespace telvo::platform
