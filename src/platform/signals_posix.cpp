#include "platform/signals.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace telvo::platform {

namespace {

struct StopLine {
  int signal;
  const char* name;
  char text[256];
  std::size_t length;
};

StopLine g_stop_lines[] = {{SIGINT, "SIGINT", {}, 0}, {SIGTERM, "SIGTERM", {}, 0}};
std::atomic<bool> g_stop_told{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop handler needs a lock-free flag");

// Only async-signal-safe calls: write, sigaction, raise.
void on_stop_signal(int signal) {
  const int saved_errno = errno;
  if (!g_stop_told.exchange(true)) {
    for (const StopLine& line : g_stop_lines) {
      if (line.signal != signal) continue;
      for (std::size_t written = 0; written < line.length;) {
        const ssize_t n = ::write(STDERR_FILENO, line.text + written, line.length - written);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) written += static_cast<std::size_t>(n);
      }
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Blocked while this handler runs: delivered, with its default action, as the handler returns.
  ::raise(signal);
  errno = saved_errno;
}

}  // namespace

Result<void, OsError> ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) return unexpected(OsError::last());
  return {};
}

Result<void, OsError> announce_stop_signals(std::string_view line_prefix) {
  line_prefix = line_prefix.substr(0, 200);
  for (StopLine& line : g_stop_lines) {
    char* end = std::copy(line_prefix.begin(), line_prefix.end(), line.text);
    const std::size_t name_length = std::strlen(line.name);
    end = std::copy(line.name, line.name + name_length, end);
    *end++ = '\n';
    line.length = static_cast<std::size_t>(end - line.text);
  }
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  // One stop line even when both signals come at once.
  for (const StopLine& line : g_stop_lines) sigaddset(&action.sa_mask, line.signal);
  for (const StopLine& line : g_stop_lines) {
    if (::sigaction(line.signal, &action, nullptr) != 0) return unexpected(OsError::last());
  }
  return {};
}

}  // namespace telvo::platform
