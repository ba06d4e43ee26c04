// End to end through frames: a source folder of Unity packages taken into a project by the built
// kelm-provider, with the fake Unity as the configured editor. The inspection, the plan and the
// confirmation are requests; the confirmed plan runs the editor steps on its own thread and
// leaves a build record that names the plan.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_process.hpp"
#include "support/json_path.hpp"
#include "support/temp_dir.hpp"
#include "support/unity_package.hpp"

namespace telvo::testing::material_intake_e2e {
namespace {

namespace fs = std::filesystem;
using ::telvo::test::at;
using ::telvo::test::str;

std::string quoted(const fs::path& path) { return json::to_compact_string(json::Value(path.string())); }

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A provider whose configured editor is the fake Unity, a source folder with one package of two
// assets, and the folders of one project (made by the test when it should exist).
class MaterialIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path editor = dir_.path() / "editors" / "2022.3.22f1" / "Editor" / "Unity";
    fs::create_directories(editor.parent_path());
    fs::copy_file(fake_unity_executable(), editor);
    fs::permissions(editor, fs::perms::owner_all);
    write_unity_package(source_ / "outfit.unitypackage", {{"g0/asset", "texture"},
                                                          {"g0/pathname", "Assets/Outfit/outfit.png"},
                                                          {"g1/asset", "material"},
                                                          {"g1/pathname", "Assets/Outfit/outfit.mat"}});
    env_ = provider_environment(dir_.path());
    env_["TELVO_UNITY_EDITOR"] = editor.string();
    start();
  }

  void start() {
    provider_ = std::make_unique<ProviderProcess>(
        std::vector<std::string>{"--database", (dir_.path() / "data" / "tasks.db").string()}, env_);
    ASSERT_TRUE(provider_->send_line(handshake_frame("h")));
    ASSERT_EQ(str(provider_->read_frame(), {"kind"}), "response");
  }

  void TearDown() override {
    provider_->close_input();
    EXPECT_EQ(provider_->wait_exit(), 0) << provider_->stderr_text();
  }

  // The response payload of one request; `command_id` goes beside the parameters when given.
  json::Value call(std::string_view method, const std::string& params, std::string_view command_id = "") {
    const std::string id = "f" + std::to_string(++frames_);
    const std::string extra = command_id.empty() ? "" : R"(,"commandId":")" + std::string(command_id) + "\"";
    EXPECT_TRUE(provider_->send_line(request_frame(id, method, params, extra)));
    for (int i = 0; i < 200; ++i) {
      json::Value frame = provider_->read_frame();
      if (frame.is_null()) break;
      if (str(frame, {"frameId"}) == id && str(frame, {"kind"}) == "response") return at(frame, {"payload"});
    }
    ADD_FAILURE() << "no response to " << method;
    return json::Value();
  }

  // The task's snapshot once it has ended.
  json::Value finish(const std::string& task_id) {
    json::Value task;
    for (int i = 0; i < 3000; ++i) {
      task = call("task.get", R"({"taskId":")" + task_id + "\"}");
      const std::string state = str(task, {"value", "state"});
      if (state != "queued" && state != "preparing" && state != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return at(task, {"value"});
  }

  // Inspection, plan and confirmation of the source for `project`; the confirmed task when ended.
  struct Confirmed {
    std::string plan_id;  // the plan's own id
    json::Value task;
  };
  Confirmed inspect_plan_and_confirm(const fs::path& project) {
    const json::Value inspected =
        call("production.startInspection",
             R"({"sourceFolder":)" + quoted(source_) + R"(,"projectRoot":)" + quoted(project) +
                 R"(,"artifactOutputRoot":)" + quoted(dir_.path() / "artifacts") + R"(,"projectId":"avatar-1"})",
             "cmd-inspect");
    EXPECT_EQ(str(inspected, {"value", "task", "state"}), "succeeded") << json::to_compact_string(inspected);
    const json::Value planned =
        call("production.requestPlan",
             R"({"inspectionId":")" + str(inspected, {"value", "inspectionId"}) + R"(","mode":"direct_unity_package"})",
             "cmd-plan");
    EXPECT_EQ(str(planned, {"value", "task", "state"}), "succeeded") << json::to_compact_string(planned);
    const json::Value& revision = at(planned, {"value", "revision"});
    const json::Value confirmed =
        call("production.confirmPlan",
             R"({"planId":")" + str(planned, {"value", "planId"}) + R"(","riskChoice":"not_required","observedRevision":)" +
                 json::to_compact_string(revision) + "}",
             "cmd-confirm");
    EXPECT_TRUE(at(confirmed, {"ok"}).is_bool()) << json::to_compact_string(confirmed);
    return {str(planned, {"value", "task", "result", "planId"}), finish(str(confirmed, {"value", "task", "taskId"}))};
  }

  TempDir dir_;
  std::map<std::string, std::string> env_;
  fs::path source_ = dir_.path() / "source";
  std::unique_ptr<ProviderProcess> provider_;
  int frames_ = 0;
};

