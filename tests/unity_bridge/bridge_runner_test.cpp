#include "unity_bridge/bridge_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "core/utf16.hpp"
#include "support/test_os.hpp"
#include "unity_bridge/fake_unity.hpp"

namespace telvo::unity_bridge {
namespace {

using testing::FakeUnityWorld;
using testing::read_text;
using testing::write_text;

BridgeCommand inspect(const std::string& id) {
  BridgeCommand c;
  c.command_id = id;
  c.project_id = "proj";
  return c;
}

std::vector<std::string> argv_of(const json::Value& observed) {
  std::vector<std::string> out;
  if (const json::Value* a = observed.as_object().find("argv")) {
    for (const auto& v : a->as_array()) out.push_back(v.as_string());
  }
  return out;
}

TEST(BridgeRunner, PlainRunArgumentsAndScrubbedEnvironment) {
  ::telvo::testing::set_env("GH_TOKEN", "secret");
  ::telvo::testing::set_env("TELVO_UNRELATED", "kept");
  FakeUnityWorld world;
  auto runner = new_unity_bridge_runner(world.editor, testing::system_runner());
  MaterialTargetProject project{"proj", world.project};
  auto result = runner->run_bridge_command(project, inspect("inspect-1"));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->status, UnityResultStatus::succeeded);
  EXPECT_EQ(result->command_id, "inspect-1");
  ASSERT_TRUE(result->data.is_object());
  EXPECT_NE(result->data.as_object().find("projectFingerprint"), nullptr);

  const auto bridge = world.project / ".telvo" / "bridge";
  const std::vector<std::string> expected = {
      "-batchmode", "-quit", "-projectPath", core::path_utf8_lossy(world.project), "-executeMethod",
      "Telvo.Editor.Bridge.BridgeEntryPoint.Run", "-telvoRequest", core::path_utf8_lossy(bridge / "inspect-1.request.json"),
      "-telvoResult", core::path_utf8_lossy(bridge / "inspect-1.result.json")};
  json::Value observed = world.observed("inspect-1");
  ASSERT_TRUE(observed.is_object());
  EXPECT_EQ(argv_of(observed), expected);
  std::string env;
  for (const auto& v : observed.as_object().find("environment")->as_array()) env += v.as_string() + "\n";
  EXPECT_EQ(env.find("GH_TOKEN"), std::string::npos);
  EXPECT_NE(env.find("TELVO_UNRELATED=kept"), std::string::npos);
  EXPECT_EQ(read_text(bridge / "inspect-1.request.json"), bridge_request_text(inspect("inspect-1")));
}

TEST(BridgeRunner, KelmVariantArguments) {
  struct Case {
    BridgeCommandKind operation;
    bool kelm;
    std::size_t count;
    bool batch;
    std::chrono::nanoseconds limit;
  };
  const Case cases[] = {
      {BridgeCommandKind::kelm_assemble, true, 12, true, kBridgeTimeLimit},
      {BridgeCommandKind::kelm_ft_patch, true, 10, false, kFaceTrackingPatchTimeLimit},
      {BridgeCommandKind::kelm_ft_patch, false, 10, true, kBridgeTimeLimit},
  };
  // A process runner that only records what it was asked to run.
  struct Recording : platform::ProcessRunner {
    platform::ProcessSpec last;
    Result<platform::ProcessOutcome, core::IoError> run_process_cancellable(const platform::ProcessSpec& spec,
                                                                            const platform::IsCancelled&) override {
      last = spec;
      platform::ProcessOutcome o;
      o.exit_code = 5;
      o.tree_ended = true;
      return o;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(json::enum_name(c.operation)) + (c.kelm ? " kelm" : " plain"));
    telvo::testing::TempDir dir;
    auto recording = std::make_shared<Recording>();
    UnityBridgeRunner runner("/opt/unity/Editor/Unity", recording);
    runner.kelm_production = c.kelm;
    BridgeCommand command = inspect("k1");
    command.operation = c.operation;
    auto result = runner.run_bridge_command({"p", dir.path()}, command);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Unity exited unsuccessfully (Some(5))");
    const auto& args = recording->last.args;
    EXPECT_EQ(args.size(), c.count);
    EXPECT_EQ(std::find(args.begin(), args.end(), "-batchmode") != args.end(), c.batch);
    EXPECT_EQ(recording->last.timeout, c.limit);
    EXPECT_EQ(recording->last.max_output_bytes, kBridgeOutputCapture);
    EXPECT_EQ(recording->last.env_remove, platform::child_environment_scrub_list());
    auto method = std::find(args.begin(), args.end(), "-executeMethod");
    ASSERT_NE(method, args.end());
    EXPECT_EQ(*std::next(method), c.kelm ? "Telvo.Editor.Bridge.KelmProductionEntryPoint.Run"
                                         : "Telvo.Editor.Bridge.BridgeEntryPoint.Run");
    if (c.kelm) {
      EXPECT_EQ(args[args.size() - 2], "-logFile");
      EXPECT_EQ(args.back(), core::path_utf8_lossy(dir.path() / ".telvo" / "logs" / "k1.log"));
    }
  }
}

TEST(BridgeRunner, OutcomesThroughTheFake) {
  struct Case {
    const char* name;
    std::string scenario;  // for command id "run"
    bool stale_result;     // a result file from an earlier run lies there
    bool cancel;
    std::optional<UnityRunErrorKind> error;
    std::string error_text;
    UnityResultStatus status = UnityResultStatus::succeeded;
  };
  const Case cases[] = {
      {"no result, exit 0, stale file deleted", R"({"noResult":true,"exitCode":0})", true, false,
       UnityRunErrorKind::result_missing, "Unity did not write a bridge result"},
      {"no result, exit 3", R"({"noResult":true,"exitCode":3})", true, false, UnityRunErrorKind::exited_unsuccessfully,
       "Unity exited unsuccessfully (Some(3))"},
      {"failed result with exit 1", R"({"reject":true})", false, false, std::nullopt, "", UnityResultStatus::rejected},
      {"truncated result", R"({"truncated":true,"exitCode":0})", false, false, UnityRunErrorKind::result_invalid,
       "Unity wrote an invalid bridge result"},
      {"stopped on request", R"({"sleepMs":60000})", false, true, UnityRunErrorKind::stopped,
       "Unity was stopped on request"},
      {"time limit", R"({"sleepMs":60000})", false, false, UnityRunErrorKind::timed_out,
       "Unity did not finish within the budget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUnityWorld world;
    world.scenario(std::string(R"({"run":)") + c.scenario + "}");
    const auto result_path = world.project / ".telvo" / "bridge" / "run.result.json";
    if (c.stale_result) {
      write_text(result_path, R"({"schemaVersion":1,"commandId":"run","status":"succeeded","changedPaths":[],"diagnostics":[]})");
    }
    auto runner = new_unity_bridge_runner(world.editor, testing::system_runner());
    if (c.error == UnityRunErrorKind::timed_out) runner->time_limit = std::chrono::milliseconds(300);
    auto result = runner->run_bridge_command_cancellable({"proj", world.project}, inspect("run"),
                                                         [&] { return c.cancel; });
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, *c.error);
      EXPECT_EQ(result.error().to_string(), c.error_text);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      EXPECT_EQ(result->status, c.status);
    }
  }
}

