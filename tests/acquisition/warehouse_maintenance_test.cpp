// Removal of originals: the entry and mode checks, the proof of generated copies before any
// original is touched, removal of files and records (a missing file counts), cancellation, and
// the maintenance error mapping.
#include "acquisition/warehouse/warehouse_maintenance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bdl_store/warehouse_operations.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"
#include "support/test_os.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class MaintenanceRecordingTask final : public WarehouseTaskContext {
 public:
  void record_progress(json::Value payload) override { payloads.push_back(json::to_compact_string(payload)); }
  bool cancellation_requested() override { return cancel; }
  std::vector<std::string> payloads;
  bool cancel = false;
};

class DeleteOriginalsTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    write_bytes(item_dir_ / "a.unitypackage", "A");
    write_bytes(item_dir_ / "b.zip", "B");
    record_copy("a.unitypackage");
    record_copy("b.zip");
  }

  void add_generated(const std::string& content) {
    fs::create_directories(item_dir_ / "vpm");
    write_bytes(item_dir_ / "vpm" / "pkg.zip", content);
    bdl_store::LocalArtifactSighting s{content_hash(content), static_cast<std::int64_t>(content.size()),
                                       "pkg.zip", std::nullopt, kNow};
    ASSERT_TRUE(bdl_store::ensure_local_artifact(*store_, s).has_value());
    ASSERT_TRUE(bdl_store::insert_artifact_copy(*store_, item_id_, content_hash(content), "vpm/pkg.zip",
                                                (item_dir_ / "vpm" / "pkg.zip").string(),
                                                bdl_store::CopyRole::GeneratedVpm, kNow)
                    .has_value());
  }

  WarehouseTaskOutcome run(std::string item, bdl_store::ArtifactMode mode = bdl_store::ArtifactMode::GenerateVpm) {
    return run_delete_originals_task({"corr-d", std::move(item), mode}, *store_, task_);
  }

  MaintenanceRecordingTask task_;
};

TEST_F(DeleteOriginalsTest, RefusalsTouchNoOriginal) {
  auto unknown = run("whi-none");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "telvo.warehouse.entry_not_found");
  EXPECT_EQ(unknown.error().params->at("warehouseItemId").as_text(), "whi-none");

  auto state = run(item_id_, bdl_store::ArtifactMode::UseOriginalUnitypackage);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().code, "telvo.warehouse.invalid_state");
  EXPECT_EQ(state.error().category, core::ErrorCategory::conflict);
  EXPECT_EQ(state.error().params->at("effectiveMode").as_text(), "use_original_unitypackage");

  auto none = run(item_id_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().params->at("reason").as_text(), "the entry holds no generated VPM artifact");

  add_generated("package");
  write_bytes(item_dir_ / "vpm" / "pkg.zip", "edited");
  auto edited = run(item_id_);
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().code, "telvo.warehouse.generated_artifact_missing");
  EXPECT_EQ(edited.error().params->at("reason").as_text(),
            (item_dir_ / "vpm" / "pkg.zip").string() + " hashes to " + content_hash("edited") +
                ", the generation receipt recorded " + content_hash("package"));
  fs::remove(item_dir_ / "vpm" / "pkg.zip");
  auto gone = run(item_id_);
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().params->at("reason").as_text().find(" is unreadable: "), std::string::npos);
  EXPECT_TRUE(fs::exists(item_dir_ / "a.unitypackage"));
  EXPECT_TRUE(task_.payloads.empty());
}

TEST_F(DeleteOriginalsTest, RemovesOriginalsAndKeepsTheGeneratedCopy) {
  add_generated("package");
  fs::remove(item_dir_ / "b.zip");  // already gone by hand: still counted
  const auto outcome = run(item_id_);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(json::to_compact_string(**outcome),
            "{\"correlationId\":\"corr-d\",\"warehouseItemId\":\"" + item_id_ +
                "\",\"deletedCount\":2,\"deletedRelativePaths\":[\"a.unitypackage\",\"b.zip\"],"
                "\"keptGeneratedSha256\":\"" + content_hash("package") + "\"}");
  EXPECT_EQ(task_.payloads.back(),
            "{\"kind\":\"warehouse.deleteOriginals.originalDeleted\",\"relativePath\":\"b.zip\",\"deletedCount\":2}");
  EXPECT_FALSE(fs::exists(item_dir_ / "a.unitypackage"));
  EXPECT_EQ(query("SELECT group_concat(relative_path) FROM artifact_copies"), "vpm/pkg.zip");
}

TEST_F(DeleteOriginalsTest, CancellationBeforeTheFirstOriginal) {
  add_generated("package");
  task_.cancel = true;
  const auto outcome = run(item_id_);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(task_.payloads, (std::vector<std::string>{
                                "{\"kind\":\"warehouse.deleteOriginals.cancelled\",\"deletedCount\":0}"}));
  EXPECT_TRUE(fs::exists(item_dir_ / "a.unitypackage"));
}

