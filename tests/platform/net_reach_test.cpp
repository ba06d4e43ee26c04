#include "platform/net_reach.hpp"

#include <gtest/gtest.h>

namespace telvo::platform {
namespace {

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
