// What the fake Unity Hub asks of the operating system. fake_hub_posix.cpp implements it for
// Linux, fake_hub_win32.cpp for Windows.
#pragma once

#include <cstdint>
#include <filesystem>

namespace fake_hub {

// The path of this program's file.
std::filesystem::path own_program();

std::uint64_t own_pid();

// Starts `program` without arguments and does not wait for it; it stays where this process is
// (its process group on Linux, its job on Windows), so what ends this process's group or job
// ends it too.
void start_program(const std::filesystem::path& program);

// Linux: this process is killed when its parent ends. Windows: nothing (the job ends it).
void end_with_parent();

}  // namespace fake_hub
