// A test program run until it has written a number of lines to its standard output, then killed at
// once (SIGKILL on Linux, TerminateProcess on Windows): killed_child_posix.cpp, killed_child_win32.cpp.
// The Windows one starts the child through the platform layer, which the test programs that use
// it link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace telvo::testing {

struct KilledChild {
  std::vector<std::string> lines;  // the complete lines read before the kill, without their ends
  bool killed = false;             // ended by the kill, not on its own first
  std::string end;                 // how it ended, for failure messages
};

// Starts `program` with `args`, reads its standard output until `lines` complete lines came (or
// the output ended), then kills the child and waits for it. A line cut by the kill is dropped.
KilledChild run_then_kill(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::size_t lines);

// Moves the complete lines at the front of `pending` to `lines`.
inline void take_lines(std::string& pending, std::vector<std::string>& lines) {
  for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
    lines.push_back(pending.substr(0, nl));
    pending.erase(0, nl + 1);
  }
}

}  // namespace telvo::testing
