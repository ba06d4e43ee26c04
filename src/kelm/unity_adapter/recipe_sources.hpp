// Recipe materials against the user's library: the candidate packages with proven digests that
// the recipe material resolution chooses from, the exact originals a recipe needs, the BOOTH
// products the library associates with a recipe's packages, and a product's shop name.
//
// Threads: any; the digest store's lock is taken only to copy a snapshot and to merge it.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "kelm/unity_adapter/local_sources.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::kelm {

inline constexpr std::size_t kMaxShopNameChars = 240;

// One resolution per recipe material over the verified candidates and the owned products'
// download names. Digests hashed here are stored once every candidate is verified.
Result<std::vector<orchestrator::RecipeMaterialResolution>, core::AppErrorV1> find_recipe_material_candidates(
    MaterialLibrary& materials, const orchestrator::ProductionRecipe& recipe,
    const std::map<std::string, std::string>& choices);

// The shop name of "booth:" + `product_number` in the catalog, when it is a usable name.
Result<std::optional<std::string>, core::AppErrorV1> look_up_library_product(MaterialLibrary& materials,
                                                                              std::string_view product_number);

// Material id -> product numbers found through the matching original copies (mapped products,
// and the recorded product of an imported entry); `used_sources`: material id -> source id.
Result<std::map<std::string, std::vector<std::string>>, core::AppErrorV1> identify_imported_material(
    MaterialLibrary& materials, std::span<const orchestrator::RecipeMaterial> recipe_materials,
    const std::map<std::string, std::string>& used_sources);

// Material id -> source id whose package file has exactly the material's digest, or
// "recipe_material_missing" naming every package to supply.
Result<std::map<std::string, std::string>, core::AppErrorV1> check_recipe_material_sources(
    MaterialLibrary& materials, std::span<const orchestrator::RecipeMaterial> recipe_materials);

// A product key (bdl_store::is_booth_product_key) -> its digits.
std::optional<std::string> booth_product_number(std::string_view product_id);

}  // namespace telvo::kelm
