// Planning a removal of stored files: which copies of a target are affected, what each file is,
// whether it is still there, which copies and products share it, which drafts and recipes refer
// to it, and the previewHash that fixes all of it. Also the lookup of accepted removals, kept as
// command records of kind "library.removeFiles" whose fingerprint is the plan text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/records/removal_records.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

inline constexpr std::string_view kRemoveFilesCommandKind = "library.removeFiles";

struct RemovalPreview {
  json::Value preview;              // the answer of "library.removalPreview"
  std::vector<PlannedFile> files;   // by copyId
};

// Codes: "invalid_params", "store_failed", "target_not_found", "too_many_files",
// "copy_not_found", "reference_read_failed".
Result<RemovalPreview, std::string> plan_removal_preview(
    const LibraryMaintenanceContext& context, const RemovalTarget& target,
    const std::optional<std::vector<std::string>>& copy_ids);

// Whether a copy belongs to the plan: the entry's copies, or the product copy set; narrowed to
// `copy_ids` when given.
bool copy_selected_for_removal(const bdl_store::LibraryCopyRow& row, const RemovalTarget& target,
                               const std::unordered_set<std::string>* product_copies,
                               const std::optional<std::vector<std::string>>& copy_ids);

struct RemovalRecord {
  RemovalPlan plan;
  std::string task_id;
};

// None when no removal has that id; "store_failed" when the records cannot be listed or the
// plan does not decode.
Result<std::optional<RemovalRecord>, std::string> find_removal_record(
    orchestrator::SqliteTaskStore& store, std::string_view removal_id);

}  // namespace telvo::acquisition
