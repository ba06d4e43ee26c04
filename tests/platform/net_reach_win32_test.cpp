#include "platform/net_reach.hpp"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace telvo::platform {
namespace net_reach_win32_test {

// A loopback listener on a port the system picks.
struct Listener {
  SOCKET socket = INVALID_SOCKET;
  std::uint16_t port = 0;
  Listener() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket, 4);
    int length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() {
    ::closesocket(socket);
    ::WSACleanup();
  }
};

TEST(NetReachWin32Test, ConnectsToAListenerAndNotToAClosedPort) {
  std::uint16_t closed_port = 0;
  {
    Listener gone;
    closed_port = gone.port;
  }
  Listener open;
  ASSERT_NE(open.port, 0);
  EXPECT_TRUE(tcp_endpoint_reachable("127.0.0.1:" + std::to_string(open.port)));
  EXPECT_TRUE(tcp_endpoint_reachable("localhost:" + std::to_string(open.port)));
  EXPECT_FALSE(tcp_endpoint_reachable("127.0.0.1:" + std::to_string(closed_port)));
  EXPECT_FALSE(tcp_endpoint_reachable("no-port"));
}

}  // namespace net_reach_win32_test
}  // namespace telvo::platform
