#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <fcntl.h>
#include <io.h>
#include <winioctl.h>
#include <stdlib.h>

#include <stdexcept>

#include "core/file_win32.hpp"
#include "core/utf16.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {

namespace {

std::wstring wide(const std::string& text) {
  const std::u16string units = core::utf16_from_utf8(text);
  return std::wstring(units.begin(), units.end());
}

}  // namespace

std::string missing_file_text() { return core::win32::io_error_of_windows_error(ERROR_FILE_NOT_FOUND).to_string(); }
std::string existing_file_text() { return core::win32::io_error_of_windows_error(ERROR_FILE_EXISTS).to_string(); }
std::string existing_folder_text() { return core::win32::io_error_of_windows_error(ERROR_ALREADY_EXISTS).to_string(); }

// Both the system's block (children, GetEnvironmentVariableW) and the C runtime's copy (getenv).
void set_env(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
}

void unset_env(const std::string& name) {
  ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  ::_wputenv_s(wide(name).c_str(), L"");
}

std::filesystem::path own_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) return std::filesystem::path(path.substr(0, length));
    path.resize(path.size() * 2);
  }
}

void set_sparse_size(const std::filesystem::path& path, std::uint64_t size) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileW failed: " + path.string());
  DWORD returned = 0;
  // A file system without sparse files refuses; the size is set all the same.
  (void)::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool set = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  if (!set) throw std::runtime_error("SetEndOfFile failed: " + path.string());
}

bool make_pipe(int fds[2]) { return ::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0; }

bool permissions_do_not_bind() { return true; }

bool keeps_permission_bits() { return false; }

AnswerWherePermissionsBind answer_where_permissions_bind(const std::filesystem::path&,
                                                         const std::function<std::string()>&) {
  return {std::nullopt, "the POSIX permission bits are no access rights on Windows"};
}

void set_file_times(const std::filesystem::path& path, std::int64_t seconds, std::uint32_t nanoseconds) {
  // FILETIME counts 100 ns steps since 1601.
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL + nanoseconds / 100;
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffffULL), static_cast<DWORD>(ticks >> 32)};
  HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool set = file != INVALID_HANDLE_VALUE && ::SetFileTime(file, nullptr, &time, &time);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (!set) throw std::runtime_error("SetFileTime failed: " + path.string());
}

void kill_process(std::uint64_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

bool process_exists(std::uint64_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

TcpPortListener::TcpPortListener() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::uintptr_t>(s);  // INVALID_SOCKET is all ones, the "none"
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, 4) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
}

TcpPortListener::~TcpPortListener() {
  if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) ::closesocket(static_cast<SOCKET>(socket_));
  ::WSACleanup();
}

std::string program_file_name(std::string_view name) { return std::string(name) + ".exe"; }

}  // namespace telvo::testing