// A staging project that a stop or a power loss left in the data folder goes at the next start;
// the rest of the scratch folder stays.
TEST_F(MaterialIntake, AStagingProjectAStopLeftIsClearedByTheNextStart) {
  provider_->close_input();
  ASSERT_EQ(provider_->wait_exit_for(std::chrono::seconds(20)), std::optional<int>(0)) << provider_->stderr_text();
  const fs::path temp = dir_.path() / "data" / "temp";
  write_file(temp / "TELVO_Staging_cut-off" / "Packages" / "manifest.json", "");
  write_file(temp / "kept.txt", "kept");
  start();
  EXPECT_FALSE(fs::exists(temp / "TELVO_Staging_cut-off"));
  EXPECT_TRUE(fs::exists(temp / "kept.txt"));
}

TEST_F(MaterialIntake, TheConfirmedPlanRunsTheEditorStepsAndLeavesItsBuildRecord) {
  const fs::path project = dir_.path() / "project";
  write_file(project / "Assets" / "Base.prefab", "base");
  write_file(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");

  const Confirmed run = inspect_plan_and_confirm(project);
  ASSERT_EQ(str(run.task, {"state"}), "succeeded") << json::to_compact_string(run.task);
  const std::string record_id = "material-" + run.plan_id;
  EXPECT_EQ(str(run.task, {"result", "planId"}), run.plan_id);
  EXPECT_EQ(str(run.task, {"result", "buildRecordId"}), record_id);
  EXPECT_TRUE(fs::exists(project / "Assets" / "Outfit" / "outfit.png"));
  EXPECT_TRUE(fs::exists(project / "Assets" / "Outfit" / "outfit.mat"));

  const json::Value record = call("production.getBuildRecord", R"({"buildRecordId":")" + record_id + "\"}");
  EXPECT_EQ(str(record, {"value", "buildRecord", "planId"}), run.plan_id) << json::to_compact_string(record);
  EXPECT_EQ(str(record, {"value", "buildRecord", "status"}), "succeeded");
  EXPECT_EQ(str(record, {"value", "buildRecord", "evidenceSummary", "validation", "status"}), "passed");

  // The stored record: the editor inspected the project before its first change, which
  // expected what that inspection reported.
  std::ifstream in(dir_.path() / "data" / "records" / (record_id + ".json"));
  std::stringstream text;
  text << in.rdbuf();
  auto stored = json::parse_json_value_text(text.str());
  ASSERT_TRUE(stored.has_value()) << text.str();
  std::vector<std::string> jobs;
  for (const json::Value& job : at(*stored, {"bridgeJobs"}).as_array()) {
    jobs.push_back(str(job, {"commandId"}) + " " + str(job, {"operation"}) + " " + str(job, {"status"}));
  }
  EXPECT_EQ(jobs, (std::vector<std::string>{run.plan_id + "-inspect InspectProject Succeeded",
                                            run.plan_id + "-import-1 MaterializeExtractedPackage Succeeded",
                                            run.plan_id + "-validate ValidateAssetPaths Succeeded"}));
}

TEST_F(MaterialIntake, AMissingProjectIsCreatedBeforeItsIdentityIsTaken) {
  // No template in the provider's VPM environment: the creation's own failure is the answer.
  const fs::path project = dir_.path() / "projects" / "New Avatar";
  const Confirmed run = inspect_plan_and_confirm(project);
  ASSERT_EQ(str(run.task, {"state"}), "failed") << json::to_compact_string(run.task);
  EXPECT_EQ(str(run.task, {"error", "code"}), "telvo.material.provision_failed: telvo.vpm.template_missing");
  EXPECT_EQ(str(run.task, {"error", "messageKey"}), "errors.material.provisionFailed");
  EXPECT_FALSE(fs::exists(project));
}

}  // namespace
}  // namespace telvo::testing::material_intake_e2e
