#include "orchestrator/kelm_recipe/recipe_scene_compare.hpp"

#include <algorithm>
#include <set>

#include "core/json_codec.hpp"
#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_recipe/recipe_apply_plan.hpp"
#include "orchestrator/kelm_recipe/recipe_conversions.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "orchestrator/kelm_recipe/recipe_materials.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::size_t kMaxOwnedAvatars = 64;
constexpr std::size_t kMaxAvatarIdentityBytes = 256;

core::AppErrorV1 scene_unverified(std::string message) {
  return build_kelm_production_error(kelm_codes::recipe_scene_unverified, std::move(message));
}

const json::Value* member(const json::Value* object, std::string_view name) {
  return object != nullptr ? object->get(name) : nullptr;
}

std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

std::optional<AssemblySelection> read_selection(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  auto selection = json::from_value<AssemblySelection>(*value);
  if (!selection) return std::nullopt;
  return std::move(*selection);
}

Result<void, core::AppErrorV1> check_package_versions(const ProductionRecipe& recipe, const ProductionRun& run) {
  const json::Value* versions = run.result.get("packageVersions");
  std::map<std::string, std::string> observed;
  if (versions == nullptr || !versions->is_object()) {
    return unexpected(scene_unverified("Reinspect the installed package versions."));
  }
  for (const json::Member& entry : versions->as_object()) {
    if (!entry.value.is_string()) return unexpected(scene_unverified("Reinspect the installed package versions."));
    observed[entry.key] = entry.value.as_string();
  }
  for (const auto& [name, version] : recipe.packages) {
    const auto it = observed.find(name);
    if (it != observed.end() && it->second == version) continue;
    const std::string seen = it == observed.end() ? "no observed version" : it->second;
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_dependency_conflict,
        name + " requires " + version + "; this project has " + seen + ". Resolve this dependency before applying the Recipe."));
  }
  return {};
}

Result<std::vector<RecipeAvatarTarget>, core::AppErrorV1> collect_avatar_targets(const json::Value* facts,
                                                                                 const std::optional<std::string>& identified) {
  std::vector<RecipeAvatarTarget> targets;
  const json::Value* avatars = member(facts, "avatars");
  if (avatars != nullptr && avatars->is_array()) {
    if (avatars->as_array().size() > kMaxOwnedAvatars) {
      return unexpected(scene_unverified("Too many owned Avatars to select safely."));
    }
    std::set<std::string> seen;
    for (const json::Value& avatar : avatars->as_array()) {
      const std::optional<std::string> id = text_of(avatar.get("globalObjectId"));
      if (!id || id->empty() || id->size() > kMaxAvatarIdentityBytes) {
        return unexpected(scene_unverified("An owned Avatar has no usable identity."));
      }
      if (!seen.insert(*id).second) {
        return unexpected(scene_unverified("Multiple Avatar observations have the same identity."));
      }
      targets.push_back(RecipeAvatarTarget{*id, text_of(avatar.get("name")).value_or("Avatar"),
                                           read_selection(avatar.get("observedSelection")).has_value()});
    }
  }
  if (targets.empty() && identified) {
    targets.push_back(RecipeAvatarTarget{*identified, text_of(member(facts, "avatarName")).value_or("Avatar"), true});
  }
  return targets;
}

// The observation of the selected avatar: the facts themselves for the identified one.
const json::Value* avatar_observation(const json::Value* facts, const std::optional<std::string>& identified,
                                      const std::string& selected) {
  if (identified && *identified == selected) return facts;
  const json::Value* avatars = member(facts, "avatars");
  if (avatars == nullptr || !avatars->is_array()) return nullptr;
  for (const json::Value& avatar : avatars->as_array()) {
    if (text_of(avatar.get("globalObjectId")) == selected) return &avatar;
  }
  return nullptr;
}

