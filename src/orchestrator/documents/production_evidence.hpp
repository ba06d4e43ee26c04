// Production evidence: one observation made while production work is prepared (an asset that a
// recipe needs and that has no usable local copy), kept as a document of its own in the
// "evidence" folder of the job document stores, written once and never replaced. Job execution
// finds the records of one local resolution by the `localResolutionId` of their `sourceRef`.
//
// Records read with the stored-record rules: object or array form, unknown keys skipped, a
// repeated key refused, enumerations by name or {name: null}, only white space after the
// record. Plain values, pure readers and a store without a lock
// (orchestrator/documents/document_store.hpp); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "orchestrator/documents/document_store.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kProductionEvidenceSchemaVersion = "0.1";

enum class ProductionEvidenceKind : std::uint8_t { missing_asset, missing_package, version_mismatch, guard_denied };
TELVO_JSON_DECLARE_ENUM(ProductionEvidenceKind);

// `label` is left out when absent (null reads as absent); in the array form it may be left off.
struct EvidenceSubject {
  std::string ref;
  std::optional<std::string> label;
  friend bool operator==(const EvidenceSubject&, const EvidenceSubject&) = default;
};
TELVO_JSON_DECLARE_RECORD(EvidenceSubject);

// Both members are left out when absent; {} and [] read as both absent.
struct EvidenceSourceRef {
  std::optional<std::string> local_resolution_id;
  std::optional<std::string> task_correlation;
  friend bool operator==(const EvidenceSourceRef&, const EvidenceSourceRef&) = default;
};
TELVO_JSON_DECLARE_RECORD(EvidenceSourceRef);

struct EvidenceResolution {
  std::string resolved_at;
  std::string resolution_ref;
  friend bool operator==(const EvidenceResolution&, const EvidenceResolution&) = default;
};
TELVO_JSON_DECLARE_RECORD(EvidenceResolution);

// Object, or array of exactly 8 values. A missing `sourceRef` key reads as both members absent,
// a null one is refused; `resolution` is null (written so) or absent when unresolved.
struct ProductionEvidenceV01 {
  std::string schema_version{kProductionEvidenceSchemaVersion};
  std::string evidence_id;
  ProductionEvidenceKind kind = ProductionEvidenceKind::missing_asset;
  EvidenceSubject subject;
  std::string observed_at;
  std::string detail;
  EvidenceSourceRef source_ref;
  std::optional<EvidenceResolution> resolution;
  friend bool operator==(const ProductionEvidenceV01&, const ProductionEvidenceV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionEvidenceV01);

// schemaVersion "0.1", the given values, no resolution.
ProductionEvidenceV01 new_production_evidence(std::string evidence_id, ProductionEvidenceKind kind,
                                              EvidenceSubject subject, std::string observed_at, std::string detail,
                                              EvidenceSourceRef source_ref);

// The whole text of a stored record (UTF-8 checked).
Result<ProductionEvidenceV01, json::ReadError> parse_production_evidence_json(std::string_view text);

// The records of one local resolution stored as one group, each with its own outcome in the order
// given. A record is refused before anything is written (invalid input) for a schema version other
// than "0.1" ("unsupported production evidence version") or an id breaking the id rule ("invalid
// production evidence id"); then comes the create-once write of the indented record and one line
// feed, where an existing record or temporary file of the id is already exists. The evidence
// folder is flushed once for the whole group (orchestrator/documents/document_store.hpp). Each
// outcome is the stored file's path.
std::vector<Result<std::filesystem::path, DocumentStoreError>> store_production_evidence(
    const JobDocumentStore& evidence, std::span<const ProductionEvidenceV01> records);
// One record stored as above, as a group of one. Returns the stored file's path.
Result<std::filesystem::path, DocumentStoreError> store_production_evidence(const JobDocumentStore& evidence,
                                                                            const ProductionEvidenceV01& record);

// None when the file does not exist; a file that is no record is invalid data. Neither the
// stored id nor the schema version is checked.
Result<std::optional<ProductionEvidenceV01>, DocumentStoreError> load_production_evidence(
    const JobDocumentStore& evidence, std::string_view evidence_id);

// The ids of the stored records, sorted by bytes (as the document listing gives them: a file
// named ".json" gives the empty id); a missing folder gives none.
Result<std::vector<std::string>, DocumentStoreError> list_production_evidence_ids(const JobDocumentStore& evidence);

// The ids, in listing order, of the records whose `sourceRef.localResolutionId` is the given
// text byte for byte. A record gone since the listing is skipped; the first failure of the
// listing or of a load fails the call.
Result<std::vector<std::string>, DocumentStoreError> find_evidence_ids_for_local_resolution(
    const JobDocumentStore& evidence, std::string_view local_resolution_id);

}  // namespace telvo::orchestrator
