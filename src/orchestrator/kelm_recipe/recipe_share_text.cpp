#include "orchestrator/kelm_recipe/recipe_share_text.hpp"

#include <array>

#include "core/control_characters.hpp"
#include "core/encoding.hpp"
#include "core/unicode_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "orchestrator/kelm_recipe/recipe_ids.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::string_view kSharePrefix = "telvor";
constexpr std::array<std::string_view, 3> kPrefixes = {"telvor0.6.", "telvor0.5.", "telvor0.4."};

core::AppErrorV1 share_invalid(std::string_view message) {
  return build_kelm_production_error(kelm_codes::recipe_share_invalid, std::string(message));
}

core::AppErrorV1 share_too_large() { return build_kelm_production_error(kelm_codes::recipe_share_too_large, std::string(kShareTooLarge)); }

bool is_share_version(std::string_view version) { return version == "0.4" || version == "0.5" || version == "0.6"; }

// Unicode scalar values of UTF-8 text: the bytes that start a character.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string_view statement_product_id(const RecipeSourceStatement& statement) {
  if (const auto* bare = std::get_if<std::string>(&statement.value)) return *bare;
  return std::get<BoothRecipeSource>(statement.value).booth_product_id;
}

bool is_shop_name(std::string_view name) {
  return !core::trim_unicode_white_space(name).empty() && scalar_count(name) <= kMaxShopNameChars &&
         !core::contains_control_character(name);
}

}  // namespace

Result<void, core::AppErrorV1> check_recipe_source_statements(const SharedRecipe& shared) {
  if (auto header = check_recipe_header(shared.recipe); !header) return unexpected(std::move(header).error());
  const std::string& version = shared.format_version;
  if (!is_share_version(version) || shared.recipe.format_version != version ||
      shared.sources.size() != shared.recipe.materials.size()) {
    return unexpected(share_invalid(kShareStatementMissing));
  }
  for (const RecipeMaterial& material : shared.recipe.materials) {
    const auto it = shared.sources.find(material.id);
    if (it == shared.sources.end() || !is_valid_booth_product_id(statement_product_id(it->second))) {
      return unexpected(share_invalid(kShareStatementMissing));
    }
  }
  const bool bare_form = version == "0.4";
  for (const RecipeMaterial& material : shared.recipe.materials) {
    const RecipeSourceStatement& statement = shared.sources.find(material.id)->second;
    if (const auto* booth = std::get_if<BoothRecipeSource>(&statement.value)) {
      if (bare_form || (booth->shop_name && !is_shop_name(*booth->shop_name))) {
        return unexpected(share_invalid(kShareStatementUnsupported));
      }
    } else if (!bare_form) {
      return unexpected(share_invalid(kShareStatementUnsupported));
    }
    if (material.booth_product_id && *material.booth_product_id != statement_product_id(statement)) {
      return unexpected(share_invalid(kShareIdsDisagree));
    }
  }
  return {};
}

Result<std::string, core::AppErrorV1> encode_recipe_share_text(const SharedRecipe& shared) {
  if (auto checked = check_recipe_source_statements(shared); !checked) return unexpected(std::move(checked).error());
  auto text = canonical_shared_recipe_text(shared);
  if (!text) return unexpected(std::move(text).error());
  if (text->size() > kMaxSharedRecipeJsonBytes) return unexpected(share_too_large());
  std::string share(kSharePrefix);
  share.append(shared.format_version).push_back('.');
  share.append(core::base64url_encode(*text));
  return share;
}

Result<SharedRecipe, core::AppErrorV1> decode_recipe_share_text(std::string_view text) {
  if (text.size() > kMaxRecipeShareTextBytes) return unexpected(share_too_large());
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  std::string decoded;
  std::string_view json_text = trimmed;
  for (std::string_view prefix : kPrefixes) {
    if (!trimmed.starts_with(prefix)) continue;
    auto bytes = core::base64url_decode(trimmed.substr(prefix.size()));
    if (!bytes) return unexpected(share_invalid(kShareTextDamaged));
    decoded.assign(bytes->begin(), bytes->end());
    json_text = decoded;
    break;
  }
  if (json_text.size() > kMaxSharedRecipeJsonBytes) return unexpected(share_too_large());
  auto shared = json::from_slice<SharedRecipe>(json_text);
  if (!shared) return unexpected(share_invalid(kShareContentInvalid));
  if (auto checked = check_recipe_source_statements(*shared); !checked) return unexpected(std::move(checked).error());
  return std::move(shared).value();
}

}  // namespace telvo::orchestrator
