#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "unity_bridge/bridge_command.hpp"
#include "unity_bridge/bridge_files.hpp"

namespace telvo::unity_bridge {
namespace {

TEST(BridgeRequest, MinimalRequestGolden) {
  BridgeCommand command;
  command.command_id = "cmd-1";
  command.project_id = "proj";
  EXPECT_EQ(bridge_request_text(command),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"commandId\": \"cmd-1\",\n"
            "  \"operation\": \"inspect_project\",\n"
            "  \"projectId\": \"proj\",\n"
            "  \"dryRun\": true,\n"
            "  \"payload\": {\n"
            "    \"avatarGlobalObjectId\": \"\",\n"
            "    \"avatarArmatureGlobalObjectId\": \"\",\n"
            "    \"outfitGlobalObjectId\": \"\",\n"
            "    \"outfitArmatureGlobalObjectId\": \"\",\n"
            "    \"toggleName\": \"\"\n"
            "  }\n"
            "}");
}

TEST(BridgeRequest, ListsAndOptionalKeysGolden) {
  BridgeCommand command;
  command.schema_version = 5;
  command.command_id = "c";
  command.operation = BridgeCommandKind::create_local_vpm_package;
  command.project_id = "p";
  command.dry_run = false;
  command.expected_project_fingerprint = "sha256:ab";
  command.payload.package_id = "com.x";
  command.payload.package_dependencies = {{"com.dep", "^1.0.0"}};
  command.payload.expected_asset_paths = {"Assets/A.prefab"};
  EXPECT_EQ(bridge_request_text(command),
            "{\n"
            "  \"schemaVersion\": 5,\n"
            "  \"commandId\": \"c\",\n"
            "  \"operation\": \"create_local_vpm_package\",\n"
            "  \"projectId\": \"p\",\n"
            "  \"dryRun\": false,\n"
            "  \"expectedProjectFingerprint\": \"sha256:ab\",\n"
            "  \"payload\": {\n"
            "    \"avatarGlobalObjectId\": \"\",\n"
            "    \"avatarArmatureGlobalObjectId\": \"\",\n"
            "    \"outfitGlobalObjectId\": \"\",\n"
            "    \"outfitArmatureGlobalObjectId\": \"\",\n"
            "    \"toggleName\": \"\",\n"
            "    \"packageId\": \"com.x\",\n"
            "    \"packageDependencies\": [\n"
            "      {\n"
            "        \"packageId\": \"com.dep\",\n"
            "        \"version\": \"^1.0.0\"\n"
            "      }\n"
            "    ],\n"
            "    \"expectedAssetPaths\": [\n"
            "      \"Assets/A.prefab\"\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(BridgeRequest, TextsSurviveARoundTrip) {
  BridgeCommand command;
  command.command_id = "c";
  command.project_id = "p";
  command.payload.source_package_path = "/home/\xC3\xA9t\xC3\xA9/a \"quoted\" \\ path\n.unitypackage";
  auto back = json::from_text<BridgeCommand>(bridge_request_text(command));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, command);
}

TEST(BridgeResult, Reader) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string error_part;  // a piece of the error message
  };
  const std::string head = R"("schemaVersion":1,"commandId":"c","changedPaths":[],"diagnostics":[])";
  const Case cases[] = {
      {"only the required keys", "{" + head + R"(,"status":"succeeded"})", true, ""},
      {"unknown keys skipped", "{" + head + R"(,"status":"succeeded","operation":"x","more":{"a":[1]}})", true, ""},
      {"diagnostics missing", R"({"schemaVersion":1,"commandId":"c","status":"succeeded","changedPaths":[]})", false,
       "diagnostics"},
      {"status as a unit object", "{" + head + R"(,"status":{"failed":null}})", true, ""},
      {"status capitalised", "{" + head + R"(,"status":"Failed"})", false, "Failed"},
      {"key given twice", "{" + head + R"(,"status":"failed","status":"failed"})", false, "status"},
      {"array form of five", R"([1,"c","succeeded",[],[]])", true, ""},
      {"array form of four", R"([1,"c","succeeded",[]])", false, ""},
      {"schemaVersion 256", R"({"schemaVersion":256,"commandId":"c","status":"failed","changedPaths":[],"diagnostics":[]})",
       false, "256"},
      {"second value after the first", "{" + head + R"(,"status":"succeeded"} {})", false, "trailing"},
      {"truncated", "{" + head + R"(,"status":"succ)", false, ""},
      {"resolved source with an empty kind",
       "{" + head + R"(,"status":"succeeded","steps":[{"kind":"k","status":"executed","resolvedSource":{"sourceKind":"","artifactSha256":"a"}}]})",
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_bridge_result(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << (read ? std::string() : read.error().to_string());
    if (!read && !c.error_part.empty()) {
      EXPECT_NE(read.error().to_string().find(c.error_part), std::string::npos) << read.error().to_string();
    }
  }
}

TEST(BridgeResult, DefaultsAndNulls) {
  auto read = read_bridge_result(
      R"({"schemaVersion":1,"commandId":"c","status":"succeeded","changedPaths":["Assets/a"],"diagnostics":[],)"
      R"("replayed":null,"steps":[{"kind":"k","status":"skipped","resolvedSource":null}]})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_TRUE(read->data.is_null());
  EXPECT_FALSE(read->replayed.has_value());
  ASSERT_EQ(read->steps.size(), 1u);
  EXPECT_FALSE(read->steps[0].resolved_source.has_value());
  auto with_false = read_bridge_result(
      R"({"schemaVersion":1,"commandId":"c","status":"succeeded","changedPaths":[],"diagnostics":[],"replayed":false})");
  ASSERT_TRUE(with_false.has_value());
  EXPECT_EQ(with_false->replayed, false);
}

TEST(EditorHandshake, Reader) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"well formed", R"({"schemaVersion":"1.0","pid":42,"editorVersion":"2022.3.22f1","occurredAt":"t"})", true},
      {"array form", R"(["1.0",42,"2022.3.22f1","t"])", true},
      {"version as a number", R"({"schemaVersion":1.0,"pid":42,"editorVersion":"v","occurredAt":"t"})", false},
      {"negative pid", R"({"schemaVersion":"1.0","pid":-1,"editorVersion":"v","occurredAt":"t"})", false},
      {"pid too large", R"({"schemaVersion":"1.0","pid":4294967296,"editorVersion":"v","occurredAt":"t"})", false},
      {"missing time", R"({"schemaVersion":"1.0","pid":1,"editorVersion":"v"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_editor_handshake(c.text);
    EXPECT_EQ(read.has_value(), c.ok);
    if (read) {
      EXPECT_EQ(read->pid, 42u);
    }
  }
}

}  // namespace
}  // namespace telvo::unity_bridge
