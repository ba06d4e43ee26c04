// The approved-plan store ("plans") and the job build-record store ("records") of the job
// document stores. Plans are published as drafts by the recipe routes, approved by
// "plan.approve" and replaced in place (rename); job build records are written once by job
// execution (hard link) and never changed. Documents are generic JSON values, stored and
// answered unchanged apart from a plan's "status".
//
// Same contract as the stores' common part (orchestrator/documents/document_store.hpp): no
// lock, any thread. Publishing checks for an existing plan and then writes, in two steps: two
// publishers of one id that race may both pass the check (the second then fails at the
// temporary file only while the first is still writing).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/documents/document_store.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kJobDocumentSchemaVersion = "0.3";

// ---- Approved plans ----

// None when the plan's file does not exist. "invalid plan id" for a bad id.
Result<std::optional<json::Value>, DocumentStoreError> read_approved_plan_document(const JobDocumentStore& plans,
                                                                                   std::string_view id);
Result<std::vector<json::Value>, DocumentStoreError> list_plan_documents(const JobDocumentStore& plans);

// A new draft, checks in this order (invalid input unless said): "schemaVersion" is "0.3"
// ("unsupported approved-plan schema version"), "planId" is the id ("planId mismatch between
// identity and document"), "status" is "draft" ("a new plan must be published as draft"), no
// plan of the id exists (already exists, "plan already exists; a revised plan is a new plan
// id"); then the replace-write.
Result<void, DocumentStoreError> publish_plan_document(const JobDocumentStore& plans, std::string_view id,
                                                       const json::Value& document);

// Draft: "status" becomes "approved" in place (no member added or moved) and the plan is
// rewritten; gives false. Approved: nothing is written; gives true. Superseded: invalid input
// "plan is superseded and cannot be approved". Any other status, or none: invalid data "unknown
// plan status " and what was found. A missing file is not found.
Result<bool, DocumentStoreError> approve_plan_document(const JobDocumentStore& plans, std::string_view id);

// The replace-write of a plan: ".<id>.tmp" created new (already exists when it is there),
// written, flushed, renamed over "<id>.json", the folder flushed.
Result<void, DocumentStoreError> write_plan_document(const std::filesystem::path& plans_directory, std::string_view id,
                                                     const json::Value& document);

// ---- Job build records ----

Result<std::optional<json::Value>, DocumentStoreError> read_build_record_document(const JobDocumentStore& records,
                                                                                  std::string_view id);
Result<std::vector<json::Value>, DocumentStoreError> list_build_record_documents(const JobDocumentStore& records);

// Checks in this order (invalid input): "schemaVersion" is "0.3" ("unsupported build record
// schema version"), "buildId" is the id ("buildId mismatch between identity and document"); no
// record of the id exists (already exists, "build record already exists; history is
// immutable"); then the create-once write. Returns the stored file's path.
Result<std::filesystem::path, DocumentStoreError> store_build_record_document(const JobDocumentStore& records,
                                                                              std::string_view id,
                                                                              const json::Value& document);

// "<id>.json" in the folder, or invalid input "invalid build record id"; the file every read and
// write of a build record goes to.
Result<std::filesystem::path, DocumentStoreError> build_record_document_path(const std::filesystem::path& records_directory,
                                                                             std::string_view id);

}  // namespace telvo::orchestrator
