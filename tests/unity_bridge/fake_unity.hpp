// The fake Unity editor of the bridge tests, installed like a real editor under an editors root.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/unity_package.hpp"

namespace telvo::unity_bridge::testing {

// The system runner, its children in the program's one kill-on-close job.
std::shared_ptr<platform::ProcessRunner> system_runner();

// A temporary folder with `editors/2022.3.22f1/Editor/Unity` (the fake) and a project folder
// with an Assets file.
struct FakeUnityWorld {
  FakeUnityWorld();
  telvo::testing::TempDir dir;
  std::filesystem::path editor;
  std::filesystem::path project;
  // Writes `.fake-unity/scenario.json`.
  void scenario(const std::string& json_text) const;
  // What the fake recorded for a command id.
  json::Value observed(const std::string& command_id) const;
};

std::string read_text(const std::filesystem::path& path);
using telvo::testing::write_unity_package;
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace telvo::unity_bridge::testing
