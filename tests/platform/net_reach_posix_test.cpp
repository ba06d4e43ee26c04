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

TEST(NetReachPosixTest, ConnectsToAListenerAndNotToAClosedPort) {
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

}  // namespace
}  // namespace telvo::platform
