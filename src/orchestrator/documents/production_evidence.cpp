#include "orchestrator/documents/production_evidence.hpp"

#include <optional>
#include <utility>

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(ProductionEvidenceKind, "missing_asset", "missing_package", "version_mismatch", "guard_denied")

TELVO_JSON_RECORD(EvidenceSubject, "EvidenceSubject", skip_unknown,
                  field<&R::ref>("ref"),
                  field<&R::label>("label").defaulted().omit_when_absent())

TELVO_JSON_RECORD(EvidenceSourceRef, "EvidenceSourceRef", skip_unknown,
                  field<&R::local_resolution_id>("localResolutionId").defaulted().omit_when_absent(),
                  field<&R::task_correlation>("taskCorrelation").defaulted().omit_when_absent())

TELVO_JSON_RECORD(EvidenceResolution, "EvidenceResolution", skip_unknown,
                  field<&R::resolved_at>("resolvedAt"),
                  field<&R::resolution_ref>("resolutionRef"))

// A missing "sourceRef" keeps both members absent, and at the end of the array form it may be
// left off only together with "resolution", which must be there (null when absent).
TELVO_JSON_RECORD(ProductionEvidenceV01, "ProductionEvidenceV01", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::evidence_id>("evidenceId"),
                  field<&R::kind>("kind"),
                  field<&R::subject>("subject"),
                  field<&R::observed_at>("observedAt"),
                  field<&R::detail>("detail"),
                  field<&R::source_ref>("sourceRef").defaulted(),
                  field<&R::resolution>("resolution"))

namespace {

constexpr DocumentStoreTexts kEvidenceTexts{"invalid production evidence id", "production evidence"};

}  // namespace

ProductionEvidenceV01 new_production_evidence(std::string evidence_id, ProductionEvidenceKind kind,
                                              EvidenceSubject subject, std::string observed_at, std::string detail,
                                              EvidenceSourceRef source_ref) {
  ProductionEvidenceV01 record;
  record.evidence_id = std::move(evidence_id);
  record.kind = kind;
  record.subject = std::move(subject);
  record.observed_at = std::move(observed_at);
  record.detail = std::move(detail);
  record.source_ref = std::move(source_ref);
  return record;
}

Result<ProductionEvidenceV01, json::ReadError> parse_production_evidence_json(std::string_view text) {
  return json::from_slice<ProductionEvidenceV01>(text);
}

namespace {

// The rules a record meets before anything is written.
Result<void, DocumentStoreError> check_evidence_record(const ProductionEvidenceV01& record) {
  using K = DocumentStoreErrorKind;
  if (record.schema_version != kProductionEvidenceSchemaVersion) {
    return unexpected(DocumentStoreError::of(K::invalid_input, "unsupported production evidence version"));
  }
  if (!is_valid_document_id(record.evidence_id)) {
    return unexpected(DocumentStoreError::of(K::invalid_input, std::string(kEvidenceTexts.invalid_id)));
  }
  return {};
}

json::Value evidence_value(const ProductionEvidenceV01& record) {
  return core::cant_fail(json::to_value(record), "a record of plain members always writes");
}

}  // namespace

std::vector<Result<std::filesystem::path, DocumentStoreError>> store_production_evidence(
    const JobDocumentStore& evidence, std::span<const ProductionEvidenceV01> records) {
  std::vector<std::optional<DocumentStoreError>> refused(records.size());
  std::vector<NewJsonDocument> documents;
  documents.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (auto checked = check_evidence_record(records[i]); !checked) {
      refused[i] = std::move(checked).error();
      continue;
    }
    documents.push_back(NewJsonDocument{records[i].evidence_id, evidence_value(records[i])});
  }
  auto stored = create_json_documents_once(evidence, documents, kEvidenceTexts);
  std::vector<Result<std::filesystem::path, DocumentStoreError>> outcomes;
  outcomes.reserve(records.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (refused[i]) {
      outcomes.emplace_back(unexpected(std::move(*refused[i])));
    } else {
      outcomes.push_back(std::move(stored[next++]));
    }
  }
  return outcomes;
}

Result<std::filesystem::path, DocumentStoreError> store_production_evidence(const JobDocumentStore& evidence,
                                                                            const ProductionEvidenceV01& record) {
  return std::move(store_production_evidence(evidence, std::span(&record, 1)).front());
}

Result<std::optional<ProductionEvidenceV01>, DocumentStoreError> load_production_evidence(
    const JobDocumentStore& evidence, std::string_view evidence_id) {
  TELVO_TRY(const std::optional<std::string> bytes, read_json_document_bytes(evidence, evidence_id, kEvidenceTexts));
  if (!bytes) return std::optional<ProductionEvidenceV01>();
  auto record = parse_production_evidence_json(*bytes);
  if (!record) {
    return unexpected(DocumentStoreError::of(DocumentStoreErrorKind::invalid_data, record.error().to_string()));
  }
  return std::optional<ProductionEvidenceV01>(std::move(*record));
}

Result<std::vector<std::string>, DocumentStoreError> list_production_evidence_ids(const JobDocumentStore& evidence) {
  auto ids = list_json_document_ids(evidence.directory);
  if (!ids && ids.error().kind == DocumentStoreErrorKind::not_found) return std::vector<std::string>();
  return ids;
}

Result<std::vector<std::string>, DocumentStoreError> find_evidence_ids_for_local_resolution(
    const JobDocumentStore& evidence, std::string_view local_resolution_id) {
  TELVO_TRY(std::vector<std::string> ids, list_production_evidence_ids(evidence));
  std::vector<std::string> found;
  for (std::string& id : ids) {
    TELVO_TRY(const std::optional<ProductionEvidenceV01> record, load_production_evidence(evidence, id));
    if (!record) continue;  // removed since the folder was listed
    const std::optional<std::string>& resolution = record->source_ref.local_resolution_id;
    if (resolution && *resolution == local_resolution_id) found.push_back(std::move(id));
  }
  return found;
}

}  // namespace telvo::orchestrator
