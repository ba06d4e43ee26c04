// Golden compact JSON of the answer families whose records landed with the library database and
// the task store: key order, null against a left-out key, the envelope around them.
#include <gtest/gtest.h>

#include <string>

#include "bdl_store/catalog_records.hpp"
#include "bdl_store/download_records.hpp"
#include "bdl_store/library_records.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {
namespace {

template <typename T>
json::Value written(const T& record) {
  auto v = json::to_value(record);
  EXPECT_TRUE(v.has_value());
  return v ? std::move(*v) : json::Value();
}

TEST(WireGoldens, CatalogListPageInItsEnvelope) {
  bdl_store::CatalogProductSummary summary;
  summary.product_id = "booth:1";
  summary.title = "Hat";
  summary.imported_artifacts = 2;
  summary.price = bdl_store::CatalogPrice{"500", "JPY", {}};
  summary.image_urls = {"https://a"};
  summary.availability_status = bdl_store::AvailabilityStatus::Available;
  json::Object result;
  result.insert("entries", json::Value(json::Array{written(summary)}));
  EXPECT_EQ(
      json::to_compact_string(operation_response("r", "catalog.list", json::Value(std::move(result)))),
      R"({"contractVersion":"0.1","requestId":"r","ok":true,"value":{"schemaVersion":"0.6","operation":"catalog.list",)"
      R"("result":{"entries":[{"productId":"booth:1","title":"Hat","libraryType":null,"importedArtifacts":2,)"
      R"("shopName":null,"variantName":null,"price":{"amount":"500","currency":"JPY"},"imageUrl":null,)"
      R"("imageUrls":["https://a"],"availabilityRaw":null,"availabilityStatus":"available","entityCount":0,)"
      R"("entityTypes":[]}]}}})");
}

TEST(WireGoldens, WarehouseCardsAndCompletedDownloads) {
  bdl_store::WarehouseEntryCard card;
  card.warehouse_item_id = "w1";
  card.folder_name = "f";
  card.display_name = "Hat";
  card.kind = "imported_material";
  card.effective_artifact_mode = bdl_store::ArtifactMode::GenerateVpm;
  card.created_at = "c";
  card.artifacts = {bdl_store::WarehouseArtifactRef{"Hat.unitypackage", "ab", bdl_store::ArtifactState::Clean, 10,
                                                     bdl_store::CopyRole::Original}};
  EXPECT_EQ(json::to_compact_string(written(card)),
            R"({"warehouseItemId":"w1","folderName":"f","displayName":"Hat","kind":"imported_material",)"
            R"("artifactMode":null,"effectiveArtifactMode":"generate_vpm","createdAt":"c","artifacts":[)"
            R"({"relativePath":"Hat.unitypackage","artifactSha256":"ab","state":"clean","sizeBytes":10,"role":"original"}]})");
  bdl_store::CompletedDownloadRow row{"d1", "https://x", {}, 7, "t", {}};
  EXPECT_EQ(json::to_compact_string(written(row)),
            R"({"downloadId":"d1","sourceUrl":"https://x","suggestedFileName":null,"receivedBytes":7,"completedAt":"t",)"
            R"("adoptedWarehouseItemIds":[]})");
}

TEST(WireGoldens, LibraryRecordsAreTheValueItself) {
  bdl_store::LibraryEntryMetadata metadata{"0.1", "w1", 0, "Hat", {}, {}};
  EXPECT_EQ(json::to_compact_string(success_response("r", written(metadata))),
            R"({"contractVersion":"0.1","requestId":"r","ok":true,"value":{"schemaVersion":"0.1","entryId":"w1",)"
            R"("revision":0,"displayName":"Hat","productId":null,"thumbnailRef":null}})");
}

TEST(WireGoldens, ErrorFamilies) {
  // A repeated parameter name keeps its first slot and its last value; list order, not name order.
  auto response = error_response("r", "c", "telvo.x.y", "errors.x.y", "validation",
                                 {EnvelopeParam{"detail", core::ParamValue("first")}, EnvelopeParam{"b", core::ParamValue(1)},
                                  EnvelopeParam{"detail", core::ParamValue("second")}});
  EXPECT_EQ(json::to_compact_string(*response.get("error")),
            R"({"contractVersion":"0.1","code":"telvo.x.y","category":"validation","messageKey":"errors.x.y",)"
            R"("recoverable":true,"retryable":false,"correlationId":"c","params":{"detail":"second","b":1.0}})");
  core::AppErrorV1 error;
  error.code = "telvo.deployment.failed";
  error.category = core::ErrorCategory::external_failure;
  error.message_key = "errors.deployment.failed";
  error.correlation_id = "c";
  error.params = core::ParamMap{{"b", core::ParamValue(true)}, {"a", core::ParamValue("x")}};
  error.field_path = "/params/intent";
  EXPECT_EQ(json::to_compact_string(written(error)),
            R"({"schemaVersion":1,"code":"telvo.deployment.failed","category":"external_failure",)"
            R"("messageKey":"errors.deployment.failed","params":{"a":"x","b":true},"recoverable":false,"retryable":false,)"
            R"("correlationId":"c","fieldPath":"/params/intent"})");
  orchestrator::StoredCancellationResult cancel{"t1", 4, orchestrator::TaskState::running,
                                                orchestrator::CancellationOutcome::already_requested};
  EXPECT_EQ(json::to_compact_string(written(cancel)),
            R"({"taskId":"t1","revision":4,"state":"running","outcome":"already_requested"})");
}

}  // namespace
}  // namespace telvo::provider_host
