#include "orchestrator/documents/inspection_evidence.hpp"

#include <array>
#include <string>
#include <utility>

namespace telvo::orchestrator {

namespace {

Result<std::filesystem::path, DocumentStoreError> inspection_file(const std::filesystem::path& directory,
                                                                  std::string_view id);

// Every read, write and listing of inspections goes through inspection_document_path and
// list_inspection_ids.
constexpr DocumentStoreTexts kInspectionTexts{"invalid inspection id", "inspection evidence", &inspection_file,
                                              &list_inspection_ids};

Result<std::filesystem::path, DocumentStoreError> inspection_file(const std::filesystem::path& directory,
                                                                  std::string_view id) {
  return inspection_document_path(JobDocumentStore{directory, {}}, id);
}
constexpr std::array<std::string_view, 4> kPerformanceMetricKeys = {"triangles", "materialSlots",
                                                                    "skinnedMeshRenderers", "bones"};

using K = DocumentStoreErrorKind;

json::Value copied_or_null(const json::Value& diagnostic, std::string_view key) {
  const json::Value* member = diagnostic.get(key);
  return member != nullptr ? *member : json::Value();
}

bool is_text(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

json::Object performance_metrics(const json::Value& data) {
  json::Object metrics;
  for (std::string_view key : kPerformanceMetricKeys) {
    const json::Value* value = data.get(key);
    if (value != nullptr && value->is_number()) metrics.insert(std::string(key), *value);
  }
  return metrics;
}

std::string_view dimension_status(const json::Value* diagnostics) {
  std::string_view status = "pass";
  if (diagnostics == nullptr || !diagnostics->is_array()) return status;
  for (const json::Value& diagnostic : diagnostics->as_array()) {
    const json::Value* severity = diagnostic.get("severity");
    if (is_text(severity, "error")) return "fail";
    if (is_text(severity, "warning")) status = "warn";
  }
  return status;
}

json::Value dimension(InspectionDimensionKind kind, std::string_view status, std::string_view basis,
                      json::Array checks) {
  json::Object out;
  out.reserve(4);
  out.insert("kind", json::Value(inspection_dimension_kind_name(kind)));
  out.insert("status", json::Value(status));
  out.insert("basis", json::Value(basis));
  out.insert("checks", json::Value(std::move(checks)));
  return json::Value(std::move(out));
}

}  // namespace

std::string_view inspection_dimension_kind_name(InspectionDimensionKind kind) {
  static constexpr std::array<std::string_view, 5> kNames = {"functional", "performance", "dependencies", "lighting",
                                                             "upload_readiness"};
  return kNames[static_cast<std::size_t>(kind)];
}

json::Array convert_bridge_diagnostics(std::span<const json::Value> diagnostics) {
  json::Array checks;
  checks.reserve(diagnostics.size());
  for (const json::Value& diagnostic : diagnostics) {
    json::Object check;
    check.insert("code", copied_or_null(diagnostic, "code"));
    check.insert("severity", copied_or_null(diagnostic, "severity"));
    check.insert("message", copied_or_null(diagnostic, "message"));
    const json::Value* metrics = diagnostic.get("metrics");
    if (metrics != nullptr && metrics->is_object()) check.insert("metrics", *metrics);
    checks.emplace_back(std::move(check));
  }
  return checks;
}

json::Value build_inspection_check_entry(InspectionDimensionKind kind, std::string_view basis,
                                         const json::Value* bridge_result) {
  if (bridge_result == nullptr) return dimension(kind, "unavailable", "none", {});
  const json::Value* diagnostics = bridge_result->get("diagnostics");
  json::Array checks;
  if (diagnostics != nullptr && diagnostics->is_array()) checks = convert_bridge_diagnostics(diagnostics->as_array());
  if (kind == InspectionDimensionKind::performance) {
    const json::Value* data = bridge_result->get("data");
    if (data != nullptr && data->is_object()) {
      json::Object metrics = performance_metrics(*data);
      if (!metrics.empty() && !checks.empty()) checks.front().as_object().set("metrics", json::Value(std::move(metrics)));
    }
  }
  return dimension(kind, dimension_status(diagnostics), basis, std::move(checks));
}

std::string_view overall_inspection_status(std::span<const json::Value> dimensions) {
  std::string_view overall = "pass";
  for (const json::Value& dimension : dimensions) {
    const json::Value* status = dimension.get("status");
    if (is_text(status, "fail")) return "fail";
    if (is_text(status, "warn") || is_text(status, "unavailable")) overall = "warn";
  }
  return overall;
}

Result<std::filesystem::path, DocumentStoreError> store_inspection_document(const JobDocumentStore& inspections,
                                                                            std::string_view id,
                                                                            const json::Value& document) {
  if (!is_text(document.get("schemaVersion"), kInspectionEvidenceSchemaVersion)) {
    return unexpected(DocumentStoreError::of(K::invalid_input, "unsupported inspection evidence schema version"));
  }
  if (!is_text(document.get("inspectionId"), id)) {
    return unexpected(DocumentStoreError::of(K::invalid_input, "inspectionId mismatch between identity and document"));
  }
  TELVO_TRY(const std::optional<json::Value> existing, read_inspection_document(inspections, id));
  if (existing) {
    return unexpected(
        DocumentStoreError::of(K::already_exists, "inspection evidence already exists; observations are immutable"));
  }
  return create_json_document_once(inspections, id, document, kInspectionTexts);
}

Result<std::optional<json::Value>, DocumentStoreError> read_inspection_document(const JobDocumentStore& inspections,
                                                                                std::string_view id) {
  return read_json_document(inspections, id, kInspectionTexts);
}

Result<std::vector<json::Value>, DocumentStoreError> list_inspection_documents(const JobDocumentStore& inspections) {
  return list_json_documents(inspections, kInspectionTexts);
}

Result<std::vector<std::string>, DocumentStoreError> list_inspection_ids(const JobDocumentStore& inspections) {
  return list_json_document_ids(inspections.directory);
}

Result<std::filesystem::path, DocumentStoreError> inspection_document_path(const JobDocumentStore& inspections,
                                                                           std::string_view id) {
  return json_document_path(inspections.directory, id, kInspectionTexts);
}

}  // namespace telvo::orchestrator
