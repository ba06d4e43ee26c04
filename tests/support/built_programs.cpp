#include "support/built_programs.hpp"

#include <cstdlib>
#include <fstream>

#include "core/utf16.hpp"
#include "platform/process_table.hpp"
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

std::uint64_t process_creation_time(std::uint64_t pid) {
  const auto identity = platform::system_process_table()->read_process_identity(static_cast<std::uint32_t>(pid));
  return identity ? identity->creation_time : 0;
}

bool kill_process_created_at(std::uint64_t pid, std::uint64_t creation_time) {
  if (pid == 0 || creation_time == 0 || process_creation_time(pid) != creation_time) return false;
  kill_process(pid);
  return true;
}

bool kill_fake_editor(const std::filesystem::path& project_root) {
  std::ifstream record(project_root / ".fake-unity" / "interactive.pid");
  std::uint64_t pid = 0;
  std::uint64_t creation_time = 0;
  if (!(record >> pid >> creation_time)) return false;
  return kill_process_created_at(pid, creation_time);
}

bool kill_process_of(std::uint64_t pid, const std::filesystem::path& program) {
  const auto now = platform::system_process_table()->read_process_identity(static_cast<std::uint32_t>(pid));
  std::error_code ignored;
  if (!now || !std::filesystem::equivalent(core::path_from_utf8(now->image_path), program, ignored)) return false;
  kill_process(pid);
  return true;
}

void install_fake_unity_hub(const std::filesystem::path& hub_program) {
  std::filesystem::create_directories(hub_program.parent_path());
  std::filesystem::copy_file(built_program("fake_unity_hub"), hub_program);
  std::filesystem::copy_file(built_program("fake_unity_hub"),
                             hub_program.parent_path() / program_file_name("unity.licensing.client"));
}

}  // namespace telvo::testing
