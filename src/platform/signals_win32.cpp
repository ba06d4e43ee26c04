#include "platform/signals.hpp"

#include "core/windows_api_win32.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace telvo::platform {

namespace {

struct StopLine {
  DWORD event;
  const char* name;
  char text[256];
  DWORD length;
};

StopLine g_stop_lines[] = {{CTRL_C_EVENT, "Ctrl-C", {}, 0},
                           {CTRL_BREAK_EVENT, "Ctrl-Break", {}, 0},
                           {CTRL_CLOSE_EVENT, "closing its console", {}, 0}};
std::atomic<bool> g_stop_told{false};
// What the line ends with; none until it is added (kept for the life of the process).
std::atomic<const std::function<std::string()>*> g_census{nullptr};

void write_stderr(const char* text, DWORD length) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (error != nullptr && error != INVALID_HANDLE_VALUE) ::WriteFile(error, text, length, &written, nullptr);
}

// Runs on a thread the system starts for the event, so the census may take locks. FALSE hands the
// event on to the next handler, the system's, which ends the process as it would have without
// this one.
BOOL WINAPI on_console_event(DWORD event) {
  for (const StopLine& line : g_stop_lines) {
    if (line.event != event || g_stop_told.exchange(true)) continue;
    std::string text(line.text, line.length - 1);
    if (const auto* census = g_census.load()) {
      try {
        text += (*census)();
      } catch (...) {
        // The line as it was made beforehand.
      }
    }
    text.push_back('\n');
    write_stderr(text.data(), static_cast<DWORD>(text.size()));
  }
  return FALSE;
}

}  // namespace

// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails (ERROR_NO_DATA) by itself.
Result<void, OsError> ignore_sigpipe() { return {}; }

Result<void, OsError> announce_stop_signals(std::string_view line_prefix) {
  line_prefix = line_prefix.substr(0, 200);
  for (StopLine& line : g_stop_lines) {
    char* end = std::copy(line_prefix.begin(), line_prefix.end(), line.text);
    const std::size_t name_length = std::strlen(line.name);
    end = std::copy(line.name, line.name + name_length, end);
    *end++ = '\n';
    line.length = static_cast<DWORD>(end - line.text);
  }
  if (!::SetConsoleCtrlHandler(&on_console_event, TRUE)) return unexpected(OsError::last());
  return {};
}

Result<void, OsError> add_stop_census(std::function<std::string()> census) {
  g_census.store(new std::function<std::string()>(std::move(census)));
  return {};
}

}  // namespace telvo::platform
