#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"

#include <algorithm>
#include <set>

#include "core/file.hpp"
#include "core/io_error.hpp"
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "orchestrator/kelm_recipe/recipe_ids.hpp"
#include "orchestrator/kelm_recipe/recipe_still.hpp"
#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"

namespace telvo::orchestrator {

namespace {

// Far above any origin; keeps a damaged file from exhausting memory.
constexpr std::uint64_t kMaxOriginBytes = 64ull * 1024 * 1024;

core::AppErrorV1 kelm_error(KelmCode code, std::string_view message) {
  return build_kelm_production_error(code, std::string(message));
}

core::AppErrorV1 revision_conflict(std::uint64_t current) {
  return map_recipe_store_error(RecipeStoreError{RecipeStoreError::RevisionConflict{current}});
}

// The stem of "<id>.json" when the name has exactly that extension.
std::optional<std::string_view> json_stem(std::string_view name) {
  if (!name.ends_with(".json") || name.size() == 5) return std::nullopt;
  return name.substr(0, name.size() - 5);
}

std::string pending_name(std::string_view recipe_id) { return std::string(recipe_id) + ".pending"; }

Result<ProductionRecipe, core::AppErrorV1> read_valid_recipe(const StoredRecipeDocument& document,
                                                             std::string_view recipe_id) {
  auto recipe = json::from_value<ProductionRecipe>(document.recipe);
  if (!recipe) return unexpected(build_kelm_store_failed_from_json_error(std::move(recipe).error()));
  if (auto checked = check_recipe_header(*recipe); !checked) return unexpected(std::move(checked).error());
  if (recipe->recipe_id != recipe_id) return unexpected(kelm_error(kelm_codes::recipe_invalid, "Recipe identity changed."));
  return std::move(recipe).value();
}

RecipeSummaryDetails summary_details(const ProductionRecipe& recipe) {
  RecipeSummaryDetails details;
  for (const RecipeMaterial& material : recipe.materials) {
    if (material.id == recipe.avatar.material_id) {
      details.avatar_name = material.package_name;
      break;
    }
  }
  details.outfit_count = recipe.outfits.size();
  details.material_count = recipe.materials.size();
  details.package_count = recipe.packages.size();
  std::set<std::string> ids;
  for (const RecipeMaterial& material : recipe.materials) {
    if (material.booth_product_id) ids.insert(*material.booth_product_id);
  }
  details.booth_product_ids.assign(ids.begin(), ids.end());
  return details;
}

Result<void, core::IoError> write_through_pending(const std::filesystem::path& folder, std::string_view recipe_id,
                                                     std::string_view extension, std::string_view contents) {
  TELVO_TRY_VOID(core::check_store_folder(folder));
  if (auto made = core::ensure_directories_flushed(folder); !made) return unexpected(std::move(made).error());
  const std::filesystem::path pending = folder / core::path_from_utf8(pending_name(recipe_id));
  if (auto written = core::write_file_flushed(pending, contents); !written) {
    return unexpected(std::move(written).error());
  }
  if (auto replaced = core::replace_file(pending, folder / core::path_from_utf8(std::string(recipe_id) + std::string(extension)));
      !replaced) {
    (void)core::remove_file_if_exists(pending);
    return unexpected(std::move(replaced).error());
  }
  return {};
}

}  // namespace

std::filesystem::path recipes_directory_name(const std::filesystem::path& store_root) {
  return store_root / "recipes-v04";
}

RecipeDocumentStore saved_recipe_documents(const SavedRecipeStore& store) {
  return RecipeDocumentStore{recipes_directory_name(store.root), store.clock};
}

std::filesystem::path recipe_still_path(const SavedRecipeStore& store, std::string_view recipe_id) {
  return store.root / "recipe-stills" / core::path_from_utf8(std::string(recipe_id) + ".png");
}

std::filesystem::path recipe_origin_path(const SavedRecipeStore& store, std::string_view recipe_id) {
  return store.root / "recipe-origins" / core::path_from_utf8(std::string(recipe_id) + ".json");
}

Result<std::vector<RecipeSummary>, core::AppErrorV1> list_saved_recipes(const SavedRecipeStore& store) {
  const RecipeDocumentStore documents = saved_recipe_documents(store);
  auto entries = core::list_directory(documents.directory);
  if (!entries) {
    if (entries.error().is_not_found()) return std::vector<RecipeSummary>();
    return unexpected(build_kelm_store_failed_from_io_error(std::move(entries).error()));
  }
  std::vector<RecipeSummary> summaries;
  for (const core::DirectoryEntry& entry : *entries) {
    const std::optional<std::string_view> stem = json_stem(entry.name);
    if (!stem || !is_saved_recipe_id(*stem)) continue;
    auto read = read_stored_recipe_document(documents, *stem);
    if (!read || !*read) continue;
    const StoredRecipeDocument& document = **read;
    if (document.revision < 1 || document.revision > kMaxRecipeRevision ||
        core::trim_unicode_white_space(document.updated_at).empty()) {
      continue;
    }
    RecipeSummary summary;
    summary.recipe_id = std::string(*stem);
    summary.revision = document.revision;
    const json::Value* title = document.recipe.get("title");
    summary.title = title && title->is_string() && !core::is_blank_text(title->as_string()) ? title->as_string()
                                                                                              : summary.recipe_id;
    summary.updated_at = document.updated_at;
    if (auto recipe = read_valid_recipe(document, *stem)) summary.details = summary_details(*recipe);
    summaries.push_back(std::move(summary));
  }
  std::stable_sort(summaries.begin(), summaries.end(), [](const RecipeSummary& a, const RecipeSummary& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.recipe_id < b.recipe_id;
  });
  return summaries;
}

Result<StoredRecipeDocument, core::AppErrorV1> load_saved_recipe(const SavedRecipeStore& store,
                                                                 std::string_view recipe_id) {
  auto read = read_stored_recipe_document(saved_recipe_documents(store), recipe_id);
  if (!read) {
    // A malformed id is the caller's parameter fault (params_invalid), not a store failure.
    if (std::holds_alternative<RecipeStoreError::InvalidRecipeId>(read.error().kind)) {
      return unexpected(map_recipe_store_error(std::move(read).error()));
    }
    return unexpected(build_kelm_store_failed_from_recipe_store_error(std::move(read).error()));
  }
  if (!*read) return unexpected(kelm_error(kelm_codes::recipe_missing, "The saved Recipe is no longer available."));
  if (auto recipe = read_valid_recipe(**read, recipe_id); !recipe) return unexpected(std::move(recipe).error());
  return std::move(**read);
}

Result<std::optional<std::string>, core::AppErrorV1> read_recipe_image(const SavedRecipeStore& store,
                                                                       std::string_view recipe_id) {
  if (auto loaded = load_saved_recipe(store, recipe_id); !loaded) return unexpected(std::move(loaded).error());
  return read_bounded_recipe_png(recipe_still_path(store, recipe_id));
}

Result<StoredRecipeDocument, core::AppErrorV1> read_recipe_at_revision(const SavedRecipeStore& store,
                                                                       std::string_view recipe_id,
                                                                       std::uint64_t expected_revision) {
  if (!is_saved_recipe_id(recipe_id) || expected_revision < 1 || expected_revision > kMaxRecipeRevision) {
    return unexpected(kelm_error(kelm_codes::params_invalid, "Expected a Recipe identity and a positive safe revision."));
  }
  auto read = read_stored_recipe_document(saved_recipe_documents(store), recipe_id);
  if (!read) return unexpected(map_recipe_store_error(std::move(read).error()));
  if (!*read) return unexpected(revision_conflict(0));
  if ((*read)->revision != expected_revision) return unexpected(revision_conflict((*read)->revision));
  return std::move(**read);
}

Result<StoredRecipeDocument, core::AppErrorV1> rename_saved_recipe(const SavedRecipeStore& store,
                                                                   std::string_view recipe_id,
                                                                   std::uint64_t expected_revision,
                                                                   const std::string& title) {
  auto document = read_recipe_at_revision(store, recipe_id, expected_revision);
  if (!document) return unexpected(std::move(document).error());
  if (expected_revision == kMaxRecipeRevision) {
    return unexpected(kelm_error(kelm_codes::params_invalid, "This Recipe cannot increment its revision safely."));
  }
  auto recipe = read_valid_recipe(*document, recipe_id);
  if (!recipe) return unexpected(std::move(recipe).error());
  ProductionRecipe renamed = *recipe;
  renamed.title = title;
  if (auto checked = check_recipe_header(renamed); !checked) return unexpected(std::move(checked).error());
  json::Value value = document->recipe;
  value.as_object().set("title", json::Value(title));
  if (auto prepared = prepare_origin_rename(store, *recipe, renamed); !prepared) {
    return unexpected(std::move(prepared).error());
  }
  auto saved = save_stored_recipe_document(saved_recipe_documents(store), recipe_id, value, expected_revision);
  if (!saved) return unexpected(map_recipe_store_error(std::move(saved).error()));
  commit_origin_rename(store, renamed);
  return std::move(saved).value();
}

Result<void, core::AppErrorV1> delete_saved_recipe(const SavedRecipeStore& store, const LineLoader& load_line,
                                                   std::string_view recipe_id, std::uint64_t expected_revision) {
  if (auto document = read_recipe_at_revision(store, recipe_id, expected_revision); !document) {
    return unexpected(std::move(document).error());
  }
  auto entries = core::list_directory(store.root / "runs");
  if (!entries && !entries.error().is_not_found()) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(entries).error()));
  }
  if (entries) {
    for (const core::DirectoryEntry& entry : *entries) {
      const std::optional<std::string_view> stem = json_stem(entry.name);
      if (!stem) continue;
      auto line = load_line(*stem);
      if (!line) {
        return unexpected(
            kelm_error(kelm_codes::recipe_references_unreadable, "A line record cannot be checked for Recipe references."));
      }
      if (line->recipe_id && *line->recipe_id == recipe_id) {
        return unexpected(kelm_error(
            kelm_codes::recipe_in_use, "A retained line still uses this Recipe. Keep the Recipe while that line exists."));
      }
    }
  }
  TELVO_TRY_VOID(kelm_store_folder(store.root, "recipe-stills"));
  if (auto removed = core::remove_file_if_exists(recipe_still_path(store, recipe_id)); !removed) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(removed).error()));
  }
  auto deleted = delete_stored_recipe_document(saved_recipe_documents(store), recipe_id, expected_revision);
  if (!deleted) return unexpected(map_recipe_store_error(std::move(deleted).error()));
  return {};
}

