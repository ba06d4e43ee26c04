#include "orchestrator/documents/recipe_share_sources.hpp"

namespace telvo::orchestrator {

namespace {

std::optional<std::string> recorded_shop_name(const std::map<std::string, RecipeSourceStatement>& recorded,
                                              const std::string& material_id, const std::string& product_id) {
  const auto found = recorded.find(material_id);
  if (found == recorded.end()) return std::nullopt;
  const auto* booth = std::get_if<BoothRecipeSource>(&found->second.value);
  if (booth == nullptr || booth->booth_product_id != product_id) return std::nullopt;
  return booth->shop_name;
}

}  // namespace

Result<std::vector<std::pair<std::string, RecipeSourceStatement>>, core::AppErrorV1> make_recipe_source_statements(
    const std::map<std::string, std::string>& choices, const ProductionRecipe& recipe,
    const std::map<std::string, RecipeSourceStatement>& recorded, const LibraryShopNameLookup& lookup) {
  const bool booth_form = recipe.format_version == "0.5" || recipe.format_version == "0.6";
  std::vector<std::pair<std::string, RecipeSourceStatement>> statements;
  statements.reserve(choices.size());
  for (const auto& [material_id, product_id] : choices) {
    if (!booth_form) {
      statements.emplace_back(material_id, RecipeSourceStatement(product_id));
      continue;
    }
    TELVO_TRY(std::optional<std::string> shop_name, lookup(product_id));
    if (!shop_name) shop_name = recorded_shop_name(recorded, material_id, product_id);
    statements.emplace_back(material_id, RecipeSourceStatement(BoothRecipeSource{product_id, std::move(shop_name)}));
  }
  return statements;
}

}  // namespace telvo::orchestrator
