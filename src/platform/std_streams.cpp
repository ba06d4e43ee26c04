#include "platform/std_streams.hpp"

#include <string>

namespace telvo::platform {

void write_stderr_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  (void)write_all(kStderrFd, line);
}

}  // namespace telvo::platform
