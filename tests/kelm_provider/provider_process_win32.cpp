// The provider under test on Windows: started through the platform layer's CreateProcessW (only its
// three pipe ends inherited), its pipes held as the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/win32_child_start.hpp"
#include "provider_process.hpp"
#include "provider_process_system.hpp"
#include "support/test_os.hpp"
#include "support/wait_notes.hpp"

namespace telvo::testing {
namespace {

using platform::win32::UniqueHandle;

std::filesystem::path bin_folder() {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(std::wstring(own, length)).parent_path();
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

HANDLE process_handle(std::uintptr_t process) { return reinterpret_cast<HANDLE>(process); }

// A pipe whose two ends are not inheritable (start_child passes inheritable copies of the child's).
bool make_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 1 << 16)) return false;
  read_end.reset(r);
  write_end.reset(w);
  return true;
}

int descriptor(UniqueHandle handle, int flags) {
  return ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.release()), flags | _O_BINARY);
}

}  // namespace

std::filesystem::path provider_executable() { return bin_folder() / L"kelm-provider.exe"; }

std::filesystem::path fake_unity_executable() { return bin_folder() / L"fake_unity.exe"; }

std::filesystem::path editor_program_name() { return L"Unity.exe"; }

void add_system_environment(std::map<std::string, std::string>& env) {
  for (const char* name : {"PATH", "SystemRoot", "windir", "TEMP", "TMP"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
}

std::string_view broken_pipe_text() { return "Pipe closed"; }

ProviderProcess::ProviderProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                                 const std::filesystem::path& working_folder, bool own_process_group,
                                 MissingStreams missing, bool own_console) {
  UniqueHandle in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    ADD_FAILURE() << "CreatePipe failed";
    return;
  }
  platform::win32::ChildStart start;
  start.program = std::filesystem::absolute(provider_executable());
  start.argv0 = start.program.string();
  start.arguments = std::move(args);
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  start.environment = std::move(entries);
  start.working_directory = working_folder;
  start.std_handles = {in_read.get(), out_write.get(), err_write.get()};
  start.without_std_handle = {missing.input, missing.output, missing.error};
  if (own_process_group) start.creation_flags |= CREATE_NEW_PROCESS_GROUP;
  if (own_console) start.creation_flags |= CREATE_NEW_CONSOLE;
  auto started = platform::win32::start_child(start);
  // Wine now and then fails a start before the program runs; nothing ran, so start it once more.
  if (!started.has_value() && is_wine_start_failure(started.error().to_string())) {
    started = platform::win32::start_child(start);
  }
  if (!started.has_value()) {
    ADD_FAILURE() << "cannot start " << start.program.string() << ": " << started.error().to_string();
    return;
  }
  pid_ = static_cast<int>(started->process_id);
  process_ = reinterpret_cast<std::uintptr_t>(started->process.release());
  stdin_fd_ = descriptor(std::move(in_write), _O_WRONLY);
  stdout_fd_ = descriptor(std::move(out_read), _O_RDONLY);
  stderr_fd_ = descriptor(std::move(err_read), _O_RDONLY);
}

ProviderProcess::~ProviderProcess() {
  if (process_ != 0) {
    if (!exit_code_) {
      ::TerminateProcess(process_handle(process_), 1);
      ::WaitForSingleObject(process_handle(process_), INFINITE);
    }
    ::CloseHandle(process_handle(process_));
  }
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) ::_close(fd);
  }
}

bool ProviderProcess::send(std::string_view bytes) {
  if (stdin_fd_ < 0) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(handle_of(stdin_fd_), bytes.data(), piece, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

void ProviderProcess::close_input() {
  if (stdin_fd_ >= 0) ::_close(stdin_fd_);
  stdin_fd_ = -1;
}

void ProviderProcess::close_output() {
  if (stdout_fd_ >= 0) ::_close(stdout_fd_);
  stdout_fd_ = -1;
}

bool ProviderProcess::read_output(std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (stdout_fd_ < 0) return false;
    // An anonymous pipe has no wait of its own: look at what it holds until the deadline.
    DWORD available = 0;
    if (!::PeekNamedPipe(handle_of(stdout_fd_), nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    std::string chunk(std::min<DWORD>(available, 1 << 16), '\0');
    DWORD read = 0;
    if (!::ReadFile(handle_of(stdout_fd_), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr) || read == 0) {
      return false;
    }
    out_buffer_.append(chunk.data(), read);
    return true;
  }
}

int ProviderProcess::wait_exit() {
  if (exit_code_) return *exit_code_;
  // Bounded by the test watchdog, which names this wait.
  ::telvo::testing::WaitNote note("the provider (pid " + std::to_string(pid_) + ") to exit");
  if (process_ == 0 || ::WaitForSingleObject(process_handle(process_), INFINITE) != WAIT_OBJECT_0) return -1000;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_handle(process_), &code)) return -1000;
  exit_code_ = static_cast<int>(code);
  return *exit_code_;
}

std::optional<int> ProviderProcess::wait_exit_for(std::chrono::milliseconds deadline) {
  if (exit_code_) return exit_code_;
  if (process_ == 0) return -1000;
  const DWORD waited = ::WaitForSingleObject(process_handle(process_), static_cast<DWORD>(deadline.count()));
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  return wait_exit();
}

const std::string& ProviderProcess::stderr_text() {
  if (!err_read_ && stderr_fd_ >= 0) {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(handle_of(stderr_fd_), buf, sizeof buf, &n, nullptr) && n > 0) err_text_.append(buf, n);
    err_read_ = true;
  }
  return err_text_;
}

}  // namespace telvo::testing
