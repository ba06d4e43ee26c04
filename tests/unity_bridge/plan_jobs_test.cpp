#include "unity_bridge/plan_jobs.hpp"

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/fake_unity.hpp"
#include "unity_bridge/package_staging.hpp"

namespace telvo::unity_bridge {
namespace {

TEST(PlanDocuments, StoreRefusals) {
  struct Case {
    const char* name;
    std::string id;
    std::string plan;
    std::string error_start;
  };
  const Case cases[] = {
      {"empty id", "", R"({"schemaVersion":"0.3"})", "command_id is required"},
      {"id naming another folder", "../x", R"({"schemaVersion":"0.3"})", "command_id 不合法："},
      {"version as a number", "job-1", R"({"schemaVersion":3})", "计划文档缺少 schemaVersion"},
      {"version missing", "job-1", R"({})", "计划文档缺少 schemaVersion"},
      {"unsupported version", "job-1", R"({"schemaVersion":"0.4"})", "计划 schemaVersion 0.4 不在支持集合内"},
      {"an array", "job-1", R"([1])", "计划文档不是合法 JSON：invalid type: sequence"},
      {"broken JSON", "job-1", R"({"schemaVersion":)", "计划文档不是合法 JSON："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telvo::testing::TempDir dir;
    auto stored = store_plan_document(dir.path(), c.id, c.plan);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().rfind(c.error_start, 0), 0u) << stored.error();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".telvo"));
  }
}

TEST(PlanDocuments, StoringTwiceReplaces) {
  telvo::testing::TempDir dir;
  const std::string first = R"({"schemaVersion":"0.3","jobs":[]})";
  const std::string second = "  {\"schemaVersion\": \"0.3\", \"jobs\": [1]}\n";
  ASSERT_TRUE(store_plan_document(dir.path(), "job-1", first).has_value());
  auto stored = store_plan_document(dir.path(), "job-1", second);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->plan_ref, ".telvo/bridge/plan-job-1.json");
  EXPECT_EQ(stored->plan_hash, "sha256:" + core::sha256_hex(second));
  EXPECT_EQ(testing::read_text(dir.path() / ".telvo/bridge/plan-job-1.json"), second);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".telvo/bridge/plan-job-1.json.tmp"));
}

TEST(PlanDocuments, JobCommand) {
  const StoredPlanDocument plan{".telvo/bridge/plan-j.json", "sha256:ab"};
  struct Case {
    const char* name;
    std::string id, project;
    bool dry_run;
    std::optional<std::string> fingerprint;
    std::string version;
    std::string error;  // empty: built
  };
  const Case cases[] = {
      {"dry run without fingerprint", "j", "p", true, std::nullopt, "0.3", ""},
      {"dry run with fingerprint", "j", "p", true, "sha256:f", "0.3", ""},
      {"real run without fingerprint", "j", "p", false, std::nullopt, "0.3", "实跑必须提供 expectedProjectFingerprint（乐观锁）"},
      {"ids before version", "j", "", true, std::nullopt, "9", "command_id/project_id 必填"},
      {"bad version", "j", "p", true, std::nullopt, "0.2", "计划 schemaVersion 0.2 不在支持集合内"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_plan_job_command(c.id, c.project, c.dry_run, c.fingerprint, plan, c.version);
    if (!c.error.empty()) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), c.error);
      continue;
    }
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->schema_version, 3);
    EXPECT_EQ(built->operation, BridgeCommandKind::execute_production_job);
    EXPECT_EQ(built->expected_project_fingerprint, c.fingerprint);
    BridgePayload expected;
    expected.plan_hash = "sha256:ab";
    expected.plan_ref = ".telvo/bridge/plan-j.json";
    expected.plan_schema_version = "0.3";
    EXPECT_EQ(built->payload, expected);
  }
}

TEST(PlanDocuments, StageImportManifest) {
  telvo::testing::TempDir dir;
  const auto package = dir.path() / "Hat.unitypackage";
  testing::write_unity_package(package, {{"g/asset", "hat"}, {"g/pathname", "Assets/Hat.prefab"}});
  const std::string digest = sha256_file_hex(package).value();
  std::string upper = digest;
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));

  auto drift = stage_import_manifest(package, dir.path() / "p", "job-1", upper);
  ASSERT_FALSE(drift.has_value());
  EXPECT_EQ(drift.error(), "来源物哈希漂移（期望 " + upper + "，实际 " + digest + "）");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "p"));
  auto missing = stage_import_manifest(dir.path() / "none", dir.path() / "p", "job-1", digest);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("来源物读取失败：", 0), 0u);
  EXPECT_EQ(stage_import_manifest(package, dir.path() / "p", "", digest).error(), "command_id 必填");

  auto staged = stage_import_manifest(package, dir.path() / "p", "job-1", digest);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  const auto folder = dir.path() / "p" / ".telvo" / "imports" / "prodjob-job-1";
  EXPECT_EQ(staged->staging_folder, folder.string());
  EXPECT_EQ(staged->manifest_digest, core::sha256_content_hash(testing::read_text(folder / "manifest.sha256")));
}

}  // namespace
}  // namespace telvo::unity_bridge
