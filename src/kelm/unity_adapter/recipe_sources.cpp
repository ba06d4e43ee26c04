#include "kelm/unity_adapter/recipe_sources.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "bdl_store/booth_product_key.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/ascii.hpp"
#include "core/control_characters.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "kelm/unity_adapter/package_files.hpp"
#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_materials.hpp"
#include "unity_bridge/package_staging.hpp"

namespace telvo::kelm {
namespace {

namespace o = orchestrator;
constexpr std::string_view kBooth = "booth:";

Result<bdl_store::BdlStore*, core::AppErrorV1> library_of(MaterialLibrary& materials) {
  if (!materials.library) {
    return unexpected(o::build_kelm_production_error(orchestrator::kelm_codes::library_failed, "The library database is not open."));
  }
  return materials.library.get();
}

// Copy id -> recorded digest (prefixes removed) of every item that holds a listed source.
Result<std::map<std::string, std::string>, core::AppErrorV1> recorded_digests(bdl_store::BdlStore& library,
                                                                            const std::vector<LocalSource>& sources) {
  std::set<std::string> items;
  for (const LocalSource& s : sources) items.insert(s.source.item_id);
  std::map<std::string, std::string> digests;
  for (const std::string& item : items) {
    auto copies = bdl_store::list_warehouse_item_copies(library, item);
    if (!copies) return unexpected(kelm_error_from_library(copies.error()));
    for (const bdl_store::ArtifactCopy& copy : *copies) {
      digests[copy.copy_id] = std::string(bare_digest(copy.artifact_sha256));
    }
  }
  return digests;
}

std::string last_segment_either(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string last_segment_slash(std::string_view name) {
  const std::size_t cut = name.rfind('/');
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::vector<std::string> booth_numbers(const std::vector<std::string>& product_ids) {
  std::vector<std::string> out;
  for (const std::string& id : product_ids) {
    if (id.starts_with(kBooth)) out.push_back(id.substr(kBooth.size()));
  }
  return out;
}

// A used source id names the copy itself or a member of it ("<copy>-" + 24 characters).
bool names_copy(std::string_view source_id, std::string_view copy_id) {
  if (source_id == copy_id) return true;
  return source_id.size() == copy_id.size() + 25 && source_id.starts_with(copy_id) &&
         source_id[copy_id.size()] == '-';
}

}  // namespace

std::optional<std::string> booth_product_number(std::string_view product_id) {
  if (!bdl_store::is_booth_product_key(product_id)) return std::nullopt;
  return std::string(product_id.substr(kBooth.size()));
}

Result<std::vector<o::RecipeMaterialResolution>, core::AppErrorV1> find_recipe_material_candidates(
    MaterialLibrary& materials, const o::ProductionRecipe& recipe, const std::map<std::string, std::string>& choices) {
  TELVO_TRY(std::vector<LocalSource> sources, list_local_production_sources(materials));
  TELVO_TRY(bdl_store::BdlStore * library, library_of(materials));
  TELVO_TRY(auto recorded, recorded_digests(*library, sources));

  MaterialHashSnapshot snapshot = snapshot_material_hashes(materials.hash_cache, materials.store_dir);
  std::vector<o::HeldPackage> held;
  for (const LocalSource& source : sources) {
    std::vector<std::string> numbers = booth_numbers(source.source.product_ids);
    auto digest = recorded.find(source.source.source_id);
    const bool digest_match =
        digest != recorded.end() && std::any_of(recipe.materials.begin(), recipe.materials.end(),
                                                [&](const o::RecipeMaterial& m) { return m.sha256 == digest->second; });
    const bool product_match = std::any_of(recipe.materials.begin(), recipe.materials.end(), [&](const o::RecipeMaterial& m) {
      return m.booth_product_id && std::find(numbers.begin(), numbers.end(), *m.booth_product_id) != numbers.end();
    });
    if (!digest_match && !product_match && !source.inner_path) continue;
    TELVO_TRY(std::string verified,
              verify_material_hash(snapshot, source.file_path, source.inner_path,
                                   [&] { return resolve_source_package_file(materials.store_dir, source); }));
    held.push_back(o::HeldPackage{source.source.source_id, last_segment_either(source.source.name),
                                  std::string(bare_digest(verified)), std::move(numbers)});
  }
  store_material_hashes(materials.hash_cache, materials.store_dir, std::move(snapshot));

  o::OwnedDownloadNames owned;
  for (const o::RecipeMaterial& material : recipe.materials) {
    if (!material.booth_product_id) continue;
    const std::string product = std::string(kBooth) + *material.booth_product_id;
    auto types = bdl_store::list_product_library_types(*library, product);
    if (!types) return unexpected(kelm_error_from_library(types.error()));
    if (types->empty()) continue;
    auto downloadables = bdl_store::list_product_downloadables(*library, product);
    if (!downloadables) return unexpected(kelm_error_from_library(downloadables.error()));
    std::vector<std::string> names;
    for (const bdl_store::ProductDownloadable& d : *downloadables) names.push_back(d.anchor_text);
    owned[*material.booth_product_id] = std::move(names);
  }
  return o::apply_recipe_material_choices(recipe, held, owned, choices);
}

Result<std::optional<std::string>, core::AppErrorV1> look_up_library_product(MaterialLibrary& materials,
                                                                              std::string_view product_number) {
  TELVO_TRY(bdl_store::BdlStore * library, library_of(materials));
  auto products = bdl_store::list_all_catalog_products(*library);
  if (!products) return unexpected(kelm_error_from_library(products.error()));
  const std::string wanted = std::string(kBooth) + std::string(product_number);
  for (const bdl_store::CatalogProductSummary& product : *products) {
    if (product.product_id != wanted) continue;
    const std::optional<std::string>& shop = product.shop_name;
    if (!shop || core::trim_unicode_white_space(*shop).empty() || core::count_code_points(*shop) > kMaxShopNameChars ||
        core::contains_control_character(*shop)) {
      return std::optional<std::string>();
    }
    return shop;
  }
  return std::optional<std::string>();
}

Result<std::map<std::string, std::vector<std::string>>, core::AppErrorV1> identify_imported_material(
    MaterialLibrary& materials, std::span<const o::RecipeMaterial> recipe_materials,
    const std::map<std::string, std::string>& used_sources) {
  TELVO_TRY(bdl_store::BdlStore * library, library_of(materials));
  auto items = bdl_store::list_warehouse_entries(*library, bdl_store::ArtifactMode::UseOriginalUnitypackage);
  if (!items) return unexpected(kelm_error_from_library(items.error()));
  std::map<std::string, std::vector<std::string>> found;
  for (const bdl_store::WarehouseEntryCard& item : *items) {
    auto copies = bdl_store::list_warehouse_item_copies(*library, item.warehouse_item_id);
    if (!copies) return unexpected(kelm_error_from_library(copies.error()));
    auto detail = bdl_store::get_warehouse_entry_detail(*library, item.warehouse_item_id,
                                                        bdl_store::ArtifactMode::UseOriginalUnitypackage);
    if (!detail) return unexpected(kelm_error_from_library(detail.error()));
    if (!*detail) continue;
    std::optional<std::string> recorded_product;
    if ((*detail)->kind == "imported_material") {
      auto metadata = bdl_store::get_library_entry_metadata(*library, item.warehouse_item_id);
      if (!metadata) return unexpected(kelm_error_from_library(metadata.error()));
      recorded_product = metadata->product_id;
    }
    for (const o::RecipeMaterial& material : recipe_materials) {
      auto used = used_sources.find(material.id);
      for (const bdl_store::ArtifactCopy& copy : *copies) {
        if (copy.role != bdl_store::CopyRole::Original) continue;
        bool matches = used != used_sources.end() && names_copy(used->second, copy.copy_id);
        if (!matches) matches = bare_digest(copy.artifact_sha256) == material.sha256;
        if (!matches) continue;
        std::vector<std::string>& numbers = found[material.id];
        for (const bdl_store::WarehouseArtifactFact& fact : (*detail)->artifacts) {
          if (fact.artifact_sha256 != copy.artifact_sha256) continue;
          for (const std::string& product : fact.mapped_product_ids) {
            if (auto number = booth_product_number(product)) numbers.push_back(std::move(*number));
          }
        }
        if (recorded_product) {
          if (auto number = booth_product_number(*recorded_product)) numbers.push_back(std::move(*number));
        }
      }
    }
  }
  return found;
}

Result<std::map<std::string, std::string>, core::AppErrorV1> check_recipe_material_sources(
    MaterialLibrary& materials, std::span<const o::RecipeMaterial> recipe_materials) {
  TELVO_TRY(std::vector<LocalSource> sources, list_local_production_sources(materials));
  TELVO_TRY(bdl_store::BdlStore * library, library_of(materials));
  TELVO_TRY(auto recorded, recorded_digests(*library, sources));
  std::map<std::string, std::string> chosen;
  std::vector<std::string> missing;
  for (const o::RecipeMaterial& material : recipe_materials) {
    bool matched = false;
    for (const LocalSource& source : sources) {
      auto digest = recorded.find(source.source.source_id);
      const bool candidate = (digest != recorded.end() && digest->second == material.sha256) ||
                             (source.inner_path && last_segment_slash(source.source.name) == material.package_name);
      if (!candidate) continue;
      TELVO_TRY(std::filesystem::path package, resolve_source_package_file(materials.store_dir, source));
      auto hashed = unity_bridge::sha256_file_hex(package);
      if (!hashed) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_unreadable, hashed.error()));
      std::string_view actual = *hashed;
      if (actual.starts_with("sha256:")) actual.remove_prefix(7);
      if (actual != material.sha256) continue;
      chosen[material.id] = source.source.source_id;
      matched = true;
      break;
    }
    if (!matched && !chosen.contains(material.id)) missing.push_back(material.package_name);
  }
  if (!missing.empty()) {
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    return unexpected(o::build_kelm_production_error(
        orchestrator::kelm_codes::recipe_material_missing, "Supply these exact original packages in the library, then retry: " + names));
  }
  return chosen;
}

}  // namespace telvo::kelm
