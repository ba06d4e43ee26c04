#include "platform/input_wait_posix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/std_streams.hpp"
#include "support/test_os.hpp"

namespace telvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(InputWaitTest, EndsForInputForASignalOrWhenTheTimePasses) {
  auto wait = InputWait::make();
  ASSERT_TRUE(wait.has_value()) << wait.error().to_string();
  int fds[2];
  ASSERT_TRUE(::telvo::testing::make_pipe(fds));
  StreamDescriptor reading(fds[0]), writing(fds[1]);

  // Neither: the time passes.
  auto ended = wait->wait(reading.get(), 1ms);
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->input);
  EXPECT_FALSE(ended->woken);

  // A signal given before the wait is kept for it, and taken by it.
  wait->signal();
  wait->signal();
  ended = wait->wait(reading.get(), 10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->woken);
  EXPECT_FALSE(ended->input);
  ended = wait->wait(reading.get(), 1ms);
  EXPECT_FALSE(ended->woken);

  // A signal from another thread ends a wait that has begun.
  std::thread signaller([&] {
    std::this_thread::sleep_for(20ms);
    wait->signal();
  });
  ended = wait->wait(-1, 10s);
  signaller.join();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->woken);

  // Input, and the end of input, end it; without the descriptor only the signal counts.
  ASSERT_TRUE(write_all(writing.get(), "x").has_value());
  ended = wait->wait(-1, 1ms);
  EXPECT_FALSE(ended->input);
  ended = wait->wait(reading.get(), 10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->input);
  char byte = 0;
  ASSERT_EQ(read_some(reading.get(), &byte, 1).value(), 1u);
  writing.reset();
  ended = wait->wait(reading.get(), 10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->input);
  EXPECT_EQ(read_some(reading.get(), &byte, 1).value(), 0u);
}

// An input that epoll refuses is polled: /dev/null is always at its end.
TEST(InputWaitTest, AnInputEpollRefusesStillEndsTheWait) {
  auto wait = InputWait::make();
  ASSERT_TRUE(wait.has_value()) << wait.error().to_string();
  StreamDescriptor null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(null_input.valid());
  for (int round = 0; round < 2; ++round) {
    auto ended = wait->wait(null_input.get(), 10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->input);
    EXPECT_FALSE(ended->woken);
  }
  wait->signal();
  auto ended = wait->wait(null_input.get(), 10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->woken);
}

// Once forgotten, an input closed here but open elsewhere (its file lives on) ends no wait.
TEST(InputWaitTest, AForgottenInputEndsNoWait) {
  auto wait = InputWait::make();
  ASSERT_TRUE(wait.has_value()) << wait.error().to_string();
  int fds[2];
  ASSERT_TRUE(::telvo::testing::make_pipe(fds));
  StreamDescriptor reading(fds[0]), writing(fds[1]);
  StreamDescriptor other_reading(::dup(reading.get()));
  ASSERT_TRUE(other_reading.valid());
  ASSERT_TRUE(write_all(writing.get(), "x").has_value());
  auto ended = wait->wait(reading.get(), 10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->input);
  wait->forget_input();
  reading.reset();
  ended = wait->wait(-1, 1ms);
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->input);
  EXPECT_FALSE(ended->woken);
}

}  // namespace
}  // namespace telvo::platform
