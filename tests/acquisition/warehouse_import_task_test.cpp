// The import task: folders in order with their events, warnings, generation submissions through
// a fake submitter, failures, cancellation and the idempotency fingerprint.
#include "acquisition/warehouse/warehouse_import_task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bdl_store/warehouse_operations.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class ImportTaskFixedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-04T00:00:00.000Z"; }
};

class ImportTaskRecordingTask final : public WarehouseTaskContext {
 public:
  void record_progress(json::Value payload) override {
    payloads.push_back(json::to_compact_string(payload));
  }
  bool cancellation_requested() override { return ++polls > cancel_after; }
  void flag_warnings() override { warnings = true; }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& p : payloads) out.push_back(p.substr(0, p.find(',')));
    return out;
  }
  std::vector<std::string> payloads;
  int polls = 0;
  int cancel_after = 1 << 30;
  bool warnings = false;
};

class FakeSubmitter final : public VpmGenerationSubmitter {
 public:
  Result<void, core::AppErrorV1> submit_generate_vpm_task(GenerateVpmRequest request) override {
    requests.push_back(request);
    if (fail) {
      return unexpected(core::new_app_error("telvo.task.storeFailed", core::ErrorCategory::internal,
                                            "errors.task.storeFailed", "c"));
    }
    return {};
  }
  std::vector<GenerateVpmRequest> requests;
  bool fail = false;
};

class ImportTaskTest : public ArchiveStoreFixture {
 protected:
  fs::path folder(const std::string& name, std::vector<std::string> files) {
    const fs::path path = dir_ / name;
    fs::create_directories(path);
    for (const auto& f : files) write_bytes(path / f, name + f);
    return path;
  }

  WarehouseTaskOutcome run(std::vector<fs::path> sources, bool library_mode = true,
                           std::optional<WarehouseImportGeneration> generation = std::nullopt) {
    return run_warehouse_import_task({"corr-1", std::move(sources), root_, generation}, *store_,
                                     clock_, library_mode, false, task_);
  }

  ImportTaskFixedClock clock_;
  ImportTaskRecordingTask task_;
};

TEST_F(ImportTaskTest, ImportsFoldersInOrderWithEvents) {
  const auto outcome = run({folder("One", {"a.zip"}), folder("Two", {"b.unitypackage", "note"})},
                           false);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(task_.kinds(), (std::vector<std::string>{"{\"kind\":\"warehouse.import.folderImported\"",
                                                     "{\"kind\":\"warehouse.import.folderImported\""}));
  EXPECT_NE(task_.payloads[1].find("\"foldersImported\":2"), std::string::npos);
  EXPECT_TRUE(task_.warnings);  // "note" was skipped by warehouse.import
  const std::string result = json::to_compact_string(**outcome);
  EXPECT_EQ(result.rfind("{\"correlationId\":\"corr-1\",\"foldersRequested\":2,\"foldersImported\":2,"
                         "\"reports\":[{\"entry\":",
                         0),
            0u);
}

TEST_F(ImportTaskTest, LibraryImportsReportCopyProgress) {
  const auto outcome = run({folder("One", {"a.unitypackage", "b.unitypackage"})});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(task_.payloads.at(0), "{\"operation\":\"library.importFolders\",\"files\":1,\"bytes\":17}");
  EXPECT_EQ(task_.kinds().back(), "{\"kind\":\"warehouse.import.folderImported\"");
  EXPECT_FALSE(task_.warnings);
}

