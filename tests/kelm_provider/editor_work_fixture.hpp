// End-to-end work that runs in the fake Unity editor: a provider with an editor (the fake, which
// does what `.fake-unity/scenario.json` in the project says), a project and a warehouse, and the
// requests that start and watch its work. For the tests of what becomes of work a provider
// leaves: killed, stopped, or at the end of its input.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/json_write.hpp"
#include "provider_process.hpp"
#include "support/json_path.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {

inline void seed_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline bool has_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) && !std::filesystem::is_empty(folder, ec);
}

class EditorWorkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    editor_ = dir_.path() / "editors" / "2022.3.22f1" / "Editor" / editor_program_name();
    std::filesystem::create_directories(editor_.parent_path());
    std::filesystem::copy_file(fake_unity_executable(), editor_);
    std::filesystem::permissions(editor_, std::filesystem::perms::owner_all);
    seed_file(project() / "Assets" / "Scene.unity", "scene");
  }
  std::filesystem::path project() const { return dir_.path() / "project"; }
  std::filesystem::path data() const { return dir_.path() / "data"; }

  std::unique_ptr<ProviderProcess> start() {
    auto env = provider_environment(dir_.path());
    env["TELVO_UNITY_EDITOR"] = editor_.string();
    env["TELVO_PROJECT_ROOT"] = project().string();
    env["TELVO_WAREHOUSE_ROOT"] = (dir_.path() / "warehouse").string();
    return std::make_unique<ProviderProcess>(std::vector<std::string>{"--database", (data() / "tasks.db").string()},
                                             env);
  }

  // The response to a request, past the event frames before it.
  json::Value call(ProviderProcess& p, std::string_view method, const std::string& params,
                   std::string_view extra = "") {
    const std::string id = "f" + std::to_string(++frames_);
    EXPECT_TRUE(p.send_line(request_frame(id, method, params, extra)));
    for (int i = 0; i < 500; ++i) {
      json::Value frame = p.read_frame();
      if (frame.is_null()) break;
      if (test::str(frame, {"frameId"}) == id && test::str(frame, {"kind"}) == "response") {
        return test::at(frame, {"payload"});
      }
    }
    ADD_FAILURE() << "no response to " << method;
    return json::Value();
  }

  // The task of `method` once the editor is at its work (`editor_at_work` of the project), or
  // empty when it never came to it (a failure is added).
  std::string task_at_work(ProviderProcess& p, std::string_view method, const std::string& params,
                           const std::function<bool(const std::filesystem::path& project)>& editor_at_work) {
    const json::Value receipt = call(p, method, params);
    const std::string task_id = test::str(receipt, {"value", "taskId"});
    EXPECT_EQ(test::str(receipt, {"value", "operation"}), method) << json::to_compact_string(receipt);
    for (int i = 0; i < 3000; ++i) {
      if (editor_at_work(project())) return task_id;
      // A task that ended early never brings the editor.
      if (i % 50 == 49 && test::str(task_now(p, task_id), {"value", "state"}) != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the editor never came to " << method << ": "
                  << json::to_compact_string(task_now(p, task_id));
    return {};
  }

  json::Value task_now(ProviderProcess& p, const std::string& task_id) {
    return call(p, "task.get", R"({"taskId":")" + task_id + "\"}");
  }

  // An avatar inspection whose batch run of the editor sleeps for two minutes, once the editor is
  // at it.
  std::string inspection_at_work(ProviderProcess& p) {
    seed_file(project() / ".fake-unity" / "scenario.json", R"({"operations":{"validate_avatar":{"sleepMs":120000}}})");
    return task_at_work(p, "inspection.requestRun",
                        R"({"avatarGlobalObjectId":"GlobalObjectId_V1-2-a-1-0","avatarRef":{"ref":"a"}})",
                        [](const std::filesystem::path& project) { return has_entries(project / ".fake-unity" / "observed"); });
  }

  TempDir dir_;
  std::filesystem::path editor_;
  int frames_ = 0;
};

}  // namespace telvo::testing
