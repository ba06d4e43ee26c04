#include "platform/net_reach.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvo::platform {
namespace {

// A listening loopback socket (connections complete in the kernel backlog) and its port.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(NetReachTest, ConnectsToAListenerAndNotToAClosedPort) {
  std::uint16_t closed_port = 0;
  {
    Listener gone;
    closed_port = gone.port;
  }
  Listener open;
  EXPECT_TRUE(tcp_endpoint_reachable("127.0.0.1:" + std::to_string(open.port)));
  EXPECT_TRUE(tcp_endpoint_reachable("localhost:" + std::to_string(open.port)));
  EXPECT_FALSE(tcp_endpoint_reachable("127.0.0.1:" + std::to_string(closed_port)));
  EXPECT_FALSE(tcp_endpoint_reachable("host.invalid:443"));
  EXPECT_FALSE(tcp_endpoint_reachable("no-port"));
}

TEST(NetReachTest, SplitsHostAndPort) {
  using P = std::optional<std::pair<std::string, std::uint16_t>>;
  EXPECT_EQ(split_host_port("vrchat.example:443"), (P{{"vrchat.example", 443}}));
  EXPECT_EQ(split_host_port("[::1]:8080"), (P{{"::1", 8080}}));
  EXPECT_EQ(split_host_port("::1:80"), P{});
  EXPECT_EQ(split_host_port("host:"), P{});
  EXPECT_EQ(split_host_port(":443"), P{});
  EXPECT_EQ(split_host_port("host:70000"), P{});
}

TEST(NetReachTest, ResolvesLoopbackNames) {
  auto addresses = resolve_host("127.0.0.1", 443);
  ASSERT_TRUE(addresses.has_value());
  ASSERT_FALSE(addresses->empty());
  EXPECT_FALSE(addresses->front().ipv6);
  EXPECT_EQ(addresses->front().bytes[0], 127);
  EXPECT_FALSE(resolve_host("host.invalid", 443).has_value());
}

}  // namespace
}  // namespace telvo::platform