// Readiness, the recipe's selection and whether it can be applied (the plan's materials are set).
Result<void, core::AppErrorV1> settle_recipe_selection(RecipeApplyPlan& plan, const ProductionRun& run,
                                                       const ProductionRecipe& recipe) {
  std::map<std::string, std::string> sources;
  for (auto& [material_id, source_id] : collect_material_source_pairs(plan.materials)) sources[material_id] = source_id;
  ProductionRun candidate_run = run;
  retain_sources_matching_resolutions(candidate_run.sources, plan.materials);
  std::set<std::string> kept;
  for (const PreparedSource& source : candidate_run.sources) kept.insert(source.source_id);
  std::erase_if(candidate_run.prefabs, [&kept](const PrefabCandidate& c) { return !kept.contains(c.source_id); });

  bool prepared = false;
  std::optional<RecipeResolution> reconciliation;
  if (sources.size() == recipe.materials.size()) {
    prepared = std::all_of(sources.begin(), sources.end(),
                           [&kept](const auto& entry) { return kept.contains(entry.second); });
    TELVO_TRY(reconciliation, resolve_recipe_materials(recipe, candidate_run, plan.materials));
  }
  if (reconciliation && reconciliation->selection) {
    plan.recipe_selection = *reconciliation->selection;
  } else {
    plan.recipe_selection = AssemblySelection{recipe.avatar.prefab_path, {}};
  }
  if (reconciliation) plan.recipe_differences = reconciliation->differences;
  plan.can_apply = false;
  if (reconciliation && reconciliation->selection && prepared) {
    TELVO_TRY_VOID(validate_assembly_selection(run, plan.recipe_selection, false));
    plan.can_apply = true;
  }
  if (plan.can_apply) {
    if (plan.recipe_selection.avatar_prefab != plan.current_selection.avatar_prefab) {
      plan.overlay_blocker =
          "The Recipe uses a different Avatar prefab. Choose a new Avatar; field priority cannot identify an "
          "equivalent target.";
    }
  } else {
    plan.overlay_blocker = prepared ? "A declared Recipe prefab is missing from the inspected packages."
                                    : "Import the resolved packages and inspect them in Unity before applying this Recipe.";
  }
  return {};
}

std::vector<AppliedFit> applied_fits_of_plan(KelmProductionService& service, const ProductionRun& run,
                                             const RecipeApplyPlan& plan, const std::vector<RecipeFit>& recipe_fits) {
  KelmFitServices& fit_services = service.fits();
  std::vector<AppliedFit> fits = fit_services.load_applied_fits(service, run, plan.recipe_selection, recipe_fits);
  for (const OutfitSelection& outfit : plan.current_selection.outfits) {
    const bool covered = std::any_of(fits.begin(), fits.end(),
                                     [&outfit](const AppliedFit& f) { return f.source_id == outfit.source_id; });
    if (covered) continue;
    const AssemblySelection single{plan.current_selection.avatar_prefab, {outfit}};
    for (AppliedFit& fit : fit_services.load_applied_fits(service, run, single, recipe_fits)) {
      fits.push_back(std::move(fit));
    }
  }
  return fits;
}

}  // namespace

Result<RecipeApplyPlan, core::AppErrorV1> compare_recipe_with_scene(const ProductionRun& run,
                                                                    const ProductionRecipe& recipe,
                                                                    const std::optional<std::string>& avatar_global_object_id,
                                                                    std::vector<RecipeMaterialResolution> resolutions,
                                                                    const std::map<std::string, std::string>& choices) {
  TELVO_TRY_VOID(check_recipe_header(recipe));
  if (recipe.editor_version != run.editor.version) {
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_editor_mismatch,
        "The Recipe requires a different Unity Editor. Prepare an independent project with that Editor."));
  }
  TELVO_TRY_VOID(check_package_versions(recipe, run));

  const json::Value* facts = run.result.get("facts");
  const std::optional<std::string> identified = text_of(member(facts, "avatarGlobalObjectId"));
  TELVO_TRY(std::vector<RecipeAvatarTarget> targets, collect_avatar_targets(facts, identified));
  const std::optional<std::string> selected = avatar_global_object_id ? avatar_global_object_id : identified;
  if (!selected) return unexpected(scene_unverified("The actual Avatar object has not been identified."));
  const auto target = std::find_if(targets.begin(), targets.end(),
                                   [&selected](const RecipeAvatarTarget& t) { return t.global_object_id == *selected; });
  if (target == targets.end()) {
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_target_missing, "The selected Avatar is not an observed owned object. Reinspect before selecting it."));
  }
  const json::Value* observation = avatar_observation(facts, identified, *selected);
  if (observation == nullptr) return unexpected(scene_unverified("The selected Avatar observation is missing."));
  std::optional<AssemblySelection> current = read_selection(observation->get("observedSelection"));
  if (!current) {
    return unexpected(scene_unverified(
        "Current object identities and relationships are not verified. Reinspect and resolve the named scene "
        "diagnostics first."));
  }
  TELVO_TRY_VOID(validate_assembly_selection(run, *current, false));

  RecipeApplyPlan plan;
  plan.run_id = run.run_id;
  plan.recipe_id = recipe.recipe_id;
  plan.title = recipe.title;
  plan.avatar_name = target->name;
  plan.avatar_global_object_id = *selected;
  plan.current_selection = std::move(*current);
  plan.targets = std::move(targets);
  plan.materials = std::move(resolutions);
  plan.material_choices = choices;
  TELVO_TRY_VOID(settle_recipe_selection(plan, run, recipe));
  add_recipe_apply_conflicts(plan, run.sources);
  plan.retained_outfits = count_retained_outfits(plan.current_selection, plan.recipe_selection);
  return plan;
}

