#include "platform/capped_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace telvo::platform {
namespace {

// Writes `bytes` into a pipe from another thread and reads it capped.
CapturedOutput capture(const std::string& bytes, std::uint64_t limit) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  auto out = read_capped_output(fds[0], limit);
  writer.join();
  ::close(fds[0]);
  return out;
}

TEST(CappedOutputTest, KeepsTheLimitAndMarksLongerStreams) {
  struct Case {
    std::string written;
    std::uint64_t limit;
    std::string text;
    bool truncated;
  };
  const Case cases[] = {
      {"abc", 3, "abc", false},
      {"abcd", 3, "abc\n...[truncated]", true},
      {"", 0, "", false},
      {"x", 0, "\n...[truncated]", true},
      {"a\xC3\xA9", 2, "a\xEF\xBF\xBD\n...[truncated]", true},  // a character cut by the limit
      {"a\xFF" "b", 10, "a\xEF\xBF\xBD" "b", false},               // invalid UTF-8 replaced
  };
  for (const auto& c : cases) {
    auto out = capture(c.written, c.limit);
    EXPECT_EQ(captured_text(out), c.text) << c.written;
    EXPECT_EQ(out.truncated, c.truncated);
  }
}

TEST(CappedOutputTest, ReadsFarMoreThanAPipeHoldsToTheEnd) {
  const std::string big(4 << 20, 'z');
  auto out = capture(big, 100);
  EXPECT_EQ(out.kept, std::string(100, 'z'));
  EXPECT_TRUE(out.truncated);
}

}  // namespace
}  // namespace telvo::platform