void write_recipe_stills(const SavedRecipeStore& store, const ProductionRun& run, std::string_view recipe_id) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* previews = facts ? facts->get("previews") : nullptr;
  if (!previews || !previews->is_array()) return;
  const json::Value* front = nullptr;
  for (const json::Value& preview : previews->as_array()) {
    const json::Value* view = preview.get("view");
    if (view && view->is_string() && view->as_string() == "front") {
      front = &preview;
      break;
    }
  }
  if (!front) return;
  const json::Value* path = front->get("path");
  if (!path || !path->is_string() || !is_valid_preview_path(path->as_string())) return;
  auto bytes = read_bounded_recipe_png(make_still_image_path(store.root, run.run_id, path->as_string()));
  if (!bytes || !*bytes) return;
  (void)write_through_pending(store.root / "recipe-stills", recipe_id, ".png", **bytes);
}

Result<void, core::AppErrorV1> write_recipe_origin(const SavedRecipeStore& store, std::string_view recipe_id,
                                                   const RecipeOrigin& origin) {
  auto value = json::to_value(origin);
  if (!value) return unexpected(build_recipe_store_failed(value.error()));
  auto written =
      write_through_pending(store.root / "recipe-origins", recipe_id, ".json", json::to_pretty_string(*value));
  if (!written) return unexpected(build_recipe_store_failed(written.error()));
  return {};
}