TEST_F(ImportTaskTest, GenerationFollowsTheEffectiveDefaultMode) {
  FakeSubmitter submitter;
  const WarehouseImportGeneration generation{&submitter, bdl_store::ArtifactMode::UseOriginalUnitypackage};
  ASSERT_TRUE(run({folder("One", {"a.zip"})}, true, generation).has_value());
  EXPECT_TRUE(submitter.requests.empty());

  ASSERT_TRUE(bdl_store::set_warehouse_global_default_mode(*store_, bdl_store::ArtifactMode::GenerateVpm)
                  .has_value());
  task_.payloads.clear();
  const auto outcome = run({folder("Two", {"b.zip"})}, true, generation);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(submitter.requests.size(), 1u);
  const std::string item = submitter.requests[0].warehouse_item_id;
  EXPECT_EQ(submitter.requests[0].correlation_id, "corr-1-auto-" + item);
  EXPECT_EQ(submitter.requests[0].import_correlation_id, "corr-1");
  EXPECT_EQ(task_.kinds().at(task_.kinds().size() - 2),
            "{\"kind\":\"warehouse.import.generationSubmitted\"");

  submitter.fail = true;
  task_.payloads.clear();
  ASSERT_TRUE(run({folder("Three", {"c.zip"})}, true, generation).has_value());
  const std::string failed = task_.payloads.at(task_.payloads.size() - 2);
  EXPECT_NE(failed.find("\"reason\":\"AppErrorV1 { schema_version: 1, code: \\\"telvo.task.storeFailed\\\", "
                        "category: Internal,"),
            std::string::npos)
      << failed;
}

TEST_F(ImportTaskTest, AFailingFolderEndsTheTaskAndEarlierItemsStay) {
  const auto outcome = run({folder("One", {"a.zip"}), folder("Two", {"b.zip"}), dir_ / "Missing"});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "telvo.warehouse.importIoFailed");
  EXPECT_EQ(outcome.error().params->at("folder").as_text(), *core::path_utf8(dir_ / "Missing"));
  // The fixture's own item and the two imported ones.
  EXPECT_EQ(query("SELECT count(*) FROM warehouse_items WHERE kind='imported_material'"), "3");
}

TEST_F(ImportTaskTest, CancellationBeforeAFolder) {
  task_.cancel_after = 0;
  const auto outcome = run({folder("One", {"a.zip"})});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(task_.payloads,
            (std::vector<std::string>{"{\"kind\":\"warehouse.import.cancelled\",\"cancelledBeforeFolder\":" +
                                      json_path_text(dir_ / "One") + ",\"foldersImported\":0}"}));
}

TEST_F(ImportTaskTest, Fingerprints) {
  const std::string a = json_path_text("/a");
  EXPECT_EQ(import_fingerprint({"/a", "/b"}, false, true),
            "{\"sourceFolders\":[" + a + "," + json_path_text("/b") + "],\"autoGenerate\":true}");
  EXPECT_EQ(import_fingerprint({"/a"}, true, false), "{\"sourcePaths\":[" + a + "],\"autoGenerate\":false}");
}

// The reason text of a failed generation submission names the record and its ten fields in
// order; texts are JSON strings, parameters in name order.
TEST(WarehouseImportDiagnostics, ErrorTextNamesEveryFieldInOrder) {
  core::AppErrorV1 e = core::new_app_error("telvo.warehouse.import_failed", core::ErrorCategory::external_failure,
                                           "errors.warehouse.importFailed", "corr-\"1\"");
  EXPECT_EQ(describe_app_error(e),
            "AppErrorV1 { schema_version: 1, code: \"telvo.warehouse.import_failed\", "
            "category: ExternalFailure, message_key: \"errors.warehouse.importFailed\", "
            "params: None, recoverable: false, retryable: false, correlation_id: \"corr-\\\"1\\\"\", "
            "field_path: None, redacted_context: None }");
  e = core::app_error_with_param(std::move(e), "path", "a\nb");
  e = core::app_error_with_param(std::move(e), "count", 2);
  e = core::app_error_with_param(std::move(e), "done", true);
  e.retryable = true;
  e.field_path = "params.path";
  e.redacted_context = core::ParamMap{};
  EXPECT_EQ(describe_app_error(e),
            "AppErrorV1 { schema_version: 1, code: \"telvo.warehouse.import_failed\", "
            "category: ExternalFailure, message_key: \"errors.warehouse.importFailed\", "
            "params: Some({\"count\": Number(2), \"done\": Bool(true), \"path\": Text(\"a\\nb\")}), "
            "recoverable: false, retryable: true, correlation_id: \"corr-\\\"1\\\"\", "
            "field_path: Some(\"params.path\"), redacted_context: Some({}) }");
}

}  // namespace
}  // namespace telvo::acquisition::test
