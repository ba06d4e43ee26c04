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

// Copies the fake Unity Hub program to `hub_program` and, beside it, as the Hub's licensing
// client (tests/tools/fake-hub says what each copy records).
void install_fake_unity_hub(const std::filesystem::path& hub_program);

}  // namespace telvo::testing
