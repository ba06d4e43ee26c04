#include "orchestrator/kelm_recipe/recipe_sharing.hpp"

#include <set>
#include <vector>

#include "core/json_write.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_conversions.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "orchestrator/kelm_recipe/recipe_ids.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"

namespace telvo::orchestrator {

namespace {

using CandidateMap = std::map<std::string, std::vector<std::string>>;

// The adapter's look-up takes one source per material: the first matching one.
Result<CandidateMap, core::AppErrorV1> look_up_candidates(KelmUnityAdapter& adapter, const ProductionRecipe& recipe,
                                                          const std::map<std::string, std::vector<std::string>>& inputs) {
  std::map<std::string, std::string> first_sources;
  for (const auto& [material_id, source_ids] : inputs) {
    if (!source_ids.empty()) first_sources[material_id] = source_ids.front();
  }
  return adapter.identify_imported_material(recipe.materials, first_sources);
}

Result<ProductionRecipe, core::AppErrorV1> load_typed_recipe(const SavedRecipeStore& store, std::string_view recipe_id,
                                                             std::uint64_t* revision) {
  auto document = load_saved_recipe(store, recipe_id);
  if (!document) return unexpected(std::move(document).error());
  if (revision) *revision = document->revision;
  auto recipe = json::from_value<ProductionRecipe>(document->recipe);
  if (!recipe) return unexpected(build_recipe_store_failed(recipe.error()));
  return std::move(recipe).value();
}

}  // namespace

Result<void, core::AppErrorV1> derive_recipe_from_run(const SavedRecipeStore& store, KelmUnityAdapter& adapter,
                                                      const ProductionRun& run, ProductionRecipe& recipe) {
  auto choices = read_recipe_source_choices(store);
  if (!choices) return unexpected(std::move(choices).error());
  auto candidates = look_up_candidates(adapter, recipe, match_line_sources(run, recipe));
  if (!candidates) return unexpected(std::move(candidates).error());
  for (RecipeMaterial& material : recipe.materials) {
    const std::vector<std::string> list = valid_booth_candidates(*candidates, material.id);
    material.booth_product_id.reset();
    if (const auto chosen = choices->find(material.sha256); chosen != choices->end()) {
      material.booth_product_id = chosen->second;
    } else if (list.size() == 1) {
      material.booth_product_id = list.front();
    }
  }
  return check_recipe_header(recipe);
}

Result<RecipeSharePlan, core::AppErrorV1> build_recipe_share_plan(const SavedRecipeStore& store,
                                                                  KelmUnityAdapter& adapter,
                                                                  std::string_view recipe_id) {
  std::uint64_t revision = 0;
  auto recipe = load_typed_recipe(store, recipe_id, &revision);
  if (!recipe) return unexpected(std::move(recipe).error());
  auto origin = require_recipe_origin(store, *recipe);
  if (!origin) return unexpected(std::move(origin).error());
  auto candidates = look_up_candidates(adapter, *recipe, origin->inputs);
  if (!candidates) return unexpected(std::move(candidates).error());
  auto choices = read_recipe_source_choices(store);
  if (!choices) return unexpected(std::move(choices).error());

  RecipeSharePlan plan;
  plan.recipe_id = std::string(recipe_id);
  plan.revision = revision;
  plan.title = recipe->title;
  for (const RecipeMaterial& material : recipe->materials) {
    plan.materials.push_back(share_recipe_material(material, *candidates, *choices, origin->received_sources));
  }
  auto plan_value = json::to_value(plan);
  if (!plan_value) return unexpected(build_recipe_store_failed(plan_value.error()));
  json::Object input;
  input.insert("recipe", json::Value(origin->recipe_digest));
  input.insert("plan", std::move(*plan_value));
  plan.plan_digest = std::string(bare_recipe_digest(digest_json_value(json::Value(std::move(input)))));
  return plan;
}

Result<RecipeShareExport, core::AppErrorV1> export_recipe_share(const SavedRecipeStore& store,
                                                                KelmUnityAdapter& adapter, std::string_view recipe_id,
                                                                std::string_view plan_digest,
                                                                const std::map<std::string, std::string>& sources) {
  auto plan = build_recipe_share_plan(store, adapter, recipe_id);
  if (!plan) return unexpected(std::move(plan).error());
  if (plan->plan_digest != plan_digest) {
    return unexpected(build_kelm_production_error(kelm_codes::recipe_share_stale,
                                                  "The Recipe or its sources changed. Review the source list again."));
  }
  std::set<std::string_view> material_ids;
  for (const RecipeShareMaterial& material : plan->materials) material_ids.insert(material.material_id);
  bool sources_ok = sources.size() <= 64;
  for (const auto& [material_id, product] : sources) {
    sources_ok = sources_ok && is_valid_booth_product_id(product) && material_ids.contains(material_id);
  }
  if (!sources_ok) {
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_sources_invalid, "Source choices must name only this Recipe's materials and valid BOOTH items."));
  }
  std::map<std::string, std::string> selected;
  for (const RecipeShareMaterial& material : plan->materials) {
    auto source = share_material_source(material, sources);
    if (!source) return unexpected(std::move(source).error());
    selected[source->first] = std::move(source->second);
  }

  auto recipe = load_typed_recipe(store, recipe_id, nullptr);
  if (!recipe) return unexpected(std::move(recipe).error());
  auto origin = require_recipe_origin(store, *recipe);
  if (!origin) return unexpected(std::move(origin).error());

  SharedRecipe shared;
  shared.format_version = recipe->format_version;
  const bool bare = recipe->format_version == "0.4";
  for (const auto& [material_id, product] : selected) {
    if (bare) {
      shared.sources[material_id] = RecipeSourceStatement(product);
      continue;
    }
    BoothRecipeSource source{product, std::nullopt};
    auto shop = adapter.look_up_library_product(product);
    if (!shop) return unexpected(std::move(shop).error());
    if (*shop) {
      source.shop_name = std::move(**shop);
    } else if (const auto received = origin->received_statements.find(material_id);
               received != origin->received_statements.end()) {
      const auto* booth = std::get_if<BoothRecipeSource>(&received->second.value);
      if (booth && booth->booth_product_id == product && booth->shop_name) source.shop_name = booth->shop_name;
    }
    shared.sources[material_id] = RecipeSourceStatement(std::move(source));
  }
  if (!bare) {
    for (RecipeMaterial& material : recipe->materials) {
      const auto product = selected.find(material.id);
      if (product == selected.end()) {
        // The recipe changed between the plan and this second load.
        return unexpected(build_kelm_production_error(
            kelm_codes::recipe_share_stale, "The Recipe or its sources changed. Review the source list again."));
      }
      material.booth_product_id = product->second;
    }
  }
  shared.recipe = std::move(*recipe);

  auto share_code = encode_recipe_share_text(shared);
  if (!share_code) return unexpected(std::move(share_code).error());
  auto encoded = encode_shared_recipe_pretty(shared);
  if (!encoded) return unexpected(build_recipe_store_failed(encoded.error()));
  std::string file_text = std::move(*encoded);
  if (file_text.size() > kMaxSharedRecipeJsonBytes) {
    return unexpected(build_kelm_production_error(kelm_codes::recipe_share_too_large, "Recipe file exceeds the sharing size limit."));
  }

  if (!sources.empty()) {
    auto choices = read_recipe_source_choices(store);
    if (!choices) return unexpected(std::move(choices).error());
    for (const RecipeMaterial& material : shared.recipe.materials) {
      if (const auto reviewed = sources.find(material.id); reviewed != sources.end()) {
        (*choices)[material.sha256] = reviewed->second;
      }
    }
    if (auto written = write_recipe_source_choices(store, *choices); !written) {
      return unexpected(std::move(written).error());
    }
  }
  RecipeShareExport result;
  result.share_code = std::move(*share_code);
  result.file_text = std::move(file_text);
  result.document = std::move(shared);
  return result;
}

}  // namespace telvo::orchestrator
