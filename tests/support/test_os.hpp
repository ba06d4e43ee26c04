// What tests change or ask of the operating system on either system: environment variables, other
// processes, and whether file permissions bind this process (test_os_posix.cpp, test_os_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo::testing {

void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Whether folder and file permissions fail to bind this process: root on Linux. On Windows the
// POSIX permission bits are not access rights, so they never bind.
bool permissions_do_not_bind();

// Sets the file's access and modification times to `seconds` and `nanoseconds` since 1970.
void set_file_times(const std::filesystem::path& path, std::int64_t seconds, std::uint32_t nanoseconds = 0);

// Ends process `pid` at once (SIGKILL; TerminateProcess); a process that is gone is no error.
void kill_process(std::uint64_t pid);

// The file name of program `name` on this system: "name.exe" on Windows, "name" on Linux.
std::string program_file_name(std::string_view name);

// Whether a process with id `pid` exists (on Linux also a zombie not yet reaped).
bool process_exists(std::uint64_t pid);

}  // namespace telvo::testing
