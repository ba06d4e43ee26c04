// The parameters of the five library removal commands and the stored removal plan.
//
// The requests are read from a command's parameters (object or array form); the plan that an
// accepted `library.removeFiles` keeps (its accepted RemoveRequest and the PlannedFiles it will
// delete) is written as compact JSON text, stored as the request fingerprint of the command's
// idempotency record, and read back from that text. Every removal record refuses unknown keys,
// at every level of the plan. The readers check form only; the commands check the values.
//
// Reading names: "Target", "PreviewRequest", "RemoveRequest", "Pending", "Status", "Resolve",
// "PlannedFile", "Plan". Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::acquisition {

// What a removal is about: kind "entry" (a library entry id) or "product" ("booth:<digits>").
struct RemovalTarget {
  std::string kind;
  std::string id;
  friend bool operator==(const RemovalTarget&, const RemovalTarget&) = default;
};
TELVO_JSON_DECLARE_RECORD(RemovalTarget);

// `library.removalPreview`.
struct RemovalPreviewRequest {
  std::string schema_version;
  RemovalTarget target;
  std::optional<std::vector<std::string>> copy_ids;  // null or absent: none
  friend bool operator==(const RemovalPreviewRequest&, const RemovalPreviewRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(RemovalPreviewRequest);

// `library.removeFiles`; also the request of a stored plan.
struct RemoveRequest {
  std::string schema_version;
  std::string removal_id;
  RemovalTarget target;
  std::vector<std::string> copy_ids;
  std::string preview_hash;  // the hash `library.removalPreview` answered
  friend bool operator==(const RemoveRequest&, const RemoveRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(RemoveRequest);

// `library.pendingRemovals`.
struct PendingRemovalsRequest {
  std::string schema_version;
  RemovalTarget target;
  friend bool operator==(const PendingRemovalsRequest&, const PendingRemovalsRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(PendingRemovalsRequest);

// `library.removalStatus`.
struct RemovalStatusRequest {
  std::string schema_version;
  std::string removal_id;
  friend bool operator==(const RemovalStatusRequest&, const RemovalStatusRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(RemovalStatusRequest);

// `library.resolveRemoval`.
struct ResolveRemovalRequest {
  std::string schema_version;
  std::string removal_id;
  std::uint64_t observed_revision = 0;
  friend bool operator==(const ResolveRemovalRequest&, const ResolveRemovalRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(ResolveRemovalRequest);

// One file a removal will delete. `affectedCopyIds` may be left out (empty list).
struct PlannedFile {
  std::string copy_id;
  std::string entry_id;
  std::string file_name;
  std::string role;  // "original" or "generated_vpm"
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  std::string presence;  // "present", "missing", "unreadable" or "changed"
  bool superseded = false;
  std::string stored_path;
  std::vector<std::string> product_ids;
  std::vector<std::string> affected_copy_ids;
  friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};
TELVO_JSON_DECLARE_RECORD(PlannedFile);

struct RemovalPlan {
  RemoveRequest request;
  std::vector<PlannedFile> files;
  friend bool operator==(const RemovalPlan&, const RemovalPlan&) = default;
};
TELVO_JSON_DECLARE_RECORD(RemovalPlan);

// Writers: every key always present, in table order; they cannot fail.
json::Value serialize_removal_target(const RemovalTarget& target);
json::Value serialize_planned_file(const PlannedFile& file);
json::Value planned_files_to_json_array(std::span<const PlannedFile> files);
// The stored plan: one compact JSON text, no whitespace between tokens.
std::string write_removal_plan_json(const RemovalPlan& plan);

// A target, object or array form; the requests read their `target` with it.
Result<RemovalTarget, json::ReadError> deserialize_removal_target(json::Value value);
Result<RemovalPreviewRequest, json::ReadError> deserialize_removal_preview_request(json::Value value);
Result<RemoveRequest, json::ReadError> deserialize_remove_request(json::Value value);
Result<PendingRemovalsRequest, json::ReadError> deserialize_pending_removals_request(json::Value value);
Result<RemovalStatusRequest, json::ReadError> deserialize_removal_status_request(json::Value value);
Result<ResolveRemovalRequest, json::ReadError> deserialize_resolve_removal_request(json::Value value);
// The stored plan text; errors carry " at line L column C".
Result<RemovalPlan, json::ReadError> decode_removal_plan_json(std::string_view text);

}  // namespace telvo::acquisition
