#include <windows.h>
#include <shellapi.h>

#include <future>
#include <thread>

#include "fake_os.hpp"

namespace fake {
namespace {

std::string utf8(const wchar_t* text, int length) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// An editor quits when its main window closes.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) ::ExitProcess(0);
  return ::DefWindowProcW(window, message, w, l);
}

void run_window(bool iconic, std::promise<void> shown) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"FakeUnityEditor";
  ::RegisterClassW(&window_class);
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"Unity (fake)", WS_OVERLAPPEDWINDOW, 0, 0, 320,
                                  200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window != nullptr) ::ShowWindow(window, iconic ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
  shown.set_value();
  if (window == nullptr) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

std::uint64_t own_pid() { return ::GetCurrentProcessId(); }

std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    if (*e != L'=') out.push_back(utf8(e, static_cast<int>(wcslen(e))));  // "=C:" entries are the shell's
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(utf8(args[i], static_cast<int>(wcslen(args[i]))));
  ::LocalFree(args);
  return out;
}

void hold_project_lock(const std::filesystem::path& project) {
  std::filesystem::create_directories(project / "Temp");
  HANDLE file = ::CreateFileW((project / "Temp" / "UnityLockfile").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  (void)::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at);
  // The handle stays open until exit.
}

void open_window(bool iconic) {
  std::promise<void> shown;
  std::future<void> done = shown.get_future();
  std::thread(run_window, iconic, std::move(shown)).detach();
  done.wait();
}

void start_stubborn_grandchild(const std::filesystem::path& pid_file) {
  wchar_t self[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return;
  std::wstring command = L"\"" + std::wstring(self, length) + L"\" " + std::filesystem::path(kGrandchildArgument).wstring() +
                         L" \"" + pid_file.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &process)) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
}

}  // namespace fake
