#include "support/built_programs.hpp"

#include <cstdlib>

#include "support/test_os.hpp"

namespace telvo::testing {

std::filesystem::path built_program(std::string_view name) {
  const char* bin = std::getenv("TELVO_TEST_BIN_DIR");
  return std::filesystem::path(bin != nullptr ? bin : "bin") / program_file_name(name);
}

std::filesystem::path install_fake_unity(const std::filesystem::path& install_folder) {
  const std::filesystem::path editor = install_folder / "Editor" / program_file_name("Unity");
  std::filesystem::create_directories(editor.parent_path());
  std::filesystem::copy_file(built_program("fake_unity"), editor);
  return editor;
}

void install_fake_unity_hub(const std::filesystem::path& hub_program) {
  std::filesystem::create_directories(hub_program.parent_path());
  std::filesystem::copy_file(built_program("fake_unity_hub"), hub_program);
  std::filesystem::copy_file(built_program("fake_unity_hub"),
                             hub_program.parent_path() / program_file_name("unity.licensing.client"));
}

}  // namespace telvo::testing
