// Long because it holds the member rules of all fifty-one "kelm.production." methods: one
// checker or reader for each rule that a record's table cannot say.
#include "provider_host/families/kelm_production/kelm_params.hpp"

#include <cmath>
#include <set>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "kelm/share_image/share_code.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "provider_host/families/kelm_production/kelm_share_routes.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

Unexpected<core::AppErrorV1> refuse(orchestrator::KelmCode code, std::string message) {
  return unexpected(orchestrator::build_kelm_production_error(code, std::move(message)));
}

Unexpected<core::AppErrorV1> invalid(std::string message) {
  return refuse(orchestrator::kelm_codes::params_invalid, std::move(message));
}

bool all_id_bytes(std::string_view text) {
  for (char c : text) {
    if (!core::is_id_char(c)) return false;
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

KelmParam<std::vector<std::string>> read_review_list(const json::Value& value, std::size_t max_items,
                                                     const std::function<bool(std::string_view)>& accepts,
                                                     std::string_view not_texts, std::string_view not_distinct) {
  auto texts = text_list(value);
  if (!texts) return invalid(std::string(not_texts));
  bool ok = !texts->empty() && texts->size() <= max_items;
  for (std::size_t i = 0; ok && i < texts->size(); ++i) ok = accepts((*texts)[i]);
  if (ok) ok = std::set<std::string>(texts->begin(), texts->end()).size() == texts->size();
  if (!ok) return invalid(std::string(not_distinct));
  return std::move(*texts);
}

Result<void, std::string> check_kelm_version(const KelmVersion& v) {
  if (v.schema_version != "0.1") return unexpected("schemaVersion " + v.schema_version);
  return {};
}

Result<void, std::string> check_share_export(const KelmShareExportParams& p) {
  if (p.index > 59) return unexpected(std::string("index"));
  if (!check_share_image_format(p.format)) return unexpected(std::string("format"));
  if (!p.code.is_null() && (!p.code.is_string() || !kelm::is_normal_share_code(p.code.as_string()))) {
    return unexpected(std::string("code"));
  }
  return {};
}

Result<void, std::string> check_share_read(const KelmShareReadParams& p) {
  if (!check_share_input_id(p.input_id)) return unexpected(std::string("inputId"));
  return {};
}

}  // namespace

// Text members read as the empty text when they are something else; every other member as it is.
TELVO_JSON_RECORD(KelmVersion, "KelmVersion", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  check<&check_kelm_version>())
TELVO_JSON_RECORD(KelmNoParams, "KelmNoParams", refuse_unknown, flatten<&R::version>())
TELVO_JSON_RECORD(KelmRunParams, "KelmRunParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>())
TELVO_JSON_RECORD(KelmRecipeParams, "KelmRecipeParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::recipe_id>("recipeId").with<LenientText>())
TELVO_JSON_RECORD(KelmTextParams, "KelmTextParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::text>("text").with<LenientText>())
TELVO_JSON_RECORD(KelmPlanParams, "KelmPlanParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::selection>("selection"))
TELVO_JSON_RECORD(KelmPreviewImageParams, "KelmPreviewImageParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::path>("path").with<LenientText>())
TELVO_JSON_RECORD(KelmRevisionPlanParams, "KelmRevisionPlanParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::revision_id>("revisionId").with<LenientText>())
TELVO_JSON_RECORD(KelmFaceTrackingPlanParams, "KelmFaceTrackingPlanParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::menu_id>("menuId").with<LenientText>())
TELVO_JSON_RECORD(KelmOutfitRemovalPlanParams, "KelmOutfitRemovalPlanParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::source_id>("sourceId").with<LenientText>())
TELVO_JSON_RECORD(KelmTextureMemoryPlanParams, "KelmTextureMemoryPlanParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::platform>("platform"),
                  field<&R::target_rank>("targetRank"))
TELVO_JSON_RECORD(KelmRecipeMaterialPlanParams, "KelmRecipeMaterialPlanParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::recipe_id>("recipeId").with<LenientText>(),
                  field<&R::material_choices>("materialChoices").null_refused())
TELVO_JSON_RECORD(KelmRecipeApplyPlanParams, "KelmRecipeApplyPlanParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::recipe_id>("recipeId").with<LenientText>(),
                  field<&R::avatar_global_object_id>("avatarGlobalObjectId").null_refused(),
                  field<&R::material_choices>("materialChoices").null_refused())
TELVO_JSON_RECORD(KelmPrepareParams, "KelmPrepareParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::sources>("sources"),
                  field<&R::editor_path>("editorPath").with<LenientText>())
TELVO_JSON_RECORD(KelmPrepareRecipeParams, "KelmPrepareRecipeParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::recipe_id>("recipeId").with<LenientText>(),
                  field<&R::editor_path>("editorPath").with<LenientText>(),
                  field<&R::material_choices>("materialChoices").null_refused())
TELVO_JSON_RECORD(KelmAssembleParams, "KelmAssembleParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::plan_digest>("planDigest"),
                  field<&R::selection>("selection"),
                  field<&R::recipe_differences_confirmed>("recipeDifferencesConfirmed").null_refused())
TELVO_JSON_RECORD(KelmApplyRecipeParams, "KelmApplyRecipeParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::recipe_id>("recipeId").with<LenientText>(),
                  field<&R::plan_digest>("planDigest"),
                  field<&R::choice>("choice"),
                  field<&R::avatar_global_object_id>("avatarGlobalObjectId").null_refused(),
                  field<&R::material_choices>("materialChoices").null_refused(),
                  field<&R::recipe_differences_confirmed>("recipeDifferencesConfirmed").null_refused())
TELVO_JSON_RECORD(KelmSdkFixParams, "KelmSdkFixParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::fixes>("fixes"))
TELVO_JSON_RECORD(KelmOptimizerParams, "KelmOptimizerParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::enabled>("enabled"))
TELVO_JSON_RECORD(KelmChangeSourcesParams, "KelmChangeSourcesParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::sources>("sources"))
TELVO_JSON_RECORD(KelmRollbackParams, "KelmRollbackParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::plan_digest>("planDigest"),
                  field<&R::target>("target").null_refused())
TELVO_JSON_RECORD(KelmRestoreRevisionParams, "KelmRestoreRevisionParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::revision_id>("revisionId").with<LenientText>(),
                  field<&R::plan_digest>("planDigest"))
TELVO_JSON_RECORD(KelmApplyLightingParams, "KelmApplyLightingParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::plan_digest>("planDigest"),
                  field<&R::materials>("materials"))
TELVO_JSON_RECORD(KelmApplyTextureMemoryParams, "KelmApplyTextureMemoryParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::platform>("platform"),
                  field<&R::target_rank>("targetRank"),
                  field<&R::plan_digest>("planDigest"),
                  field<&R::textures>("textures"))
TELVO_JSON_RECORD(KelmFaceTrackingPatchParams, "KelmFaceTrackingPatchParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::menu_id>("menuId").with<LenientText>(),
                  field<&R::plan_digest>("planDigest"),
                  field<&R::confirm_trusted_code>("confirmTrustedCode"))
TELVO_JSON_RECORD(KelmRemoveOutfitParams, "KelmRemoveOutfitParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::source_id>("sourceId").with<LenientText>(),
                  field<&R::plan_digest>("planDigest"),
                  field<&R::confirmed>("confirmed"))
TELVO_JSON_RECORD(KelmCloseEditorParams, "KelmCloseEditorParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::confirmed>("confirmed"))
TELVO_JSON_RECORD(KelmSaveFitParams, "KelmSaveFitParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::source_id>("sourceId").with<LenientText>(),
                  field<&R::name>("name").with<LenientText>(),
                  field<&R::changes_digest>("changesDigest"))
TELVO_JSON_RECORD(KelmRenameFitParams, "KelmRenameFitParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::fit_id>("fitId"),
                  field<&R::name>("name").with<LenientText>())
TELVO_JSON_RECORD(KelmDeleteFitParams, "KelmDeleteFitParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::fit_id>("fitId"))
TELVO_JSON_RECORD(KelmCapacityParams, "KelmCapacityParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::capacity>("capacity"))
TELVO_JSON_RECORD(KelmSaveRecipeParams, "KelmSaveRecipeParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::title>("title").with<LenientText>())
TELVO_JSON_RECORD(KelmRenameRecipeParams, "KelmRenameRecipeParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::recipe_id>("recipeId").with<LenientText>(),
                  field<&R::expected_revision>("expectedRevision"),
                  field<&R::title>("title").with<LenientText>())
TELVO_JSON_RECORD(KelmDeleteRecipeParams, "KelmDeleteRecipeParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::recipe_id>("recipeId").with<LenientText>(),
                  field<&R::expected_revision>("expectedRevision"))
TELVO_JSON_RECORD(KelmExportRecipeParams, "KelmExportRecipeParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::recipe_id>("recipeId").with<LenientText>(),
                  field<&R::plan_digest>("planDigest").with<LenientText>(),
                  field<&R::sources>("sources"))
TELVO_JSON_RECORD(KelmUploadParams, "KelmUploadParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::avatar_name>("avatarName"),
                  field<&R::rights_confirmed>("rightsConfirmed"))
TELVO_JSON_RECORD(KelmTurntableFrameParams, "KelmTurntableFrameParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId").with<LenientText>(),
                  field<&R::index>("index"))
TELVO_JSON_RECORD(KelmShareExportParams, "KelmShareExportParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::run_id>("runId"),
                  field<&R::index>("index"),
                  field<&R::format>("format"),
                  field<&R::code>("code"),
                  check<&check_share_export>())
TELVO_JSON_RECORD(KelmShareReadParams, "KelmShareReadParams", refuse_unknown,
                  flatten<&R::version>(),
                  field<&R::input_id>("inputId"),
                  check<&check_share_read>())

KelmParam<std::string> required_text(std::string text, std::string_view key) {
  if (text.empty()) return invalid("Missing " + std::string(key) + ".");
  return text;
}

bool has_invalid_bounded_text(std::span<const std::string> texts) {
  for (const std::string& text : texts) {
    if (text.empty() || has_nul(text) || core::count_code_points(text) > 600) return true;
  }
  return false;
}

KelmParam<std::map<std::string, std::string>> read_material_choices(const std::optional<json::Value>& value) {
  std::map<std::string, std::string> choices;
  if (!value) return choices;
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

KelmParam<bool> read_recipe_differences_confirmed(const std::optional<json::Value>& value) {
  if (!value) return false;
  if (!value->is_bool() || !value->as_bool()) return invalid("Confirm the reviewed Recipe differences explicitly.");
  return true;
}

KelmParam<void> require_close_confirmed(const json::Value& confirmed) {
  if (!confirmed.is_bool() || !confirmed.as_bool()) {
    return refuse(orchestrator::kelm_codes::confirmation_required,
                  "Confirm saving the open scenes and assets and closing Unity.");
  }
  return {};
}

KelmParam<std::optional<std::string>> read_avatar_global_object_id(const std::optional<json::Value>& value) {
  if (!value) return std::optional<std::string>();
  if (!value->is_string() || value->as_string().empty() || value->as_string().size() > 256 ||
      has_nul(value->as_string())) {
    return invalid("Invalid Avatar identity.");
  }
  return std::optional<std::string>(value->as_string());
}

KelmParam<std::string> read_revision_id(std::string id) {
  TELVO_TRY(id, required_text(std::move(id), "revisionId"));
  if (id.size() > 128 || !all_id_bytes(id)) return invalid("Invalid version record identity.");
  return id;
}

KelmParam<std::string> read_plan_digest(const json::Value& value) {
  if (!value.is_string() || !is_hex64(value.as_string())) return invalid("A reviewed plan digest is required.");
  return value.as_string();
}

KelmParam<std::string> read_changes_digest(const json::Value& value) {
  if (!value.is_string() || !is_hex64(value.as_string())) {
    return invalid("A reviewed fit changes digest is required.");
  }
  return value.as_string();
}

KelmParam<std::string> read_fit_id(const json::Value& value) {
  const bool ok = value.is_string() && value.as_string().size() >= 5 && value.as_string().size() <= 76 &&
                  value.as_string().starts_with("fit-") && all_id_bytes(value.as_string());
  if (!ok) return invalid("Invalid fit identity.");
  return value.as_string();
}

KelmParam<std::string> read_fit_name(std::string name) {
  TELVO_TRY(name, required_text(std::move(name), "name"));
  if (core::count_code_points(name) > 80 || core::is_blank_text(name)) {
    return invalid("A fit name is a single line of 1-80 characters.");
  }
  return name;
}

KelmParam<std::string> read_outfit_source_id(std::string id) {
  TELVO_TRY(id, required_text(std::move(id), "sourceId"));
  if (core::count_code_points(id) > 256 || has_nul(id)) return invalid("Invalid outfit source identity.");
  return id;
}

KelmParam<void> require_removal_confirmed(const json::Value& confirmed) {
  if (!confirmed.is_bool() || !confirmed.as_bool()) {
    return refuse(orchestrator::kelm_codes::confirmation_required, "Confirm the reviewed outfit removal.");
  }
  return {};
}

KelmParam<std::string> read_confirmed_menu(std::string menu, const json::Value& confirm_trusted_code) {
  TELVO_TRY(menu, required_text(std::move(menu), "menuId"));
  if (!is_hex64(menu) || !confirm_trusted_code.is_bool() || !confirm_trusted_code.as_bool()) {
    return refuse(orchestrator::kelm_codes::confirmation_required,
                  "Confirm the reviewed imported menu and its code/replay limits.");
  }
  return menu;
}

KelmParam<orchestrator::TexturePlatform> read_texture_platform(const json::Value& value) {
  auto platform = read_variant<orchestrator::TexturePlatform>(value);
  if (!platform) return invalid("Choose PC or Android.");
  return *platform;
}

KelmParam<orchestrator::TextureRank> read_target_rank(const json::Value& value) {
  using orchestrator::TextureRank;
  auto rank = read_variant<TextureRank>(value);
  if (!rank) return invalid("Choose a target texture rank.");
  if (*rank == TextureRank::very_poor || *rank == TextureRank::unknown) {
    return invalid("Choose Excellent, Good, Medium or Poor.");
  }
  return *rank;
}

KelmParam<orchestrator::RecipeApplyChoice> read_apply_choice(const json::Value& value) {
  auto choice = read_variant<orchestrator::RecipeApplyChoice>(value);
  if (!choice) return invalid("Choose how to apply the reviewed Recipe.");
  return *choice;
}

KelmParam<orchestrator::AssemblySelection> read_selection(json::Value value) {
  auto selection = json::from_value<orchestrator::AssemblySelection>(std::move(value));
  if (!selection.has_value()) return refuse(orchestrator::kelm_codes::selection_invalid, selection.error().to_string());
  return std::move(selection).value();
}

KelmParam<std::vector<orchestrator::SourceChoice>> read_source_choices(json::Value value) {
  auto choices = json::from_value<std::vector<orchestrator::SourceChoice>>(std::move(value));
  if (!choices.has_value()) return refuse(orchestrator::kelm_codes::sources_invalid, choices.error().to_string());
  return std::move(choices).value();
}

KelmParam<std::map<std::string, std::string>> read_recipe_sources(const json::Value& value) {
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
  if (!ok) return refuse(orchestrator::kelm_codes::recipe_sources_invalid, "Expected material source choices.");
  return sources;
}

KelmParam<std::vector<std::string>> read_sdk_fixes(const json::Value& value) {
  auto fixes = text_list(value);
  if (!fixes) return invalid("Name the SDK items to fix.");
  if (fixes->empty() || fixes->size() > 16 || has_invalid_bounded_text(*fixes)) {
    return invalid("Name between one and sixteen SDK items to fix.");
  }
  return std::move(*fixes);
}

KelmParam<bool> read_optimizer_enabled(const json::Value& value) {
  if (!value.is_bool()) return invalid("Choose whether Avatar Optimizer is enabled.");
  return value.as_bool();
}

KelmParam<std::vector<std::string>> read_review_materials(const json::Value& value,
                                                          const std::function<bool(std::string_view)>& is_material) {
  return read_review_list(value, 512, is_material, "Name the reviewed materials to change.",
                          "Name distinct reviewed materials to change.");
}

KelmParam<std::vector<std::string>> read_review_textures(const json::Value& value,
                                                         const std::function<bool(std::string_view)>& is_texture) {
  return read_review_list(value, 2048, is_texture, "Name reviewed textures.", "Choose distinct reviewed texture paths.");
}

KelmParam<std::uint64_t> read_capacity(const json::Value& value) {
  if (!value.is_unsigned() || value.as_unsigned() < 1 || value.as_unsigned() > 3) {
    return invalid("Capacity must be 1, 2 or 3.");
  }
  return value.as_unsigned();
}

KelmParam<std::uint64_t> read_expected_revision(const json::Value& value) {
  constexpr std::uint64_t kMax = 9'007'199'254'740'991ULL;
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

KelmParam<std::string> read_preview_path(std::string path) {
  TELVO_TRY(path, required_text(std::move(path), "path"));
  if (!orchestrator::is_valid_preview_path(path)) {
    return invalid("A preview path names a PNG under .telvo/previews.");
  }
  return path;
}

}  // namespace telvo::provider_host
