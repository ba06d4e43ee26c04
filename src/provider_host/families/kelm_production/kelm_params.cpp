#include "provider_host/families/kelm_production/kelm_params.hpp"

#include <cmath>
#include <set>

#include "core/encoding.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"

namespace telvo::provider_host {

namespace {

Unexpected<core::AppErrorV1> refuse(std::string_view code, std::string message) {
  return unexpected(orchestrator::build_kelm_production_error(code, std::move(message)));
}

Unexpected<core::AppErrorV1> invalid(std::string message) { return refuse("params_invalid", std::move(message)); }

// The member, or JSON null when absent.
const json::Value& member(const json::Object& params, std::string_view key) {
  static const json::Value kNull;
  const json::Value* value = params.find(key);
  return value != nullptr ? *value : kNull;
}

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool all_id_bytes(std::string_view text) {
  for (char c : text) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

bool is_hex64(std::string_view text) { return text.size() == 64 && core::is_lower_hex(text); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A string naming a variant, or an object with exactly one key naming it.
template <typename E>
std::optional<E> read_variant(const json::Value& value) {
  std::string name;
  if (value.is_string()) {
    name = value.as_string();
  } else if (value.is_object() && value.as_object().size() == 1) {
    name = value.as_object().at_index(0).key;
  } else {
    return std::nullopt;
  }
  auto read = json::from_value<E>(json::Value(std::move(name)));
  if (!read.has_value()) return std::nullopt;
  return *read;
}

// A JSON array of texts, else none.
std::optional<std::vector<std::string>> text_list(const json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(value.as_array().size());
  for (const json::Value& item : value.as_array()) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.as_string());
  }
  return texts;
}

KelmParam<std::vector<std::string>> read_review_list(const json::Object& params, std::string_view key,
                                                     std::size_t max_items,
                                                     const std::function<bool(std::string_view)>& accepts,
                                                     std::string_view not_texts, std::string_view not_distinct) {
  auto texts = text_list(member(params, key));
  if (!texts) return invalid(std::string(not_texts));
  bool ok = !texts->empty() && texts->size() <= max_items;
  for (std::size_t i = 0; ok && i < texts->size(); ++i) ok = accepts((*texts)[i]);
  if (ok) ok = std::set<std::string>(texts->begin(), texts->end()).size() == texts->size();
  if (!ok) return invalid(std::string(not_distinct));
  return std::move(*texts);
}

}  // namespace

KelmParam<std::string> read_required_text_param(const json::Object& params, std::string_view key) {
  const json::Value* value = params.find(key);
  if (value == nullptr || !value->is_string() || value->as_string().empty()) {
    return invalid("Missing " + std::string(key) + ".");
  }
  return value->as_string();
}

bool has_invalid_bounded_text(std::span<const std::string> texts) {
  for (const std::string& text : texts) {
    if (text.empty() || has_nul(text) || core::count_code_points(text) > 600) return true;
  }
  return false;
}

KelmParam<std::map<std::string, std::string>> read_material_choices(const json::Object& params) {
  const json::Value* value = params.find("materialChoices");
  std::map<std::string, std::string> choices;
  if (value == nullptr) return choices;
  constexpr std::string_view kNotMap = "Material choices map material IDs to source IDs.";
  if (!value->is_object()) return invalid(std::string(kNotMap));
  for (const json::Member& entry : value->as_object()) {
    if (!entry.value.is_string()) return invalid(std::string(kNotMap));
    choices[entry.key] = entry.value.as_string();
  }
  bool ok = choices.size() <= 64;
  for (auto it = choices.begin(); ok && it != choices.end(); ++it) {
    const std::string& id = it->first;
    const std::string& source = it->second;
    ok = !id.empty() && id.size() <= 100 && all_id_bytes(id) && !source.empty() && source.size() <= 256 &&
         !has_nul(source);
  }
  if (!ok) return invalid("Invalid Recipe material choices.");
  return choices;
}

KelmParam<bool> read_recipe_differences_confirmed(const json::Object& params) {
  const json::Value* value = params.find("recipeDifferencesConfirmed");
  if (value == nullptr) return false;
  if (!value->is_bool() || !value->as_bool()) return invalid("Confirm the reviewed Recipe differences explicitly.");
  return true;
}

KelmParam<void> require_close_confirmed(const json::Object& params) {
  const json::Value& value = member(params, "confirmed");
  if (!value.is_bool() || !value.as_bool()) {
    return refuse("confirmation_required", "Confirm saving the open scenes and assets and closing Unity.");
  }
  return {};
}

KelmParam<std::string> read_avatar_global_object_id(const json::Object& params) {
  const json::Value& value = member(params, "avatarGlobalObjectId");
  if (!value.is_string() || value.as_string().empty() || value.as_string().size() > 256 || has_nul(value.as_string())) {
    return invalid("Invalid Avatar identity.");
  }
  return value.as_string();
}

KelmParam<std::string> read_revision_id(const json::Object& params) {
  TELVO_TRY(std::string id, read_required_text_param(params, "revisionId"));
  if (id.size() > 128 || !all_id_bytes(id)) return invalid("Invalid version record identity.");
  return id;
}

KelmParam<std::string> read_plan_digest(const json::Object& params) {
  const json::Value& value = member(params, "planDigest");
  if (!value.is_string() || !is_hex64(value.as_string())) return invalid("A reviewed plan digest is required.");
  return value.as_string();
}

KelmParam<std::string> read_changes_digest(const json::Object& params) {
  const json::Value& value = member(params, "changesDigest");
  if (!value.is_string() || !is_hex64(value.as_string())) {
    return invalid("A reviewed fit changes digest is required.");
  }
  return value.as_string();
}

KelmParam<std::string> read_fit_id(const json::Object& params) {
  const json::Value& value = member(params, "fitId");
  const bool ok = value.is_string() && value.as_string().size() >= 5 && value.as_string().size() <= 76 &&
                  value.as_string().starts_with("fit-") && all_id_bytes(value.as_string());
  if (!ok) return invalid("Invalid fit identity.");
  return value.as_string();
}

KelmParam<std::string> read_fit_name(const json::Object& params) {
  TELVO_TRY(std::string name, read_required_text_param(params, "name"));
  if (core::count_code_points(name) > 80 || core::is_blank_text(name)) {
    return invalid("A fit name is a single line of 1-80 characters.");
  }
  return name;
}

KelmParam<std::string> read_outfit_source_id(const json::Object& params) {
  TELVO_TRY(std::string id, read_required_text_param(params, "sourceId"));
  if (core::count_code_points(id) > 256 || has_nul(id)) return invalid("Invalid outfit source identity.");
  return id;
}

KelmParam<void> require_removal_confirmed(const json::Object& params) {
  const json::Value& value = member(params, "confirmed");
  if (!value.is_bool() || !value.as_bool()) return refuse("confirmation_required", "Confirm the reviewed outfit removal.");
  return {};
}

KelmParam<std::string> read_confirmed_menu(const json::Object& params) {
  TELVO_TRY(std::string menu, read_required_text_param(params, "menuId"));
  const json::Value& confirm = member(params, "confirmTrustedCode");
  if (!is_hex64(menu) || !confirm.is_bool() || !confirm.as_bool()) {
    return refuse("confirmation_required", "Confirm the reviewed imported menu and its code/replay limits.");
  }
  return menu;
}

KelmParam<orchestrator::TexturePlatform> read_texture_platform(const json::Object& params) {
  auto platform = read_variant<orchestrator::TexturePlatform>(member(params, "platform"));
  if (!platform) return invalid("Choose PC or Android.");
  return *platform;
}

KelmParam<orchestrator::TextureRank> read_target_rank(const json::Object& params) {
  using orchestrator::TextureRank;
  auto rank = read_variant<TextureRank>(member(params, "targetRank"));
  if (!rank) return invalid("Choose a target texture rank.");
  if (*rank == TextureRank::very_poor || *rank == TextureRank::unknown) {
    return invalid("Choose Excellent, Good, Medium or Poor.");
  }
  return *rank;
}

KelmParam<orchestrator::RecipeApplyChoice> read_apply_choice(const json::Object& params) {
  auto choice = read_variant<orchestrator::RecipeApplyChoice>(member(params, "choice"));
  if (!choice) return invalid("Choose how to apply the reviewed Recipe.");
  return *choice;
}

KelmParam<orchestrator::AssemblySelection> read_selection(const json::Object& params) {
  auto selection = json::from_value<orchestrator::AssemblySelection>(member(params, "selection"));
  if (!selection.has_value()) return refuse("selection_invalid", selection.error().to_string());
  return std::move(selection).value();
}

KelmParam<std::vector<orchestrator::SourceChoice>> read_source_choices(const json::Object& params) {
  auto choices = json::from_value<std::vector<orchestrator::SourceChoice>>(member(params, "sources"));
  if (!choices.has_value()) return refuse("sources_invalid", choices.error().to_string());
  return std::move(choices).value();
}

KelmParam<std::map<std::string, std::string>> read_recipe_sources(const json::Object& params) {
  const json::Value& value = member(params, "sources");
  std::map<std::string, std::string> sources;
  bool ok = value.is_object();
  if (ok) {
    for (const json::Member& entry : value.as_object()) {
      if (!entry.value.is_string()) {
        ok = false;
        break;
      }
      sources[entry.key] = entry.value.as_string();
    }
  }
  if (!ok) return refuse("recipe_sources_invalid", "Expected material source choices.");
  return sources;
}

KelmParam<std::vector<std::string>> read_sdk_fixes(const json::Object& params) {
  auto fixes = text_list(member(params, "fixes"));
  if (!fixes) return invalid("Name the SDK items to fix.");
  if (fixes->empty() || fixes->size() > 16 || has_invalid_bounded_text(*fixes)) {
    return invalid("Name between one and sixteen SDK items to fix.");
  }
  return std::move(*fixes);
}

KelmParam<bool> read_optimizer_enabled(const json::Object& params) {
  const json::Value& value = member(params, "enabled");
  if (!value.is_bool()) return invalid("Choose whether Avatar Optimizer is enabled.");
  return value.as_bool();
}

KelmParam<std::vector<std::string>> read_review_materials(const json::Object& params,
                                                          const std::function<bool(std::string_view)>& is_material) {
  return read_review_list(params, "materials", 512, is_material, "Name the reviewed materials to change.",
                          "Name distinct reviewed materials to change.");
}

KelmParam<std::vector<std::string>> read_review_textures(const json::Object& params,
                                                         const std::function<bool(std::string_view)>& is_texture) {
  return read_review_list(params, "textures", 2048, is_texture, "Name reviewed textures.",
                          "Choose distinct reviewed texture paths.");
}

KelmParam<std::uint64_t> read_capacity(const json::Object& params) {
  const json::Value& value = member(params, "capacity");
  if (!value.is_unsigned() || value.as_unsigned() < 1 || value.as_unsigned() > 3) {
    return invalid("Capacity must be 1, 2 or 3.");
  }
  return value.as_unsigned();
}

KelmParam<std::uint64_t> read_expected_revision(const json::Object& params) {
  constexpr std::uint64_t kMax = 9'007'199'254'740'991ULL;
  const json::Value& value = member(params, "expectedRevision");
  std::uint64_t revision = 0;
  if (value.is_unsigned()) {
    revision = value.as_unsigned();
  } else if (value.is_float() && std::isfinite(value.as_float()) && std::trunc(value.as_float()) == value.as_float() &&
             value.as_float() >= 1.0 && value.as_float() <= static_cast<double>(kMax)) {
    revision = static_cast<std::uint64_t>(value.as_float());
  }
  if (revision < 1 || revision > kMax) return invalid("Expected a positive safe Recipe revision.");
  return revision;
}

KelmParam<std::string> read_preview_path(const json::Object& params) {
  TELVO_TRY(std::string path, read_required_text_param(params, "path"));
  if (!orchestrator::is_valid_preview_path(path)) {
    return invalid("A preview path names a PNG under .telvo/previews.");
  }
  return path;
}

}  // namespace telvo::provider_host
