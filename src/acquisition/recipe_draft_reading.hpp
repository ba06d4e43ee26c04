// The read side of the recipe selection drafts as the library's checks use it: "recipeDraft.list"
// and "recipeDraft.get" over the draft folder, where each draft is the file "<draftId>.json"
// holding a stored document {recipe, revision, updatedAt} whose `recipe` is the draft.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

// "recipeDraft.list" {"schemaVersion": "0.1"} -> {"entries": [{"draftId"}...]} (by id);
// "recipeDraft.get" {"schemaVersion": "0.1", "draftId"} -> {"revision", "document"}.
// Codes: "invalid_params", "draft_not_found", "store_failed". A missing folder holds no drafts.
Result<json::Value, std::string> run_recipe_draft_request(const std::filesystem::path& drafts_dir,
                                                          std::string_view method,
                                                          json::Value params);

}  // namespace telvo::acquisition
