#include "orchestrator/kelm_recipe/recipe_origins.hpp"

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/json_codec.hpp"
#include "core/fs.hpp"
#include "core/json_value_eq.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_conversions.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "orchestrator/kelm_recipe/recipe_ids.hpp"
#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"

namespace telvo::orchestrator {

namespace {

// Far above any real choices file.
constexpr std::uint64_t kMaxChoicesBytes = 16ull * 1024 * 1024;

std::filesystem::path choices_path(const SavedRecipeStore& store) { return store.root / "recipe-source-choices.json"; }

core::AppErrorV1 reinspect(std::string_view message) {
  return build_kelm_production_error(kelm_codes::recipe_reinspect_for_share, std::string(message));
}

bool is_current(const RecipeOrigin& origin, const std::string& digest) {
  return origin.recipe_digest == digest || origin.pending_rename_digest == digest;
}

bool is_plain_file(const std::filesystem::path& path) {
  auto status = core::link_status(path);
  return status && status->type == core::EntryType::File;
}

Result<ProductionRecipe, core::AppErrorV1> read_recipe_value(const StoredRecipeDocument& document) {
  auto recipe = json::from_value<ProductionRecipe>(document.recipe);
  if (!recipe) return unexpected(build_recipe_store_failed(recipe.error()));
  return std::move(recipe).value();
}

// The parsed origin of a regular origin file; "recipe_store_failed" when it cannot be read.
Result<RecipeOrigin, core::AppErrorV1> read_origin_strictly(const SavedRecipeStore& store, std::string_view recipe_id) {
  auto bytes = core::read_file(recipe_origin_path(store, recipe_id), 64ull << 20, core::LinkPolicy::Refuse);
  if (!bytes) return unexpected(build_recipe_store_failed(bytes.error()));
  auto origin = json::from_slice<RecipeOrigin>(std::string_view(*bytes));
  if (!origin) return unexpected(build_recipe_store_failed(origin.error()));
  return std::move(origin).value();
}

std::string_view statement_product(const RecipeSourceStatement& statement) {
  if (const auto* bare = std::get_if<std::string>(&statement.value)) return *bare;
  return std::get<BoothRecipeSource>(statement.value).booth_product_id;
}

}  // namespace

std::map<std::string, std::vector<std::string>> match_line_sources(const ProductionRun& run,
                                                                   const ProductionRecipe& recipe) {
  std::map<std::string, std::vector<std::string>> inputs;
  for (const RecipeMaterial& material : recipe.materials) {
    inputs[material.id] = collect_source_ids_with_digest(run.sources, material.sha256);
  }
  return inputs;
}

Result<void, core::AppErrorV1> record_line_recipe_origin(const SavedRecipeStore& store, const ProductionRun& run,
                                                         const ProductionRecipe& recipe) {
  RecipeOrigin origin;
  const json::Value* facts = run.result.get("facts");
  const json::Value* used = facts ? facts->get("usedSourceIds") : nullptr;
  origin.references_observed = used && used->is_array();
  origin.inputs = match_line_sources(run, recipe);
  auto digest = compute_recipe_digest(recipe);
  if (!digest) return unexpected(std::move(digest).error());
  origin.recipe_digest = std::move(*digest);
  return write_recipe_origin(store, recipe.recipe_id, origin);
}

Result<ProductionRecipe, core::AppErrorV1> load_recipe_and_origin(const SavedRecipeStore& store,
                                                                  std::string_view recipe_id) {
  auto document = load_saved_recipe(store, recipe_id);
  if (!document) return unexpected(std::move(document).error());
  auto recipe = read_recipe_value(*document);
  if (!recipe) return unexpected(std::move(recipe).error());
  if (is_plain_file(recipe_origin_path(store, recipe_id))) {
    auto origin = read_origin_strictly(store, recipe_id);
    if (!origin) return unexpected(std::move(origin).error());
    auto digest = compute_recipe_digest(*recipe);
    if (!digest) return unexpected(std::move(digest).error());
    if (is_current(*origin, *digest)) {
      for (RecipeMaterial& material : recipe->materials) {
        if (material.booth_product_id) continue;
        const auto received = origin->received_sources.find(material.id);
        if (received != origin->received_sources.end()) material.booth_product_id = received->second;
      }
    }
  }
  if (recipe->format_version == "0.4") {
    for (RecipeMaterial& material : recipe->materials) material.booth_product_id.reset();
  }
  return recipe;
}

Result<RecipeOrigin, core::AppErrorV1> require_recipe_origin(const SavedRecipeStore& store,
                                                             const ProductionRecipe& recipe) {
  if (!is_plain_file(recipe_origin_path(store, recipe.recipe_id))) {
    return unexpected(reinspect(
        "Reinspect the source project and save this Recipe again to establish its referenced materials."));
  }
  auto origin = read_origin_strictly(store, recipe.recipe_id);
  if (!origin) return unexpected(std::move(origin).error());
  auto digest = compute_recipe_digest(recipe);
  if (!digest) return unexpected(std::move(digest).error());
  const bool references = origin->references_observed || !origin->received_sources.empty();
  if (!is_current(*origin, *digest) || !references) {
    return unexpected(reinspect("Reinspect the source project and save this Recipe again before sharing."));
  }
  origin->recipe_digest = std::move(*digest);
  return std::move(origin).value();
}

Result<std::map<std::string, std::string>, core::AppErrorV1> read_recipe_source_choices(
    const SavedRecipeStore& store) {
  const std::filesystem::path path = choices_path(store);
  if (!core::link_status(path)) return std::map<std::string, std::string>();
  auto bytes = core::read_file(path, kMaxChoicesBytes, core::LinkPolicy::Refuse);
  if (!bytes) return unexpected(build_recipe_store_failed(bytes.error()));
  auto choices = json::from_slice<std::map<std::string, std::string>>(std::string_view(*bytes));
  if (!choices) return unexpected(build_recipe_store_failed(choices.error()));
  for (const auto& [hash, product] : *choices) {
    if (hash.size() != 64 || !core::is_lower_hex(hash) || !is_valid_booth_product_id(product)) {
      return unexpected(build_kelm_production_error(kelm_codes::recipe_source_choices_invalid, "Saved source choices need repair."));
    }
  }
  return std::move(choices).value();
}

Result<void, core::AppErrorV1> write_recipe_source_choices(const SavedRecipeStore& store,
                                                           const std::map<std::string, std::string>& choices) {
  const std::filesystem::path pending = store.root / "recipe-source-choices.pending";
  if (auto made = core::ensure_directories_flushed(store.root); !made) return unexpected(build_recipe_store_failed(made.error()));
  if (auto written = core::write_file_flushed(pending, encode_recipe_document_pretty(choices));
      !written) {
    return unexpected(build_recipe_store_failed(written.error()));
  }
  if (auto replaced = core::replace_file(pending, choices_path(store)); !replaced) {
    (void)core::remove_file_if_exists(pending);
    return unexpected(build_recipe_store_failed(replaced.error()));
  }
  return {};
}

Result<StoredRecipeDocument, core::AppErrorV1> import_shared_recipe(const SavedRecipeStore& store,
                                                                    std::string_view text) {
  auto shared = decode_recipe_share_text(text);
  if (!shared) return unexpected(std::move(shared).error());
  auto share_digest = compute_shared_recipe_digest(*shared);
  if (!share_digest) return unexpected(std::move(share_digest).error());
  ProductionRecipe recipe = shared->recipe;
  recipe.recipe_id = "shared-" + std::string(bare_recipe_digest(*share_digest));
  if (auto checked = check_recipe_header(recipe); !checked) return unexpected(std::move(checked).error());
  auto value = json::to_value(recipe);
  if (!value) return unexpected(build_recipe_store_failed(value.error()));

  const RecipeDocumentStore documents = saved_recipe_documents(store);
  auto existing = read_stored_recipe_document(documents, recipe.recipe_id);
  if (!existing) return unexpected(build_recipe_store_failed(std::move(existing).error()));
  if (*existing) {
    if (!json::json_value_eq((*existing)->recipe, *value)) {
      return unexpected(build_kelm_production_error(
          kelm_codes::recipe_import_conflict, "An existing imported Recipe has changed. Keep it and import a revised declaration."));
    }
    if (auto origin = require_recipe_origin(store, recipe); !origin) return unexpected(std::move(origin).error());
    return std::move(**existing);
  }

  RecipeOrigin origin;
  auto digest = compute_recipe_digest(recipe);
  if (!digest) return unexpected(std::move(digest).error());
  origin.recipe_digest = std::move(*digest);
  for (const auto& [material_id, statement] : shared->sources) {
    origin.received_sources[material_id] = std::string(statement_product(statement));
  }
  origin.received_statements = shared->sources;
  if (auto written = write_recipe_origin(store, recipe.recipe_id, origin); !written) {
    return unexpected(std::move(written).error());
  }
  auto saved = save_stored_recipe_document(documents, recipe.recipe_id, *value, 0);
  if (!saved) return unexpected(build_recipe_store_failed(std::move(saved).error()));
  return std::move(saved).value();
}

}  // namespace telvo::orchestrator
