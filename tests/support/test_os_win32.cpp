#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <fcntl.h>
#include <io.h>
#include <winioctl.h>
#include <tlhelp32.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/file_win32.hpp"
#include "core/utf16.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {

namespace {

std::wstring wide(const std::string& text) {
  const std::u16string units = core::utf16_from_utf8(text);
  return std::wstring(units.begin(), units.end());
}

bool is_reparse_point(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction: a new folder given mount point data naming `target` ("\??\C:\..."), its length in
// bytes without the NUL, then the same for the name shown (empty).
bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::size_t names = (substitute.size() + 2) * sizeof(wchar_t);
  std::vector<char> data(8 + 8 + names, 0);
  auto put = [&](std::size_t at, auto value) { std::memcpy(data.data() + at, &value, sizeof value); };
  put(0, static_cast<DWORD>(IO_REPARSE_TAG_MOUNT_POINT));
  put(4, static_cast<WORD>(data.size() - 8));
  put(8, static_cast<WORD>(0));                                    // substitute name at
  put(10, static_cast<WORD>(substitute.size() * sizeof(wchar_t)));  // and its length
  put(12, static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)));  // print name at, length 0
  std::memcpy(data.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD unused = 0;
  const bool made = folder != INVALID_HANDLE_VALUE &&
                    ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &unused, nullptr);
  if (folder != INVALID_HANDLE_VALUE) ::CloseHandle(folder);
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made;
}

// Whether `path` is (or is no longer) a reparse point within a few seconds.
bool reparse_point_becomes(const std::filesystem::path& path, bool wanted) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (is_reparse_point(path) == wanted) return true;
    ::Sleep(25);
  }
  return false;
}

// Whether this runs under Wine, which also starts Unix programs.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix path of `path` under Wine; empty when there is none.
std::string unix_path_of(const std::filesystem::path& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unix_name =
      reinterpret_cast<UnixName>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (unix_name == nullptr) return {};
  char* name = unix_name(std::filesystem::absolute(path).c_str());
  if (name == nullptr) return {};
  std::string text(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

// Starts the Unix program `program` (under Wine) with `arguments`, each quoted. Wine does not wait
// for a Unix program's end: callers look for what it does.
bool run_unix(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::wstring command = program;
  for (const std::string& argument : arguments) command += L" \"" + wide(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

// Whether something is at `path` within a few seconds.
bool comes_to_be(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(25);
  }
  return false;
}

// Under Wine, a Unix symbolic link made by the Unix ln, once it is there. It names its target
// relative to its folder: Wine does not follow a link whose target runs through the prefix's drive
// links (dosdevices/c:).
bool make_unix_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!under_wine()) return false;
  const std::filesystem::path link_path = std::filesystem::absolute(link);
  std::string relative =
      core::path_utf8_lossy(std::filesystem::absolute(target).lexically_relative(link_path.parent_path()));
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  const std::string to = unix_path_of(link_path);
  return !relative.empty() && !to.empty() && run_unix(L"Z:\\bin\\ln", {"-s", relative, to}) && comes_to_be(link);
}

}  // namespace

bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      is_reparse_point(link)) {
    return true;
  }
  return make_junction(link, target) || (make_unix_link(link, target) && reparse_point_becomes(link, true));
}

bool make_file_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      is_reparse_point(link)) {
    return true;
  }
  return make_unix_link(link, target);
}

void remove_link(const std::filesystem::path& link) {
  if (under_wine()) {
    const std::string name = unix_path_of(link);
    if (!name.empty() && run_unix(L"Z:\\bin\\rm", {"-f", name})) {
      for (int attempt = 0; attempt < 200 && ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; ++attempt) {
        ::Sleep(25);
      }
    }
    return;
  }
  remove_folder_link(link);
  ::DeleteFileW(link.c_str());
}

void remove_folder_link(const std::filesystem::path& link) {
  if (!is_reparse_point(link) || ::RemoveDirectoryW(link.c_str()) || ::DeleteFileW(link.c_str())) return;
  if (under_wine()) {
    const std::string name = unix_path_of(link);
    if (!name.empty() && run_unix(L"Z:\\bin\\rm", {"-f", name})) reparse_point_becomes(link, false);
  }
}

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

