// End-to-end: the built kelm-provider hands a stored build to the editor. The configured editor
// is the fake Unity (installed as <editors>/2022.3.22f1/Editor/Unity); started on the project it
// writes the handshake, and the handoff task ends with the result document. A handshake counts
// only while an editor holds the project, so a stale one does not stop the start.
#include <gtest/gtest.h>


#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_process.hpp"
#include "support/built_programs.hpp"
#include "support/json_path.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {
namespace release_handoff_e2e_test {

namespace fs = std::filesystem;
using ::telvo::test::at;
using ::telvo::test::str;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(ReleaseHandoffEndToEnd, OpensTheProjectInTheFakeEditorAndEndsWithTheResult) {
  TELVO_SKIP_WITHOUT_FILE_HOLDERS();  // else no handshake is trusted and the handoff never ends
  TempDir dir;
  const fs::path editor = dir.path() / "editors" / "2022.3.22f1" / "Editor" / editor_program_name();
  fs::create_directories(editor.parent_path());
  fs::copy_file(fake_unity_executable(), editor);
  fs::permissions(editor, fs::perms::owner_all);
  const fs::path project = dir.path() / "project";
  write_file(project / "Assets" / "Scene.unity", "scene");
  write_file(project / ".fake-unity" / "scenario.json", R"({"handshakeDelayMs":50})");
  write_file(dir.path() / "data" / "production" / "records" / "build-1.json",
             R"({"schemaVersion":"0.3","buildId":"build-1","status":"succeeded","projectId":"avatar-1"})");

  auto env = provider_environment(dir.path());
  env["TELVO_UNITY_EDITOR"] = editor.string();
  env["TELVO_PROJECT_ROOT"] = project.string();
  ProviderProcess provider({"--database", (dir.path() / "data" / "tasks.db").string()}, env);
  ASSERT_TRUE(provider.send_line(handshake_frame("h")));
  ASSERT_EQ(str(provider.read_frame(), {"kind"}), "response");

  int frames = 0;
  const auto call = [&](std::string_view method, const std::string& params) {
    const std::string id = "f" + std::to_string(++frames);
    EXPECT_TRUE(provider.send_line(request_frame(id, method, params)));
    for (int i = 0; i < 200; ++i) {
      json::Value frame = provider.read_frame();
      if (frame.is_null()) break;
      if (str(frame, {"frameId"}) == id && str(frame, {"kind"}) == "response") return at(frame, {"payload"});
    }
    ADD_FAILURE() << "no response to " << method;
    return json::Value();
  };

  // A stale handshake whose process id now belongs to another program (the provider itself) is
  // not an open editor: the handoff starts the editor all the same.
  write_file(project / ".telvo" / "bridge" / "handshake.json",
             R"({"schemaVersion":"1.0","pid":)" + std::to_string(provider.pid()) +
                 R"(,"editorVersion":"2022.3.22f1","occurredAt":"2026-01-01T00:00:00Z"})");
  const json::Value receipt = call("release.openForHandoff", R"({"buildId":"build-1"})");
  ASSERT_EQ(str(receipt, {"value", "schemaVersion"}), "0.2") << json::to_compact_string(receipt);
  EXPECT_EQ(str(receipt, {"value", "operation"}), "release.openForHandoff");
  const auto finish = [&](const std::string& task_id) {
    json::Value task;
    for (int i = 0; i < 1500; ++i) {
      task = call("task.get", R"({"taskId":")" + task_id + "\"}");
      const std::string state = str(task, {"value", "state"});
      if (state != "queued" && state != "preparing" && state != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return task;
  };
  const json::Value task = finish(str(receipt, {"value", "taskId"}));
  EXPECT_EQ(str(task, {"value", "state"}), "succeeded") << json::to_compact_string(task);
  EXPECT_EQ(str(task, {"value", "result", "buildId"}), "build-1");
  EXPECT_EQ(str(task, {"value", "result", "projectId"}), "avatar-1");
  EXPECT_EQ(str(task, {"value", "result", "editor", "exePath"}), editor.string());
  EXPECT_EQ(str(task, {"value", "result", "editor", "version"}), "2022.3.22f1");
  EXPECT_TRUE(at(task, {"value", "result", "operation"}).is_null());

  // A second handoff finds the editor's handshake and starts nothing.
  const json::Value again = call("release.openForInspection", R"({"buildId":"build-1"})");
  EXPECT_EQ(str(again, {"value", "operation"}), "release.openForInspection");
  const json::Value inspected = finish(str(again, {"value", "taskId"}));
  EXPECT_EQ(str(inspected, {"value", "state"}), "succeeded") << json::to_compact_string(inspected);
  EXPECT_EQ(str(inspected, {"value", "result", "operation"}), "release.openForInspection");

  // The fake editor lives until killed.
  std::ifstream handshake(project / ".telvo" / "bridge" / "handshake.json");
  std::stringstream text;
  text << handshake.rdbuf();
  auto parsed = json::parse_json_value_text(text.str());
  ASSERT_TRUE(parsed.has_value());
  const json::Value* pid = parsed->get("pid");
  ASSERT_TRUE(pid != nullptr && pid->is_unsigned());
  EXPECT_NE(pid->as_unsigned(), static_cast<std::uint64_t>(provider.pid()));
  EXPECT_TRUE(::telvo::testing::kill_fake_editor(project));

  provider.close_input();
  EXPECT_EQ(provider.wait_exit(), 0) << provider.stderr_text();
}

}  // namespace release_handoff_e2e_test
}  // namespace telvo::testing
