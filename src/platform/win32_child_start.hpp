// Starting a child process on Windows (`CreateProcessW`) and the kill-on-close job objects that
// hold children, shared by the kill-on-close job, the process runner and the detached starts: the command line quoted so that the child's
// CommandLineToArgvW (and the C runtime) reads back exactly the arguments given, a UTF-16
// environment block, and handle inheritance limited to the child's three standard handles (a
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST of inheritable duplicates, so no other handle of this process
// ever reaches a child, whatever another thread opens meanwhile). Included by *_win32.cpp files only.
//
// Any thread.
#pragma once

#include "core/windows_api_win32.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/os_error.hpp"
#include "platform/win32_support.hpp"

namespace telvo::platform::win32 {

struct ChildStart {
  std::filesystem::path program;  // the program file itself (no search)
  std::string argv0;              // the first word of the command line
  std::vector<std::string> arguments;
  std::optional<std::vector<std::string>> environment;  // "NAME=value"; none: this process's
  std::filesystem::path working_directory;                // empty: this process's
  std::array<HANDLE, 3> std_handles{};  // standard input, output and error; null: the NUL device
  // Set: the child starts without that standard handle at all (its GetStdHandle gives null).
  std::array<bool, 3> without_std_handle{};
  DWORD creation_flags = 0;             // added to CREATE_UNICODE_ENVIRONMENT
};

struct StartedChild {
  UniqueHandle process;
  UniqueHandle thread;
  DWORD process_id = 0;
};

// ERROR_INVALID_PARAMETER for a text with a NUL character in it, ERROR_NO_UNICODE_TRANSLATION for
// one that is not well-formed UTF-8.
Result<StartedChild, OsError> start_child(const ChildStart& start);

// Puts a child started with CREATE_SUSPENDED into `job` and lets it run; when either step fails
// the child is ended (and waited for) before the error returns, so that no child runs outside its
// job or stays suspended for good.
Result<void, OsError> run_in_job(HANDLE job, const StartedChild& child);

// The command line of `argv0` and `arguments`, each read back unchanged by CommandLineToArgvW;
// ERROR_NO_UNICODE_TRANSLATION when one is not well-formed UTF-8.
Result<std::wstring, OsError> command_line(std::string_view argv0, const std::vector<std::string>& arguments);

// A new job object whose processes all end when its last handle closes
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), with `more_limits` besides.
Result<UniqueHandle, OsError> new_kill_on_close_job(DWORD more_limits = 0);

// The environment block of the entries: sorted by name without regard to case, as Windows keeps
// it, each entry NUL-terminated, and one more NUL at the end. Entries are generalised UTF-8
// (core::utf16_from_wtf8: an unpaired surrogate of this process's environment goes on as it is);
// ERROR_NO_UNICODE_TRANSLATION when one is not.
Result<std::wstring, OsError> environment_block(const std::vector<std::string>& entries);

}  // namespace telvo::platform::win32
