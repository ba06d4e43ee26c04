// Drafts beyond the draft store's own requests:
//   - the legacy census: the job recipes store's documents whose `recipe` reads as a selection
//     draft (with whether the draft store holds that id already); a file that does not decode is
//     reported as "unparseable_document"; no recipes store gives "unavailable";
//   - the legacy migration: copies each such draft that the draft store lacks, keeping its id,
//     and deletes nothing;
//   - the materials for a line: a draft's selections, each with the stored copies the library
//     database knows for it.
// The job recipes store is read as its folder of stored recipe document files ("*.json").
// Any thread; the draft store serialises its own operations.
#pragma once

#include <filesystem>
#include <optional>

#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

// Params {"schemaVersion": "0.1"}. Reply {"schemaVersion", "drafts": [{fileName, draftId, title,
// inDraftStore}], "problems": [{fileName, reason}]}, files in name order.
Result<json::Value, DraftFailure> handle_recipe_draft_legacy_census(
    RecipeDraftStore& drafts, const std::optional<std::filesystem::path>& recipes_folder,
    const json::Value& params);

// Params {"schemaVersion": "0.1"}. Reply {"schemaVersion", "migrated": [ids], "alreadyPresent":
// [ids], "problems": [{fileName, reason}]}; a draft the store cannot write is a problem with the
// reason "store_failed".
Result<json::Value, DraftFailure> handle_recipe_draft_migrate_legacy(
    RecipeDraftStore& drafts, const std::optional<std::filesystem::path>& recipes_folder,
    const json::Value& params);

// Params {"schemaVersion": "0.1", "draftId"}. Reply {"draftId", "revision", "materials":
// [{index, selection, copies: [{copyId, warehouseItemId, artifactSha256, relativePath, role}]}]}.
// A selection's copies: those of its warehouse item (for a "local" one only the copies of its
// identity), or for a "cloud" one the copies of every item mapped to its product.
// Failures: "invalid_params", "draft_not_found", "store_failed".
Result<json::Value, DraftFailure> handle_recipe_draft_materials_for_line(
    bdl_store::BdlStore& library, RecipeDraftStore& drafts, const json::Value& params);

}  // namespace telvo::acquisition
