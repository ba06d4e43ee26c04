// The programs this build makes for the tests, found in TELVO_TEST_BIN_DIR ("bin" when unset).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace telvo::testing {

// The path of built program `name` (with ".exe" on Windows).
std::filesystem::path built_program(std::string_view name);

// Copies the fake Unity program to where an editor installed in `install_folder` keeps its
// program (Editor/Unity, Editor/Unity.exe on Windows) and returns that path.
std::filesystem::path install_fake_unity(const std::filesystem::path& install_folder);

// The system's creation time of process `pid`, 0 when none runs: with the id, what names a process
// that a test ends later (an id alone may have been given to another process by then).
std::uint64_t process_creation_time(std::uint64_t pid);
// Ends process `pid` if it still is the one created at `creation_time`. False when it is not.
bool kill_process_created_at(std::uint64_t pid, std::uint64_t creation_time);

// Ends the interactive fake editor of the project at `project_root`, if it still runs: the process
// its `.fake-unity/interactive.pid` names, only while that id still belongs to the process it
// recorded (its creation time), so that an id the system has given to another process since is
// left alone. False when there was no such editor to end.
bool kill_fake_editor(const std::filesystem::path& project_root);

// Ends process `pid` if its program is the file `program` (an id the system has given to another
// program since is left alone). False when no such process runs.
bool kill_process_of(std::uint64_t pid, const std::filesystem::path& program);

// Copies the fake Unity Hub program to `hub_program` and, beside it, as the Hub's licensing
// client (tests/tools/fake-hub says what each copy records).
void install_fake_unity_hub(const std::filesystem::path& hub_program);

}  // namespace telvo::testing
