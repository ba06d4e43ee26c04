#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"

#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {
constexpr std::string_view kRecipeStoreFailed = "recipe_store_failed";
}  // namespace

core::AppErrorV1 build_recipe_store_failed(RecipeStoreError error) {
  return build_kelm_production_error(kRecipeStoreFailed, display_recipe_store_error(error));
}

core::AppErrorV1 build_recipe_store_failed(const json::ReadError& error) {
  return build_kelm_production_error(kRecipeStoreFailed, error.to_string());
}

core::AppErrorV1 build_recipe_store_failed(const json::WriteError& error) {
  return build_kelm_production_error(kRecipeStoreFailed, error.message);
}

core::AppErrorV1 build_recipe_store_failed(const core::IoError& error) {
  return build_kelm_production_error(kRecipeStoreFailed, error.to_string());
}

// An I/O failure carries the store's own text, without the "recipe store io: " of the display
// text (which belongs to recipe_store_failed).
core::AppErrorV1 build_kelm_store_failed_from_recipe_store_error(RecipeStoreError error) {
  if (auto* failure = std::get_if<RecipeStoreError::StorageFailure>(&error.kind)) {
    return build_kelm_production_error(kelm_codes::store_failed, std::move(failure->text));
  }
  return build_kelm_production_error(kelm_codes::store_failed, display_recipe_store_error(error));
}

core::AppErrorV1 map_recipe_store_error(RecipeStoreError error) {
  if (const auto* conflict = std::get_if<RecipeStoreError::RevisionConflict>(&error.kind)) {
    core::AppErrorV1 built = build_kelm_production_error(
        kelm_codes::recipe_revision_conflict, "The saved Recipe changed. Read its current revision before trying again.");
    built.category = core::ErrorCategory::conflict;
    return core::app_error_with_param(std::move(built), "currentRevision", conflict->stored_revision);
  }
  if (std::holds_alternative<RecipeStoreError::InvalidRecipeId>(error.kind)) {
    return build_kelm_production_error(kelm_codes::params_invalid, "Invalid Recipe identity.");
  }
  return build_kelm_store_failed_from_recipe_store_error(std::move(error));
}

}  // namespace telvo::orchestrator
