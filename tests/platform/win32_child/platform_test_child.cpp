// The child program of the Windows platform tests: one small behaviour per mode, chosen by the
// first argument. Lines go to standard output as UTF-8; "wait" means until standard input ends.
//
//   report <exit code> <variable> [args...]   the working folder, the variable (in generalised
//                                              UTF-8: an unpaired surrogate as it is), each
//                                              argument
//   units <variable>                           the variable's UTF-16 units in hexadecimal
//                                              ("units=..."), "(unset)" without it
//   sleep <ms>                                 sleeps, exits 0
//   echo                                       copies its input to its output through the
//                                              platform's standard streams
//   spawn-sleeper                              starts "sleep" as its own child, prints its id, sleeps
//   leave-sleeper                              the same, but exits at once (code 0)
//   job-holder                                 the same through a kill-on-close job of its own
//   in-job-holder                              the same, the sleeper started as a program left
//                                              running in that job (launch_in_job)
//   output <stdout bytes> <stderr bytes>       writes that many bytes, exits 0
//   handle <value>                             "open" when that handle value is open here
//   lock <path>                                takes the exclusive lock file lock, waits
//   lock-whole <path>                          locks the whole file range with LockFileEx, waits
//   mutex <name> | mutex-abandon <name>        takes the named mutex, waits, releases it (or not)
//   window | stubborn-window                   shows a window ("shown"; "no window" without a
//                                              display); WM_CLOSE ends it with exit code 7, unless
//                                              stubborn: then it ignores WM_CLOSE and ends with its
//                                              input
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/utf16.hpp"
#include "platform/detached_process.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/named_mutex.hpp"
#include "platform/std_streams.hpp"

namespace {

using telvo::core::path_from_utf8;

void write_to(DWORD stream, const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void say(const std::string& line) { write_to(STD_OUTPUT_HANDLE, line + "\n"); }

std::string utf8(std::wstring_view text) {
  return telvo::core::utf8_from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(utf8(words[i]));
  ::LocalFree(words);
  return out;
}

void wait_for_end_of_input() {
  char buffer[256];
  DWORD read = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
}

std::wstring own_path() {
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

DWORD start_sleeper() {
  std::wstring line = L"\"" + own_path() + L"\" sleep 600000";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created)) return 0;
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  return created.dwProcessId;
}

int report(const std::vector<std::string>& args) {
  wchar_t folder[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, folder);
  say("cwd=" + utf8(folder));
  const std::wstring name(args[3].begin(), args[3].end());
  wchar_t value[4096];
  const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value, 4096);
  say(length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND
          ? "env=(unset)"
          : "env=" + telvo::core::wtf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(value), length)));
  for (std::size_t i = 4; i < args.size(); ++i) say("arg=" + args[i]);
  return std::atoi(args[2].c_str());
}

int report_units(const std::string& variable) {
  const std::wstring name(variable.begin(), variable.end());
  wchar_t value[4096];
  const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value, 4096);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    say("(unset)");
    return 0;
  }
  std::string units;
  for (DWORD i = 0; i < length && i < 4096; ++i) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(value[i]));
    units += unit;
  }
  say("units=" + units);
  return 0;
}

int lock_whole(const std::string& path) {
  HANDLE file = ::CreateFileW(path_from_utf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
  OVERLAPPED at_start{};
  if (file == INVALID_HANDLE_VALUE ||
      !::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at_start)) {
    say("failed");
    return 1;
  }
  say("held");
  wait_for_end_of_input();
  return 0;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  const bool stubborn = ::GetWindowLongPtrW(window, GWLP_USERDATA) != 0;
  if (message == WM_CLOSE) {
    if (!stubborn) ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(7);
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

int show_window(bool stubborn) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TelvoTestWindow";
  ::RegisterClassW(&window_class);
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"Telvo test window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  40, 30, 320, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) {
    say("no window");
    return 3;
  }
  ::SetWindowLongPtrW(window, GWLP_USERDATA, stubborn ? 1 : 0);
  say("shown");
  if (stubborn) {
    // The end of its input ends it, as WM_CLOSE does not.
    static DWORD main_thread = ::GetCurrentThreadId();
    ::CreateThread(nullptr, 0, [](void*) -> DWORD {
      wait_for_end_of_input();
      ::PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
      return 0;
    }, nullptr, 0, nullptr);
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

int run(const std::vector<std::string>& args) {
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "report" && args.size() >= 4) return report(args);
  if (mode == "units" && args.size() == 3) return report_units(args[2]);
  if (mode == "sleep" && args.size() == 3) {
    ::Sleep(static_cast<DWORD>(std::atol(args[2].c_str())));
    return 0;
  }
  if (mode == "echo") {
    char buffer[4096];
    for (;;) {
      auto n = telvo::platform::read_some(telvo::platform::kStdinFd, buffer, sizeof buffer);
      if (!n || *n == 0) return n ? 0 : 1;
      if (!telvo::platform::write_all(telvo::platform::kStdoutFd, std::string_view(buffer, *n))) return 1;
    }
  }
  if (mode == "spawn-sleeper" || mode == "leave-sleeper") {
    say(std::to_string(start_sleeper()));
    if (mode == "spawn-sleeper") ::Sleep(600000);
    return 0;
  }
  if (mode == "job-holder") {
    auto job = telvo::platform::KillOnCloseJob::create();
    if (!job) return 2;
    telvo::platform::SpawnRequest request;
    request.program = own_path();
    request.arguments = {"sleep", "600000"};
    request.environment = telvo::platform::environment_entries().value();
    auto pid = (*job)->spawn(request);
    say(pid ? std::to_string(*pid) : "0");
    ::Sleep(600000);
    return 0;
  }
  if (mode == "in-job-holder") {
    auto job = telvo::platform::KillOnCloseJob::create();
    if (!job) return 2;
    auto pid = telvo::platform::launch_in_job(*job, own_path(), {"sleep", "600000"}, {});
    say(pid ? std::to_string(*pid) : "0");
    ::Sleep(600000);
    return 0;
  }
  if (mode == "output" && args.size() == 4) {
    write_to(STD_OUTPUT_HANDLE, std::string(std::strtoull(args[2].c_str(), nullptr, 10), 'o'));
    write_to(STD_ERROR_HANDLE, std::string(std::strtoull(args[3].c_str(), nullptr, 10), 'e'));
    return 0;
  }
  if (mode == "handle" && args.size() == 3) {
    DWORD flags = 0;
    const auto value = static_cast<std::uintptr_t>(std::strtoull(args[2].c_str(), nullptr, 10));
    say(::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "open" : "closed");
    return 0;
  }
  if (mode == "lock" && args.size() == 3) {
    auto lock = telvo::platform::ExclusiveFileLock::acquire(path_from_utf8(args[2]));
    say(lock ? "held" : "failed");
    wait_for_end_of_input();
    return lock ? 0 : 1;
  }
  if (mode == "lock-whole" && args.size() == 3) return lock_whole(args[2]);
  if ((mode == "mutex" || mode == "mutex-abandon") && args.size() == 3) {
    auto guard = telvo::platform::NamedMutexGuard::acquire(args[2]);
    say(guard ? "held" : "failed");
    wait_for_end_of_input();
    // Ending without releasing leaves the mutex abandoned.
    if (mode == "mutex-abandon" && guard) ::ExitProcess(0);
    return guard ? 0 : 1;
  }
  if (mode == "window" || mode == "stubborn-window") return show_window(mode == "stubborn-window");
  say("unknown mode");
  return 100;
}

}  // namespace

int main() { return run(arguments()); }