TEST_F(DeleteOriginalsTest, MaintenanceErrorMapping) {
  const core::AppErrorV1 failed = map_maintenance_error(
      {WarehouseMaintenanceErrc::GenerationFailed, "whi-1", "staging broke", "staging_failed",
       bdl_store::ArtifactMode::GenerateVpm},
      "c-1");
  EXPECT_EQ(failed.code, "telvo.warehouse.generation_failed");
  EXPECT_EQ(failed.message_key, "errors.warehouse.maintenanceFailed");
  EXPECT_EQ(failed.params->at("code").as_text(), "staging_failed");
  EXPECT_EQ(failed.params->size(), 2u);
  const core::AppErrorV1 io =
      map_maintenance_error({WarehouseMaintenanceErrc::Io, "whi-1", "x", "", {}}, "c-1");
  EXPECT_EQ(io.code, "telvo.warehouse.maintenanceIoFailed");
  EXPECT_FALSE(io.params.has_value());
  EXPECT_TRUE(io.recoverable);
}

}  // namespace
}  // namespace telvo::acquisition::test

namespace telvo::acquisition::test {
namespace {

class FakeStager final : public VpmStager {
 public:
  Result<StagedVpmPackage, StagingFailure> stage_and_publish_vpm(
      const std::vector<StagingSourceFile>& sources, const std::string& display_name,
      const std::filesystem::path&, const std::filesystem::path& staging_directory,
      const std::string&) override {
    seen_sources = sources.size();
    seen_name = display_name;
    staging = staging_directory;
    if (failure) return unexpected(*failure);
    const auto archive = staging_directory / "com.example.pkg-1.0.0.zip";
    write_bytes(archive, "vpm archive");
    return StagedVpmPackage{"com.example.pkg", archive,
                            drift ? content_hash("other") : content_hash("vpm archive")};
  }
  std::size_t seen_sources = 0;
  std::string seen_name;
  std::filesystem::path staging;
  std::optional<StagingFailure> failure;
  bool drift = false;
};

class MaintenanceFixedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-05T00:00:00.000Z"; }
};

class GenerateVpmTest : public DeleteOriginalsTest {
 protected:
  WarehouseTaskOutcome generate(std::string import_correlation = "imp-1") {
    return run_generate_vpm_task({"corr-g", item_id_, root_, std::move(import_correlation),
                                  bdl_store::ArtifactMode::GenerateVpm},
                                 *store_, clock_, stager_, task_);
  }
  FakeStager stager_;
  MaintenanceFixedClock clock_;
};

TEST_F(GenerateVpmTest, GeneratesOnceAndRecordsTheArchive) {
  const auto outcome = generate();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().code;
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(json::to_compact_string(**outcome),
            "{\"correlationId\":\"corr-g\",\"warehouseItemId\":\"" + item_id_ +
                "\",\"packageId\":\"com.example.pkg\",\"archiveRelativePath\":\"vpm/com.example.pkg-1.0.0.zip\","
                "\"archiveSha256\":\"" + content_hash("vpm archive") + "\",\"importCorrelationId\":\"imp-1\"}");
  EXPECT_EQ(stager_.seen_sources, 2u);
  EXPECT_EQ(stager_.seen_name, "Item");
  EXPECT_FALSE(fs::exists(stager_.staging));  // removed when the task ends
  const fs::perms kept = fs::status(stager_.staging.parent_path()).permissions();
  if (telvo::testing::keeps_permission_bits()) {
    EXPECT_EQ(kept & fs::perms::all, fs::perms::owner_all);
  } else {
    EXPECT_NE(kept & fs::perms::owner_write, fs::perms::none);  // the one bit Windows keeps
  }
  EXPECT_EQ(read_bytes(item_dir_ / "vpm" / "com.example.pkg-1.0.0.zip"), "vpm archive");
  EXPECT_EQ(task_.payloads.size(), 1u);

  const auto again = generate("");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "telvo.warehouse.already_generated");
}

TEST_F(GenerateVpmTest, StagingFailuresAndDrift) {
  stager_.failure = StagingFailure{"telvo.material.source_drift", false};
  auto refused = generate();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.warehouse.generation_failed");
  EXPECT_EQ(refused.error().params->at("code").as_text(), "telvo.material.source_drift");
  EXPECT_EQ(refused.error().params->at("reason").as_text(), "the staging chain refused the generation");
  stager_.failure = StagingFailure{"x", true};
  EXPECT_EQ(generate().error().params->at("code").as_text(), "telvo.warehouse.generation_cancelled");

  stager_.failure.reset();
  stager_.drift = true;
  auto drift = generate();
  ASSERT_FALSE(drift.has_value());
  EXPECT_EQ(drift.error().params->at("code").as_text(), "telvo.warehouse.copy_drift");
  EXPECT_TRUE(fs::exists(item_dir_ / "vpm" / "com.example.pkg-1.0.0.zip"));
  EXPECT_EQ(query("SELECT count(*) FROM artifact_copies WHERE role='generated_vpm'"), "0");
}

}  // namespace
}  // namespace telvo::acquisition::test