TEST(BridgeRunner, GrandchildInItsOwnSessionIsEnded) {
  FakeUnityWorld world;
  world.scenario(R"({"gc":{"grandchild":true}})");
  auto runner = new_unity_bridge_runner(world.editor, testing::system_runner());
  auto result = runner->run_bridge_command({"proj", world.project}, inspect("gc"));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  int pid = std::stoi(read_text(world.project / ".fake-unity" / "grandchild.pid"));
  EXPECT_FALSE(::telvo::testing::process_exists(pid));
}

TEST(BridgeRunner, InvalidCommandIdWritesNothing) {
  for (const std::string id : {"", "a/b", "../x", "sp ace"}) {
    SCOPED_TRACE(id);
    FakeUnityWorld world;
    auto runner = new_unity_bridge_runner(world.editor, testing::system_runner());
    auto result = runner->run_bridge_command({"proj", world.project}, inspect(id));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UnityRunErrorKind::file_operation);
    ASSERT_TRUE(result.error().io.has_value());
    EXPECT_EQ(result.error().io->message, "invalid identifier");
    EXPECT_FALSE(std::filesystem::exists(world.project / ".telvo"));
    EXPECT_FALSE(std::filesystem::exists(world.project / ".fake-unity" / "observed"));
  }
}

TEST(BridgeRunner, ExitedMessageWithoutCode) {
  UnityRunError e;
  e.kind = UnityRunErrorKind::exited_unsuccessfully;
  EXPECT_EQ(e.to_string(), "Unity exited unsuccessfully (None)");
}

}  // namespace
}  // namespace telvo::unity_bridge
