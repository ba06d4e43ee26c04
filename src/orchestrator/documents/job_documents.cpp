#include "orchestrator/documents/job_documents.hpp"

#include <string>
#include <utility>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::orchestrator {

namespace {

constexpr DocumentStoreTexts kPlanTexts{"invalid plan id", "plan"};
// Every read and write of a build record finds its file through build_record_document_path.
constexpr DocumentStoreTexts kBuildRecordTexts{"invalid build record id", "build record", &build_record_document_path};
constexpr std::uint64_t kMaxPlanBytes = 64ULL * 1024 * 1024;

using K = DocumentStoreErrorKind;

Unexpected<DocumentStoreError> refuse(K kind, std::string message) {
  return unexpected(DocumentStoreError::of(kind, std::move(message)));
}

bool member_is_text(const json::Value& document, std::string_view key, std::string_view text) {
  const json::Value* member = document.get(key);
  return member != nullptr && member->is_string() && member->as_string() == text;
}

}  // namespace

Result<std::optional<json::Value>, DocumentStoreError> read_approved_plan_document(const JobDocumentStore& plans,
                                                                                   std::string_view id) {
  return read_json_document(plans, id, kPlanTexts);
}

Result<std::vector<json::Value>, DocumentStoreError> list_plan_documents(const JobDocumentStore& plans) {
  return list_json_documents(plans, kPlanTexts);
}

Result<void, DocumentStoreError> publish_plan_document(const JobDocumentStore& plans, std::string_view id,
                                                       const json::Value& document) {
  if (!member_is_text(document, "schemaVersion", kJobDocumentSchemaVersion)) {
    return refuse(K::invalid_input, "unsupported approved-plan schema version");
  }
  if (!member_is_text(document, "planId", id)) {
    return refuse(K::invalid_input, "planId mismatch between identity and document");
  }
  if (!member_is_text(document, "status", "draft")) {
    return refuse(K::invalid_input, "a new plan must be published as draft");
  }
  TELVO_TRY(const std::optional<json::Value> existing, read_approved_plan_document(plans, id));
  if (existing) return refuse(K::already_exists, "plan already exists; a revised plan is a new plan id");
  return write_plan_document(plans.directory, id, document);
}

Result<bool, DocumentStoreError> approve_plan_document(const JobDocumentStore& plans, std::string_view id) {
  TELVO_TRY(const std::filesystem::path path, json_document_path(plans.directory, id, kPlanTexts));
  // Unlike a plain read, a missing plan is an error here.
  auto bytes = core::read_file(path, kMaxPlanBytes);
  if (!bytes) return unexpected(DocumentStoreError::from_io(bytes.error()));
  auto parsed = json::parse_json_value_from_slice(*bytes);
  if (!parsed) return refuse(K::invalid_data, parsed.error().to_string());
  json::Value document = std::move(*parsed);

  json::Value* status = document.is_object() ? document.as_object().find("status") : nullptr;
  if (status == nullptr) return refuse(K::invalid_data, "unknown plan status (none)");
  if (status->is_string()) {
    const std::string& text = status->as_string();
    if (text == "approved") return true;
    if (text == "superseded") return refuse(K::invalid_input, "plan is superseded and cannot be approved");
    if (text == "draft") {
      *status = json::Value("approved");
      TELVO_TRY_VOID(write_plan_document(plans.directory, id, document));
      return false;
    }
  }
  return refuse(K::invalid_data, "unknown plan status " + json::to_compact_string(*status));
}

Result<void, DocumentStoreError> write_plan_document(const std::filesystem::path& plans_directory, std::string_view id,
                                                     const json::Value& document) {
  return replace_json_document(plans_directory, id, document, kPlanTexts);
}

Result<std::optional<json::Value>, DocumentStoreError> read_build_record_document(const JobDocumentStore& records,
                                                                                  std::string_view id) {
  return read_json_document(records, id, kBuildRecordTexts);
}

Result<std::vector<json::Value>, DocumentStoreError> list_build_record_documents(const JobDocumentStore& records) {
  return list_json_documents(records, kBuildRecordTexts);
}

Result<std::filesystem::path, DocumentStoreError> store_build_record_document(const JobDocumentStore& records,
                                                                              std::string_view id,
                                                                              const json::Value& document) {
  if (!member_is_text(document, "schemaVersion", kJobDocumentSchemaVersion)) {
    return refuse(K::invalid_input, "unsupported build record schema version");
  }
  if (!member_is_text(document, "buildId", id)) {
    return refuse(K::invalid_input, "buildId mismatch between identity and document");
  }
  TELVO_TRY(const std::optional<json::Value> existing, read_build_record_document(records, id));
  if (existing) return refuse(K::already_exists, "build record already exists; history is immutable");
  return create_json_document_once(records, id, document, kBuildRecordTexts);
}

Result<std::filesystem::path, DocumentStoreError> build_record_document_path(const std::filesystem::path& records_directory,
                                                                             std::string_view id) {
  return json_document_path(records_directory, id, kBuildRecordTexts);
}

}  // namespace telvo::orchestrator
