// What the fake editor asks of the operating system: its process id, environment and arguments,
// the project lock an editor holds, a window of its own and a grandchild that outlives it.
// fake_os_posix.cpp and fake_window_posix.cpp implement it for Linux, fake_os_win32.cpp for Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fake {

std::uint64_t own_pid();

// "NAME=value" entries of the process environment (UTF-8).
std::vector<std::string> environment();

// The program's arguments after its name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// Holds an exclusive lock on Temp/UnityLockfile for the life of the process, as the editor does.
void hold_project_lock(const std::filesystem::path& project);

// A window owned by this process, as an editor would show, when a display is reachable; iconic:
// minimised.
void open_window(bool iconic);

// Starts a grandchild that leaves the fake's process group, ignores polite termination and
// writes its process id to `pid_file`.
void start_stubborn_grandchild(const std::filesystem::path& pid_file);

// The argument that makes the program the grandchild (Windows starts it as a new process).
inline constexpr const char* kGrandchildArgument = "--fake-grandchild";

// The grandchild's life: records its id and waits to be killed.
[[noreturn]] void run_grandchild(const std::filesystem::path& pid_file);

}  // namespace fake
