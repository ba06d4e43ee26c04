// Fixtures of the warehouse, artifact and download tests: a store with products, items,
// artifacts and copies made through the store's own operations, and download events to vary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bdl_store/download_events.hpp"
#include "bdl_store/download_records.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "bdl_test_support.hpp"

namespace telvo::bdl_store::test {

template <typename T>
T ok(BdlResult<T> result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
  if constexpr (std::is_default_constructible_v<T>) {
    if (!result) return T{};
  }
  return std::move(result).value();
}

inline void ok(BdlResult<void> result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
}

template <typename T>
BdlError err(BdlResult<T> result) {
  EXPECT_FALSE(result.has_value());
  return result ? BdlError{} : result.error();
}

// A started event of attempt 1 that tests vary.
inline DownloadEventV01 event(const std::string& download_id, DownloadEventKind kind,
                              const std::string& occurred_at, std::uint32_t attempt = 1) {
  DownloadEventV01 e;
  e.schema_version = "0.1";
  e.kind = kind;
  e.download_id = download_id;
  e.attempt = attempt;
  e.source_url = "https://booth.pm/downloadables/" + download_id;
  e.occurred_at = occurred_at;
  return e;
}

inline DownloadEventV01 completed_event(const std::string& download_id,
                                        const std::string& occurred_at, const std::string& path,
                                        std::uint64_t bytes, std::uint32_t attempt = 1) {
  DownloadEventV01 e = event(download_id, DownloadEventKind::Completed, occurred_at, attempt);
  e.stored_path = path;
  e.received_bytes = bytes;
  return e;
}

class WarehouseTest : public StoreTest {
 protected:
  std::string add_item(const std::string& name = "Item",
                       const std::string& kind = "imported_material") {
    return ok(insert_warehouse_item(store(), name, kind, "2026-01-01T00:00:00.000Z"))
        .warehouse_item_id;
  }

  LocalArtifact add_artifact(char digit, std::int64_t size = 10,
                             std::optional<std::string> download_id = std::nullopt) {
    LocalArtifactSighting sighting{sha(digit), size, "file.zip", std::move(download_id),
                                   "2026-01-01T00:00:00.000Z"};
    return ok(ensure_local_artifact(store(), sighting)).artifact;
  }

  ArtifactCopy add_copy(const std::string& item, char digit, const std::string& relative_path,
                        CopyRole role = CopyRole::Original,
                        const std::string& created_at = "2026-01-02T00:00:00.000Z") {
    return ok(insert_artifact_copy(store(), item, sha(digit), relative_path,
                                   "/warehouse/" + item + "/" + relative_path, role, created_at));
  }

  std::string add_product(const std::string& native) {
    record(observation(native));
    return "booth:" + native;
  }
};

}  // namespace telvo::bdl_store::test
