#include "platform/capped_output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/encoding.hpp"

namespace telvo::platform {

CapturedOutput read_capped_output(int fd, std::uint64_t limit) {
  constexpr std::size_t kReadPiece = 8 * 1024;
  CapturedOutput out;
  char buffer[kReadPiece];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    std::size_t room = out.kept.size() < limit ? static_cast<std::size_t>(limit - out.kept.size()) : 0;
    std::size_t take = std::min(room, static_cast<std::size_t>(n));
    out.kept.append(buffer, take);
    if (take < static_cast<std::size_t>(n)) out.truncated = true;
  }
}

std::string captured_text(const CapturedOutput& output) {
  std::string text = core::utf8_lossy(output.kept);
  if (output.truncated) text += "\n...[truncated]";
  return text;
}

}  // namespace telvo::platform
