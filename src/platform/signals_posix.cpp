#include "platform/signals.hpp"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

namespace telvo::platform {

namespace {

struct StopLine {
  int signal;
  const char* name;
  char text[256];
  std::size_t length;
};

StopLine g_stop_lines[] = {{SIGINT, "SIGINT", {}, 0},
                           {SIGTERM, "SIGTERM", {}, 0},
                           {SIGHUP, "SIGHUP", {}, 0},
                           {SIGQUIT, "SIGQUIT", {}, 0}};
std::atomic<bool> g_stop_told{false};
// The census thread waits on the semaphore for the signal to tell (sem_post is async-signal-safe);
// g_census_ready is set once the thread runs.
sem_t g_census_wakeup;
std::atomic<bool> g_census_ready{false};
std::atomic<int> g_census_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler needs a lock-free signal number");

const StopLine* line_of(int signal) {
  for (const StopLine& line : g_stop_lines) {
    if (line.signal == signal) return &line;
  }
  return nullptr;
}

void write_stderr(const char* text, std::size_t length) {
  for (std::size_t written = 0; written < length;) {
    const ssize_t n = ::write(STDERR_FILENO, text + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

void restore_default_action(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
}

[[noreturn]] void end_by_default_action(int signal) {
  restore_default_action(signal);
  ::raise(signal);
  // A signal whose default action does not end the process: none of those above.
  ::_exit(128 + signal);
}

// Only async-signal-safe calls: write, sem_post, sigaction, raise.
void on_stop_signal(int signal) {
  const int saved_errno = errno;
  if (!g_stop_told.exchange(true)) {
    // The census thread tells the line and ends the process.
    if (g_census_ready.load()) {
      g_census_signal.store(signal);
      if (::sem_post(&g_census_wakeup) == 0) {
        errno = saved_errno;
        return;
      }
    }
    if (const StopLine* line = line_of(signal)) write_stderr(line->text, line->length);
  }
  restore_default_action(signal);
  // Blocked while this handler runs: delivered, with its default action, as the handler returns.
  ::raise(signal);
  errno = saved_errno;
}

void tell_stop_with_census(const std::function<std::string()>& census) {
  while (::sem_wait(&g_census_wakeup) != 0) {
    if (errno != EINTR) return;
  }
  const int signal = g_census_signal.load();
  if (const StopLine* line = line_of(signal)) {
    std::string text(line->text, line->length - 1);
    try {
      text += census();
    } catch (...) {
      // The line as it was made beforehand.
    }
    text.push_back('\n');
    write_stderr(text.data(), text.size());
  }
  end_by_default_action(signal);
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
  // One stop line even when several signals come at once.
  for (const StopLine& line : g_stop_lines) sigaddset(&action.sa_mask, line.signal);
  for (const StopLine& line : g_stop_lines) {
    if (::sigaction(line.signal, &action, nullptr) != 0) return unexpected(OsError::last());
  }
  return {};
}

Result<void, OsError> add_stop_census(std::function<std::string()> census) {
  if (::sem_init(&g_census_wakeup, 0, 0) != 0) return unexpected(OsError::last());
  try {
    std::thread(tell_stop_with_census, std::move(census)).detach();
  } catch (const std::system_error& error) {
    return unexpected(OsError{error.code().value(), error.what()});
  }
  g_census_ready.store(true);
  return {};
}

}  // namespace telvo::platform