Result<StoredOriginFile, core::AppErrorV1> read_recipe_origin_file(const SavedRecipeStore& store,
                                                                   std::string_view recipe_id) {
  auto bytes = core::read_file(recipe_origin_path(store, recipe_id), kMaxOriginBytes, core::LinkPolicy::Refuse);
  if (!bytes) {
    if (bytes.error().is_not_found()) return StoredOriginFile{};
    return unexpected(build_recipe_store_failed(bytes.error()));
  }
  StoredOriginFile file;
  file.exists = true;
  if (auto origin = json::from_slice<RecipeOrigin>(std::string_view(*bytes))) file.parsed = std::move(*origin);
  return file;
}

Result<void, core::AppErrorV1> prepare_origin_rename(const SavedRecipeStore& store, const ProductionRecipe& old_recipe,
                                                     const ProductionRecipe& new_recipe) {
  auto file = read_recipe_origin_file(store, old_recipe.recipe_id);
  if (!file) return unexpected(std::move(file).error());
  if (!file->parsed) return {};
  RecipeOrigin origin = std::move(*file->parsed);
  auto old_digest = compute_recipe_digest(old_recipe);
  if (!old_digest) return unexpected(std::move(old_digest).error());
  if (*old_digest != origin.recipe_digest && origin.pending_rename_digest != *old_digest) return {};
  origin.recipe_digest = *old_digest;
  auto new_digest = compute_recipe_digest(new_recipe);
  if (!new_digest) return unexpected(std::move(new_digest).error());
  origin.pending_rename_digest = std::move(*new_digest);
  return write_recipe_origin(store, old_recipe.recipe_id, origin);
}

void commit_origin_rename(const SavedRecipeStore& store, const ProductionRecipe& new_recipe) {
  auto file = read_recipe_origin_file(store, new_recipe.recipe_id);
  if (!file || !file->parsed) return;
  auto digest = compute_recipe_digest(new_recipe);
  if (!digest) return;
  RecipeOrigin origin = std::move(*file->parsed);
  if (!origin.pending_rename_digest || *origin.pending_rename_digest != *digest) return;
  origin.recipe_digest = *digest;
  origin.pending_rename_digest.reset();
  (void)write_recipe_origin(store, new_recipe.recipe_id, origin);
}

}  // namespace telvo::orchestrator
