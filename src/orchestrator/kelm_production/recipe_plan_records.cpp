#include "orchestrator/kelm_production/recipe_plan_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

namespace {

// The summary as one flat record: the five details are present together or not at all.
struct RecipeSummaryWire {
  std::string recipe_id;
  std::uint64_t revision = 0;
  std::string title;
  std::string updated_at;
  std::optional<std::string> avatar_name;
  std::optional<std::uint64_t> outfit_count;
  std::optional<std::uint64_t> material_count;
  std::optional<std::uint64_t> package_count;
  std::optional<std::vector<std::string>> booth_product_ids;
};
TELVO_JSON_DECLARE_RECORD(RecipeSummaryWire);

TELVO_JSON_RECORD(RecipeSummaryWire, "RecipeSummary", refuse_unknown,
                  field<&R::recipe_id>("recipeId"),
                  field<&R::revision>("revision"),
                  field<&R::title>("title"),
                  field<&R::updated_at>("updatedAt"),
                  field<&R::avatar_name>("avatarName").null_refused().omit_when_absent(),
                  field<&R::outfit_count>("outfitCount").null_refused().omit_when_absent(),
                  field<&R::material_count>("materialCount").null_refused().omit_when_absent(),
                  field<&R::package_count>("packageCount").null_refused().omit_when_absent(),
                  field<&R::booth_product_ids>("boothProductIds").null_refused().omit_when_absent())

Result<json::Value, json::WriteError> write_recipe_summary(const RecipeSummary& s) {
  RecipeSummaryWire w{s.recipe_id, s.revision, s.title, s.updated_at, {}, {}, {}, {}, {}};
  if (s.details) {
    w.avatar_name = s.details->avatar_name;
    w.outfit_count = s.details->outfit_count;
    w.material_count = s.details->material_count;
    w.package_count = s.details->package_count;
    w.booth_product_ids = s.details->booth_product_ids;
  }
  return json::to_value(w);
}

Result<void, json::ReadError> read_recipe_summary(json::Value& v, RecipeSummary& out) {
  TELVO_TRY(RecipeSummaryWire w, json::from_value<RecipeSummaryWire>(std::move(v)));
  const int given = int(w.avatar_name.has_value()) + int(w.outfit_count.has_value()) +
                    int(w.material_count.has_value()) + int(w.package_count.has_value()) +
                    int(w.booth_product_ids.has_value());
  if (given != 0 && given != 5) {
    return unexpected(json::ReadError::plain("recipe summary details must be given all together"));
  }
  out = RecipeSummary{std::move(w.recipe_id), w.revision, std::move(w.title), std::move(w.updated_at), {}};
  if (given == 5) {
    out.details = RecipeSummaryDetails{std::move(*w.avatar_name), *w.outfit_count, *w.material_count,
                                       *w.package_count, std::move(*w.booth_product_ids)};
  }
  return {};
}

}  // namespace

TELVO_JSON_ENUM(RecipeMaterialStatus, "ready", "material_choice_required", "material_not_downloaded",
                "material_not_owned", "material_missing")
TELVO_JSON_ENUM(RecipeDifferenceKind, "material_file_changed", "prefab_mapped", "prefab_missing",
                "fit_objects_missing", "lighting_material_missing")

TELVO_JSON_RECORD(MaterialPackage, "MaterialPackage", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::package_name>("packageName"),
                  field<&R::sha256>("sha256"))

TELVO_JSON_RECORD(RecipeMaterialResolution, "RecipeMaterialResolution", refuse_unknown,
                  field<&R::material_id>("materialId"),
                  field<&R::package_name>("packageName"),
                  field<&R::booth_product_id>("boothProductId"),
                  field<&R::status>("status"),
                  field<&R::resolved>("resolved"),
                  field<&R::candidates>("candidates"),
                  field<&R::download_names>("downloadNames"))

TELVO_JSON_RECORD(RecipeMaterialPlan, "RecipeMaterialPlan", refuse_unknown,
                  field<&R::recipe_id>("recipeId"),
                  field<&R::materials>("materials"),
                  field<&R::material_choices>("materialChoices"),
                  field<&R::ready>("ready"),
                  field<&R::plan_digest>("planDigest"))

TELVO_JSON_RECORD(RecipeDifference, "RecipeDifference", refuse_unknown,
                  field<&R::kind>("kind"),
                  field<&R::material_id>("materialId"),
                  field<&R::before>("before"),
                  field<&R::after>("after"),
                  field<&R::rule>("rule"),
                  field<&R::paths>("paths"),
                  field<&R::count>("count"))

TELVO_JSON_RECORD(RecipeShareMaterial, "RecipeShareMaterial", refuse_unknown,
                  field<&R::material_id>("materialId"),
                  field<&R::package_name>("packageName"),
                  field<&R::candidates>("candidates"),
                  field<&R::selected_product_id>("selectedProductId"))

TELVO_JSON_RECORD(RecipeSharePlan, "RecipeSharePlan", refuse_unknown,
                  field<&R::recipe_id>("recipeId"),
                  field<&R::revision>("revision"),
                  field<&R::title>("title"),
                  field<&R::materials>("materials"),
                  field<&R::plan_digest>("planDigest"))

TELVO_JSON_KIND(RecipeSummary, write_recipe_summary, read_recipe_summary)

}  // namespace telvo::orchestrator
