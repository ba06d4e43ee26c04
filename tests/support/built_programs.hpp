// The programs this build makes for the tests, found in TELVO_TEST_BIN_DIR ("bin" when unset).
#pragma once

#include <filesystem>
#include <string_view>

namespace telvo::testing {

// The path of built program `name` (with ".exe" on Windows).
std::filesystem::path built_program(std::string_view name);

// Copies the fake Unity program to where an editor installed in `install_folder` keeps its
// program (Editor/Unity, Editor/Unity.exe on Windows) and returns that path.
std::filesystem::path install_fake_unity(const std::filesystem::path& install_folder);

}  // namespace telvo::testing