Result<RecipeApplyPlan, core::AppErrorV1> build_recipe_apply_plan(KelmProductionService& service,
                                                                  std::string_view run_id, std::string_view recipe_id,
                                                                  const std::optional<std::string>& avatar_global_object_id,
                                                                  const std::map<std::string, std::string>& choices) {
  TELVO_TRY(const ProductionRun run, load_production_run(service, run_id));
  if (needs_face_tracking_manual_replay(run)) return unexpected(face_tracking_manual_replay_error());
  if (run.phase != "succeeded" && run.phase != "ready") {
    return unexpected(
        build_kelm_production_error(kelm_codes::inspect_required, "Reinspect the retained Avatar before applying a Recipe."));
  }
  TELVO_TRY(const FingerprintCheck fingerprint, check_project_fingerprint(service, run));
  if (!fingerprint.matches) {
    return unexpected(
        build_kelm_production_error(kelm_codes::project_drift, "The project changed. Reinspect it before comparing the Recipe."));
  }
  const SavedRecipeStore store = saved_recipe_store_of(service);
  TELVO_TRY(const StoredRecipeDocument document, load_saved_recipe(store, recipe_id));
  TELVO_TRY(const ProductionRecipe recipe, load_recipe_and_origin(store, recipe_id));
  TELVO_TRY(std::vector<RecipeMaterialResolution> resolutions,
            service.unity_adapter().find_recipe_material_candidates(recipe, choices));
  TELVO_TRY(RecipeApplyPlan plan,
            compare_recipe_with_scene(run, recipe, avatar_global_object_id, std::move(resolutions), choices));

  ProductionRun working = run;
  working.recipe_material_sources.clear();
  for (auto& [material_id, source_id] : collect_material_source_pairs(plan.materials)) {
    working.recipe_material_sources[material_id] = source_id;
  }
  std::vector<RecipeFit> recipe_fits;
  if (plan.can_apply) {
    TELVO_TRY(RecipeResolution reconciliation, resolve_recipe_materials(recipe, working, plan.materials));
    if (reconciliation.adjustments) recipe_fits = std::move(reconciliation.adjustments->fits);
  }
  for (const AppliedFit& fit : applied_fits_of_plan(service, working, plan, recipe_fits)) {
    plan.fits.push_back(applied_fit_reference(fit));
  }

  TELVO_TRY_MAP(json::Value run_value, serialize_production_run(working), recipe_comparison_unbound_error);
  TELVO_TRY_MAP(json::Value document_value, json::to_value(document), recipe_comparison_unbound_error);
  TELVO_TRY_MAP(json::Value plan_value, json::to_value(plan), recipe_comparison_unbound_error);
  json::Object bound;
  bound.insert("operation", json::Value("apply_recipe"));
  bound.insert("run", std::move(run_value));
  bound.insert("recipe", std::move(document_value));
  bound.insert("comparison", std::move(plan_value));
  plan.plan_digest = hex_lower(sha256_digest_bytes(encode_json_value_compact(json::Value(std::move(bound)))));
  return plan;
}

}  // namespace telvo::orchestrator
