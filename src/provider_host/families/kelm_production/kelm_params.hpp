// The parameter rules of the Kelm production router: each reader takes the request's params
// object (whose keys the method table has already checked) and returns the parameter's checked
// value or its route error ("telvo.kelm_production." + code, message in "detail"). A wrong JSON
// type is the parameter's failure, never a crash; an absent key reads as JSON null.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"

namespace telvo::provider_host {

template <typename T>
using KelmParam = Result<T, core::AppErrorV1>;

// The key's non-empty text, else "params_invalid" "Missing <key>.".
KelmParam<std::string> read_required_text_param(const json::Object& params, std::string_view key);
// Some text is empty, longer than 600 characters or holds a NUL.
bool has_invalid_bounded_text(std::span<const std::string> texts);

// Material id -> source id, at most 64, ids of 1 to 100 ASCII letters, digits, "_" and "-",
// values of 1 to 256 bytes without NUL. Absent: no choices.
KelmParam<std::map<std::string, std::string>> read_material_choices(const json::Object& params);
// Absent: false; present: only true.
KelmParam<bool> read_recipe_differences_confirmed(const json::Object& params);
// "closeEditor": "confirmed" must be true.
KelmParam<void> require_close_confirmed(const json::Object& params);
// A non-empty text of at most 256 bytes without NUL.
KelmParam<std::string> read_avatar_global_object_id(const json::Object& params);
// At most 128 bytes of ASCII letters, digits, "_" and "-".
KelmParam<std::string> read_revision_id(const json::Object& params);
// 64 lower-case hexadecimal digits.
KelmParam<std::string> read_plan_digest(const json::Object& params);
KelmParam<std::string> read_changes_digest(const json::Object& params);
// "fit-" and 1 to 72 more ASCII letters, digits, "_" or "-".
KelmParam<std::string> read_fit_id(const json::Object& params);
// At most 80 characters, not only white space.
KelmParam<std::string> read_fit_name(const json::Object& params);
// removeOutfit and planOutfitRemoval: at most 256 characters, no NUL.
KelmParam<std::string> read_outfit_source_id(const json::Object& params);
// removeOutfit: "confirmed" must be true.
KelmParam<void> require_removal_confirmed(const json::Object& params);
// faceTrackingPatch: "menuId" (text, 64 lower-case hex digits) with "confirmTrustedCode" true.
KelmParam<std::string> read_confirmed_menu(const json::Object& params);

KelmParam<orchestrator::TexturePlatform> read_texture_platform(const json::Object& params);
// A rank, and one of excellent, good, medium, poor.
KelmParam<orchestrator::TextureRank> read_target_rank(const json::Object& params);
KelmParam<orchestrator::RecipeApplyChoice> read_apply_choice(const json::Object& params);
// "selection_invalid" with the reader's text.
KelmParam<orchestrator::AssemblySelection> read_selection(const json::Object& params);
// "sources_invalid" with the reader's text.
KelmParam<std::vector<orchestrator::SourceChoice>> read_source_choices(const json::Object& params);
// exportRecipe: material id -> BOOTH product id.
KelmParam<std::map<std::string, std::string>> read_recipe_sources(const json::Object& params);
// 1 to 16 names.
KelmParam<std::vector<std::string>> read_sdk_fixes(const json::Object& params);
KelmParam<bool> read_optimizer_enabled(const json::Object& params);
// 1 to 512 distinct paths accepted by `is_material`.
KelmParam<std::vector<std::string>> read_review_materials(const json::Object& params,
                                                          const std::function<bool(std::string_view)>& is_material);
// 1 to 2048 distinct paths accepted by `is_texture`.
KelmParam<std::vector<std::string>> read_review_textures(const json::Object& params,
                                                         const std::function<bool(std::string_view)>& is_texture);
// 1, 2 or 3 as a JSON integer without sign or fraction.
KelmParam<std::uint64_t> read_capacity(const json::Object& params);
// 1 to 2^53 - 1; an integral float is taken as its integer.
KelmParam<std::uint64_t> read_expected_revision(const json::Object& params);
// previewImage: a preview path.
KelmParam<std::string> read_preview_path(const json::Object& params);

}  // namespace telvo::provider_host
