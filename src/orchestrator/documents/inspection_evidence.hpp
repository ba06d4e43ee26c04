// The evidence of an avatar inspection: turning one bridge check result into an inspection
// dimension with its checks, the overall status of the dimensions, and the store of inspection
// evidence documents ("inspections" of the job document stores), written once and never changed.
//
// Dimensions and checks are JSON objects built here in their fixed key order; the documents are
// generic JSON values, of which the store checks only "schemaVersion" and "inspectionId". Pure
// functions and a store without a lock (orchestrator/documents/document_store.hpp); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/documents/document_store.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kInspectionEvidenceSchemaVersion = "0.1";

// In kind order, the order of the inspection's checks.
enum class InspectionDimensionKind : std::uint8_t { functional, performance, dependencies, lighting, upload_readiness };
std::string_view inspection_dimension_kind_name(InspectionDimensionKind kind);

// {"kind", "status", "basis", "checks"}. Without a result: "unavailable", basis "none", no
// checks. With one: a check per element of its "diagnostics" array; for "performance" the
// metrics of its "data" ("triangles", "materialSlots", "skinnedMeshRenderers", "bones", each
// only when a number) replace the first check's "metrics" when there are both; the status is
// "fail" at the first diagnostic of severity "error", else "warn" when one has "warning", else
// "pass".
json::Value build_inspection_check_entry(InspectionDimensionKind kind, std::string_view basis,
                                         const json::Value* bridge_result);

// One check per diagnostic: "code", "severity", "message" copied whatever their type (null when
// missing or when the diagnostic is no object), then "metrics" only when the diagnostic has an
// object there.
json::Array convert_bridge_diagnostics(std::span<const json::Value> diagnostics);

// "fail" at the first failed dimension, else "warn" when any is "warn" or "unavailable", else
// "pass".
std::string_view overall_inspection_status(std::span<const json::Value> dimensions);

// Checks in this order (invalid input): "schemaVersion" is "0.1" ("unsupported inspection
// evidence schema version"), "inspectionId" is the id ("inspectionId mismatch between identity
// and document"); no document of the id exists (already exists, "inspection evidence already
// exists; observations are immutable"); then the create-once write. Returns the file's path.
Result<std::filesystem::path, DocumentStoreError> store_inspection_document(const JobDocumentStore& inspections,
                                                                            std::string_view id,
                                                                            const json::Value& document);
// None when no file exists. "invalid inspection id" for a bad id.
Result<std::optional<json::Value>, DocumentStoreError> read_inspection_document(const JobDocumentStore& inspections,
                                                                                std::string_view id);
Result<std::vector<json::Value>, DocumentStoreError> list_inspection_documents(const JobDocumentStore& inspections);
// The ids of the stored inspections, and the file of one ("invalid inspection id" for a bad id):
// what the three operations above go through.
Result<std::vector<std::string>, DocumentStoreError> list_inspection_ids(const JobDocumentStore& inspections);
Result<std::filesystem::path, DocumentStoreError> inspection_document_path(const JobDocumentStore& inspections,
                                                                           std::string_view id);

}  // namespace telvo::orchestrator
