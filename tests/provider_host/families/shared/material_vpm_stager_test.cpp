#include "provider_host/families/shared/material_vpm_stager.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/unity_package.hpp"
#include "unity_bridge/package_staging.hpp"

namespace telvo::provider_host {
namespace material_vpm_stager_test {

namespace fs = std::filesystem;
using unity_bridge::BridgeCommand;
using unity_bridge::BridgeCommandKind;
using unity_bridge::UnityResult;
using unity_bridge::UnityResultStatus;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A one-asset .unitypackage naming `asset_path`.
void write_package(const fs::path& path, const std::string& asset_path) {
  testing::write_unity_package(path, {{"g0/asset", "data of " + asset_path}, {"g0/pathname", asset_path}});
}

// Stands in for the editor: reports a fingerprint, and writes the local package into the staging
// project when asked to create it; the command with id `reject` is refused.
class EditorStandIn final : public unity_bridge::BridgeRunner {
 public:
  std::vector<std::string> sent;
  std::string reject;
  Result<UnityResult, unity_bridge::UnityRunError> run_bridge_command_cancellable(
      const unity_bridge::MaterialTargetProject& project, const BridgeCommand& command,
      const platform::IsCancelled&) override {
    sent.push_back(command.command_id);
    UnityResult r;
    r.command_id = command.command_id;
    if (command.command_id == reject) {
      r.status = UnityResultStatus::rejected;
      return r;
    }
    if (command.operation == BridgeCommandKind::create_local_vpm_package) {
      const fs::path root = project.project_root / "Packages" / command.payload.package_id.value_or("");
      write_text(root / "package.json", "{\"name\":\"" + command.payload.package_id.value_or("") + "\"}");
      write_text(root / "Runtime" / "a.prefab", "a");
    }
    json::Object data;
    data.set("projectFingerprint", "sha256:" + std::to_string(sent.size()));
    r.data = json::Value(std::move(data));
    return r;
  }
};

struct StagerWorld {
  StagerWorld() {
    auto env = std::make_shared<unity_bridge::MaterialEnvironment>();
    env->temp_dir = dir / "temp";
    env->identities_path = dir / "identities.json";
    env->bridge_runner = editor;
    env->clock = std::make_shared<telvo::testing::FakeClock>();
    environment = env;
    write_package(item / "a.unitypackage", "Assets/A/a.prefab");
    write_package(item / "b.unitypackage", "Assets/B/b.prefab");
    fs::create_directories(staging);
  }
  std::vector<acquisition::StagingSourceFile> sources() const {
    std::vector<acquisition::StagingSourceFile> out;
    for (const char* name : {"a.unitypackage", "b.unitypackage"}) {
      out.push_back({(item / name).string(), unity_bridge::sha256_file_hex(item / name).value_or("")});
    }
    return out;
  }
  telvo::testing::TempDir dir;
  fs::path item = dir / "warehouse" / "item-1";
  fs::path staging = dir / "vpm-staging" / "gen-1";
  std::shared_ptr<EditorStandIn> editor = std::make_shared<EditorStandIn>();
  std::shared_ptr<const unity_bridge::MaterialEnvironment> environment;
};

TEST(MaterialVpmStager, BuildsThePackageArchiveInTheStagingDirectory) {
  StagerWorld w;
  MaterialVpmStager stager(w.environment);
  auto staged = stager.stage_and_publish_vpm(w.sources(), "Cute Hat", w.item, w.staging, "corr-7");
  ASSERT_TRUE(staged.has_value()) << staged.error().code;
  EXPECT_EQ(staged->package_id.rfind("com.dwex.telvo.local.cute-hat.", 0), 0u) << staged->package_id;
  EXPECT_EQ(staged->archive_path.parent_path(), w.staging);
  EXPECT_EQ(staged->published_sha256, unity_bridge::sha256_file_hex(staged->archive_path).value_or("?"));
  EXPECT_EQ(w.editor->sent, (std::vector<std::string>{"corr-7-stage-inspect", "corr-7-stage-import-0",
                                                      "corr-7-stage-import-1", "corr-7-stage-vpm"}));
  EXPECT_TRUE(fs::is_empty(w.dir / "temp"));
}

TEST(MaterialVpmStager, FailuresCarryTheBareCode) {
  struct Case {
    const char* name;
    bool change_digest;
    const char* reject;
    acquisition::StagingFailure expected;
  };
  const Case cases[] = {
      {"drift", true, "", {"telvo.material.source_drift", false}},
      {"rejected", false, "corr-7-stage-vpm", {"telvo.material.bridge_rejected", false}},
  };
  for (const auto& c : cases) {
    StagerWorld w;
    w.editor->reject = c.reject;
    auto sources = w.sources();
    if (c.change_digest) sources[1].expected_sha256 = sources[0].expected_sha256;
    MaterialVpmStager stager(w.environment);
    auto staged = stager.stage_and_publish_vpm(sources, "Cute Hat", w.item, w.staging, "corr-7");
    ASSERT_FALSE(staged.has_value()) << c.name;
    EXPECT_EQ(staged.error().code, c.expected.code) << c.name;
    EXPECT_EQ(staged.error().cancelled, c.expected.cancelled) << c.name;
    EXPECT_TRUE(fs::is_empty(w.dir / "temp")) << c.name;
  }
  const auto cancelled = staging_failure_of(unity_bridge::material_cancelled());
  EXPECT_EQ(cancelled.code, "telvo.material.cancelled");
  EXPECT_TRUE(cancelled.cancelled);
  const auto detailed = staging_failure_of(unity_bridge::material_failure("telvo.material.staging_failed", "a: b"));
  EXPECT_EQ(detailed.code, "telvo.material.staging_failed");
  EXPECT_FALSE(detailed.cancelled);
}

}  // namespace material_vpm_stager_test
}  // namespace telvo::provider_host
