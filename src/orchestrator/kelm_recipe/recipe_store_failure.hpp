// How failures of the recipe stores reach callers. "recipe_store_failed": how the Kelm recipe operations report a failure of the recipe store, of
// reading or writing recipe JSON, or of the file system. The store error's display text
// ("recipe store io: ..."), the JSON library's message or the system's message is the detail.
//
// Pure functions; any thread.
#pragma once

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "orchestrator/recipe_store_error.hpp"

namespace telvo::orchestrator {

core::AppErrorV1 build_recipe_store_failed(RecipeStoreError error);
core::AppErrorV1 build_recipe_store_failed(const json::ReadError& error);
core::AppErrorV1 build_recipe_store_failed(const json::WriteError& error);
core::AppErrorV1 build_recipe_store_failed(const core::IoError& error);

// "store_failed" (kelm_error.hpp) with the store error's text.
core::AppErrorV1 build_kelm_store_failed_from_recipe_store_error(RecipeStoreError error);

// The saved recipe store's mapping: a revision conflict is "recipe_revision_conflict" (category
// conflict, "currentRevision" the stored revision), an invalid id "params_invalid", anything
// else "store_failed" with the error's text.
core::AppErrorV1 map_recipe_store_error(RecipeStoreError error);

}  // namespace telvo::orchestrator
