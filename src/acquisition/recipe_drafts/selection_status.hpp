// "recipeDraft.selectionStatus": for each selection of one draft, how many stored copies serve
// it and how many of them are present on disk.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
struct LibraryCopyRow;
}  // namespace telvo::bdl_store

namespace telvo::acquisition {

class RecipeDraftStore;

// One {index, storedCopies, presentCopies, state} per selection, indexes from `first_index`.
json::Array collect_selection_presence(std::span<const json::Value> selections,
                                       std::span<const bdl_store::LibraryCopyRow> copies,
                                       const std::filesystem::path& warehouse_root,
                                       std::uint64_t first_index);

// {schemaVersion, draftId, revision, items}, or a code of the draft store, or "store_failed".
Result<json::Value, std::string> handle_recipe_draft_selection_status(
    bdl_store::BdlStore& library, const std::filesystem::path& warehouse_root,
    RecipeDraftStore& drafts, const json::Value& params);

}  // namespace telvo::acquisition
