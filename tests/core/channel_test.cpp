#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvo::core {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenReportsDisconnectedOnceSendersAreGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Empty);
  EXPECT_EQ(rx.recv_timeout(1ms).error(), ChannelError::Timeout);
  ASSERT_TRUE(tx.send("a").has_value());
  auto second = tx;  // copies count as senders too
  ASSERT_TRUE(second.send("b").has_value());
  tx.close();
  EXPECT_EQ(rx.try_recv().value(), "a");
  ASSERT_TRUE(second.send("c").has_value());
  second.close();
  // Values queued before the last sender went are still delivered.
  EXPECT_EQ(rx.recv().value(), "b");
  EXPECT_EQ(rx.recv_timeout(1h).value(), "c");
  EXPECT_EQ(rx.recv().error(), ChannelError::Disconnected);
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Disconnected);
  EXPECT_EQ(rx.recv_timeout(1h).error(), ChannelError::Disconnected);
}

TEST(Channel, SendsFailOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>();
  ASSERT_TRUE(tx.send(std::make_unique<int>(1)).has_value());
  rx.close();
  EXPECT_EQ(tx.send(std::make_unique<int>(2)).error(), ChannelError::Disconnected);
  {
    auto [tx2, rx2] = make_channel<int>();
    auto keep = std::move(tx2);
    { auto gone = std::move(rx2); }
    EXPECT_EQ(keep.send(1).error(), ChannelError::Disconnected);
  }
}

TEST(Channel, BlockingReceiveWakesForAValueAndForDisconnection) {
  auto [tx, rx] = make_channel<int>();
  std::thread producer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tx.send(7).has_value());
    std::this_thread::sleep_for(20ms);
    // The handle goes away with the thread's lambda.
  });
  EXPECT_EQ(rx.recv().value(), 7);
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds::max()).error(), ChannelError::Disconnected);
  producer.join();
}

TEST(Channel, WakerEndsATimedWaitWithoutCountingAsASender) {
  auto [tx, rx] = make_channel<int>();
  const auto wake = rx.waker();
  // A wake before the wait ends it at once (a wake that did not would hang here), and only once.
  wake();
  EXPECT_EQ(rx.recv_timeout(1h).error(), ChannelError::Timeout);
  EXPECT_EQ(rx.recv_timeout(1ms).error(), ChannelError::Timeout);
  // A wake beside a value: the value comes, and the wake is spent with it.
  ASSERT_TRUE(tx.send(1).has_value());
  wake();
  EXPECT_EQ(rx.recv_timeout(1h).value(), 1);
  EXPECT_EQ(rx.recv_timeout(1ms).error(), ChannelError::Timeout);
  // A wake from another thread ends a wait already under way.
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    wake();
  });
  EXPECT_EQ(rx.recv_timeout(1h).error(), ChannelError::Timeout);
  waker.join();
  // The waker holds no sender: the channel still disconnects, and a wake then changes nothing.
  tx.close();
  wake();
  EXPECT_EQ(rx.recv_timeout(1h).error(), ChannelError::Disconnected);
  rx.close();
  wake();
}

// The spin ends as soon as a receive would: for a value queued before or sent during it, a wake
// and the last sender's close; only with nothing to take does it last, and then the timed wait.
TEST(Channel, SpinningReceiveEndsAtOnceForWhatAWaitWouldEndFor) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLong = 10s;  // a spin that ran its length would fail the elapsed checks
  auto channel = make_channel<int>();
  auto& tx = channel.first;
  auto& rx = channel.second;
  const auto wake = rx.waker();
  const auto started = Clock::now();
  ASSERT_TRUE(tx.send(1).has_value());
  ASSERT_TRUE(tx.send(2).has_value());
  EXPECT_EQ(rx.recv_spinning(kLong, 1h).value(), 1);
  EXPECT_EQ(rx.recv_spinning(kLong, 1h).value(), 2);
  wake();
  EXPECT_EQ(rx.recv_spinning(kLong, 1h).error(), ChannelError::Timeout);
  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tx.send(3).has_value());
  });
  EXPECT_EQ(rx.recv_spinning(kLong, 1h).value(), 3);
  producer.join();
  EXPECT_LT(Clock::now() - started, kLong / 2);
  // Emptied and not woken: the spin and then the wait run their length.
  const auto idle = Clock::now();
  EXPECT_EQ(rx.recv_spinning(20ms, 1ms).error(), ChannelError::Timeout);
  EXPECT_GE(Clock::now() - idle, 20ms);
  tx.close();
  const auto closed = Clock::now();
  EXPECT_EQ(rx.recv_spinning(kLong, 1h).error(), ChannelError::Disconnected);
  EXPECT_LT(Clock::now() - closed, kLong / 2);
}

// A receiver that waits beside the channel is told of what would end a wait in it: each value sent,
// each waker's call and the last sender's close, and of nothing else.
TEST(Channel, TheReadyHookIsToldOfSendsWakesAndTheLastClose) {
  int told = 0;
  auto [tx, rx] = make_channel<int>([&told] { ++told; });
  ASSERT_TRUE(tx.send(1).has_value());
  EXPECT_EQ(told, 1);
  rx.waker()();
  EXPECT_EQ(told, 2);
  auto second = tx;
  second.close();
  EXPECT_EQ(told, 2);  // a sender is left
  tx.close();
  EXPECT_EQ(told, 3);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Disconnected);
  EXPECT_EQ(told, 3);
}

TEST(Channel, ManyProducersLoseNothing) {
  // Named members, not a structured binding: the lambda below captures the sender.
  auto channel = make_channel<int>();
  auto& tx = channel.first;
  auto& rx = channel.second;
  constexpr int kProducers = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(p * kEach + i).has_value());
    });
  }
  tx.close();
  std::set<int> seen;
  for (;;) {
    auto v = rx.recv();
    if (!v) break;
    seen.insert(*v);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
}

}  // namespace
}  // namespace telvo::core
