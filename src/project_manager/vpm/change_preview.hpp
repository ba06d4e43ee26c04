// Change previews: the sorted summary of a change set, the JSON form of one change item and the
// preview digest (FNV-1a 64 of the compact JSON of items, conflicts and legacy paths), shared by
// the install and removal flows. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "project_manager/vpm/resolver.hpp"
#include "project_manager/vpm/vpm_records.hpp"

namespace telvo::project_manager {

struct PendingSummary {
  std::vector<ChangeItemV1> items;
  std::vector<std::string> conflicts;
  std::vector<std::string> legacy_files;
  std::vector<std::string> legacy_folders;
};

PendingSummary summarize_pending_changes(const vpm::ChangeSet& changes);
json::Value serialize_change_item_v1(const ChangeItemV1& item);
std::string compute_preview_digest(const std::vector<ChangeItemV1>& items, const std::vector<std::string>& conflicts,
                                   const std::vector<std::string>& legacy_files,
                                   const std::vector<std::string>& legacy_folders);
// The preview record of a summary: destructive and digest filled in.
ChangePreviewV1 preview_of(PendingSummary summary);
// {member: [items]}: "applied" for installs, "removed" for removals.
json::Value apply_result(std::string_view member, const std::vector<ChangeItemV1>& items);

}  // namespace telvo::project_manager
