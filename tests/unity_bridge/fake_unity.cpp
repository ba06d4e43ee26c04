#include "unity_bridge/fake_unity.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/json_parse.hpp"
#include "core/utf16.hpp"
#include "support/job_process_runner.hpp"

namespace telvo::unity_bridge::testing {

std::shared_ptr<platform::ProcessRunner> system_runner() { return ::telvo::testing::job_process_runner(); }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

FakeUnityWorld::FakeUnityWorld() {
  const char* bin = std::getenv("TELVO_TEST_BIN_DIR");
  std::filesystem::path built = std::filesystem::path(bin != nullptr ? bin : "bin") / "fake_unity";
  editor = dir.path() / "editors" / "2022.3.22f1" / "Editor" / "Unity";
  if (!std::filesystem::exists(built)) {  // a Windows build names its programs *.exe
    built += ".exe";
    editor += ".exe";
  }
  std::filesystem::create_directories(editor.parent_path());
  std::filesystem::copy_file(built, editor);
  project = dir.path() / "projects" / core::path_from_utf8("Avatar Project \xC3\xA9");
  write_text(project / "Assets" / "Base.prefab", "base");
  write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
}

void FakeUnityWorld::scenario(const std::string& json_text) const {
  write_text(project / ".fake-unity" / "scenario.json", json_text);
}

json::Value FakeUnityWorld::observed(const std::string& command_id) const {
  auto parsed = json::parse_json_value_from_slice(read_text(project / ".fake-unity" / "observed" / (command_id + ".json")));
  return parsed ? std::move(*parsed) : json::Value();
}

}  // namespace telvo::unity_bridge::testing