std::size_t files_open_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) ++count;
  }
  return count;
}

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

bool process_running(std::uint64_t pid) { return pid != 0 && process_exists(pid); }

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

bool is_wine_start_failure(const core::IoError& error) {
  return under_wine() && error.kind == core::IoErrc::Os && error.system_code == ERROR_INTERNAL_ERROR;
}

bool is_wine_start_failure(std::string_view error_text) {
  return under_wine() && error_text.ends_with(" (os error " + std::to_string(ERROR_INTERNAL_ERROR) + ")");
}

void end_test_program(int result) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::ExitProcess(static_cast<UINT>(result));
}

namespace {

constexpr int kMaxFrames = 48;

struct ThreadStack {
  DWORD id = 0;
  int count = 0;
  DWORD64 frames[kMaxFrames] = {};
};

// Walks a suspended thread's stack by the unwind tables of x64 code. Nothing here allocates or
// takes a lock the suspended thread could hold, beyond the loader's lookup of a function entry.
void walk_suspended(HANDLE thread, ThreadStack& stack) {
  alignas(16) CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  if (!::GetThreadContext(thread, &context)) return;
  while (stack.count < kMaxFrames && context.Rip != 0) {
    stack.frames[stack.count++] = context.Rip;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {
      // A leaf function: its return address is at the stack pointer.
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += 8;
      continue;
    }
    void* handler_data = nullptr;
    DWORD64 establisher = 0;
    ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                       &establisher, nullptr);
  }
}

// Takes every other thread's stack: each is suspended only while its stack is read.
void take_stacks(std::vector<ThreadStack>* stacks) {
  const DWORD self = ::GetCurrentThreadId();
  const DWORD process = ::GetCurrentProcessId();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::vector<DWORD> ids;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ids.push_back(entry.th32ThreadID);
  }
  ::CloseHandle(snapshot);
  stacks->resize(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    (*stacks)[i].id = ids[i];
    HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, ids[i]);
    if (thread == nullptr) continue;
    if (::SuspendThread(thread) != static_cast<DWORD>(-1)) {
      walk_suspended(thread, (*stacks)[i]);
      ::ResumeThread(thread);
    }
    ::CloseHandle(thread);
  }
}

// "0x<address> in <module>", the address as the module's preferred image base would place it,
// which is what a symbolizer reading the module's file expects.
std::string frame_text(DWORD64 address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module)) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    return text;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const DWORD64 preferred = address - reinterpret_cast<DWORD64>(base) + nt->OptionalHeader.ImageBase;
  wchar_t name[MAX_PATH] = {};
  ::GetModuleFileNameW(module, name, MAX_PATH);
  const std::wstring path(name);
  const std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);
  char text[64];
  std::snprintf(text, sizeof text, "0x%llx in ", static_cast<unsigned long long>(preferred));
  return text + core::utf8_from_utf16(std::u16string(file.begin(), file.end())).value_or("?");
}

}  // namespace

void print_thread_stacks() {
  // Taken on a thread of its own and waited for at most 10 s: a suspended thread holding the
  // loader's lock would stop the walk for ever.
  auto stacks = std::make_shared<std::vector<ThreadStack>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([stacks, done] {
    take_stacks(stacks.get());
    done->store(true);
  }).detach();
  for (int i = 0; i < 1000 && !done->load(); ++i) ::Sleep(10);
  if (!done->load()) {
    std::fprintf(stderr, "test watchdog: the thread stacks could not be taken within 10 s\n");
    return;
  }
  for (const ThreadStack& stack : *stacks) {
    std::fprintf(stderr, "test watchdog: thread %lu\n", static_cast<unsigned long>(stack.id));
    for (int i = 0; i < stack.count; ++i) {
      std::fprintf(stderr, "  #%d %s\n", i, frame_text(stack.frames[i]).c_str());
    }
  }
  std::fprintf(stderr, "test watchdog: addresses in a test program: llvm-symbolizer --obj=<its .exe> <address>\n");
}

}  // namespace telvo::testing
