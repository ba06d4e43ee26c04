#include "orchestrator/kelm_production/recipe_records.hpp"

#include "core/json_codec.hpp"
#include "orchestrator/kelm_production/text_map_readers.hpp"

namespace telvo::orchestrator {

namespace {

Result<json::Value, json::WriteError> write_source_statement(const RecipeSourceStatement& s) {
  if (const auto* id = std::get_if<std::string>(&s.value)) return json::WriteResult(*id);
  return json::to_value(std::get<BoothRecipeSource>(s.value));
}

struct SourceStatementName {
  static std::string_view get() { return "RecipeSourceStatement"; }
};
using SourceStatementAlternatives = json::Untagged<RecipeSourceStatement, SourceStatementName, std::string, BoothRecipeSource>;

// From text the value is buffered as a whole first, as from a parsed value, except that a key
// repeated in the statement's own object is kept in mind: it fails the BOOTH form, which takes
// each of its keys once, and with it the statement.
Result<void, json::ReadError> read_source_statement_text(json::TextIn& in, void* out) {
  TELVO_TRY(const char start, in.peek_value_start());
  json::Value buffered;
  bool repeated = false;
  if (start == '{') {
    TELVO_TRY_VOID(in.begin_object("a map"));
    json::Object members;
    bool first = true;
    std::string key;
    for (;;) {
      TELVO_TRY(const bool more, in.next_key(first, key));
      if (!more) break;
      TELVO_TRY_VOID(in.read_colon());
      json::Value member;
      TELVO_TRY_VOID(in.read_value(member));
      repeated = repeated || members.contains(key);
      members.insert(key, std::move(member));
    }
    TELVO_TRY_VOID(in.end_object());
    buffered = json::Value(std::move(members));
  } else {
    TELVO_TRY_VOID(in.read_value(buffered));
  }
  if (!repeated && SourceStatementAlternatives::read(buffered, out)) return {};
  return unexpected(in.error(json::untagged_mismatch(SourceStatementName::get()).message));
}

}  // namespace

TELVO_JSON_RECORD(RecipeMaterial, "RecipeMaterial", refuse_unknown,
                  field<&R::id>("id"),
                  field<&R::package_name>("packageName"),
                  field<&R::sha256>("sha256"),
                  field<&R::booth_product_id>("boothProductId").null_refused().omit_when_absent())

TELVO_JSON_RECORD(RecipePrefab, "RecipePrefab", refuse_unknown,
                  field<&R::material_id>("materialId"),
                  field<&R::prefab_path>("prefabPath"),
                  field<&R::prefab_guid>("prefabGuid").null_refused().omit_when_absent())

TELVO_JSON_RECORD(RecipeOutfit, "RecipeOutfit", refuse_unknown,
                  field<&R::material_id>("materialId"),
                  field<&R::prefab_path>("prefabPath"),
                  field<&R::prefab_guid>("prefabGuid").null_refused().omit_when_absent(),
                  flatten_base<R, OutfitBinding>())

TELVO_JSON_RECORD(RecipeFit, "RecipeFit", refuse_unknown,
                  field<&R::material_id>("materialId"),
                  field<&R::objects>("objects"))

TELVO_JSON_RECORD(RecipeLighting, "RecipeLighting", refuse_unknown,
                  field<&R::material_id>("materialId").null_refused().omit_when_absent(),
                  field<&R::material>("material"),
                  field<&R::min>("min"),
                  field<&R::max>("max"))

TELVO_JSON_RECORD(RecipeAdjustments, "RecipeAdjustments", refuse_unknown,
                  field<&R::lighting>("lighting"),
                  field<&R::sdk_fixes>("sdkFixes"),
                  field<&R::fits>("fits").defaulted().omit_when_empty(),
                  field<&R::optimizer>("optimizer").defaulted().omit_when_false())

TELVO_JSON_RECORD(ProductionRecipe, "ProductionRecipe", refuse_unknown,
                  field<&R::format_version>("formatVersion"),
                  field<&R::recipe_id>("recipeId"),
                  field<&R::title>("title"),
                  field<&R::editor_version>("editorVersion"),
                  field<&R::materials>("materials"),
                  field<&R::avatar>("avatar"),
                  field<&R::outfits>("outfits"),
                  field<&R::packages>("packages"),
                  field<&R::adjustments>("adjustments").defaulted().omit_when_absent())

TELVO_JSON_RECORD(BoothRecipeSource, "BoothRecipeSource", refuse_unknown,
                  field<&R::booth_product_id>("boothProductId"),
                  field<&R::shop_name>("shopName").null_refused().omit_when_absent())

const json::KindTable& kind_table(json::Tag<RecipeSourceStatement>) {
  static const auto& table = *new json::KindTable(
      [](const void* v) { return write_source_statement(*static_cast<const RecipeSourceStatement*>(v)); },
      &SourceStatementAlternatives::read, &read_source_statement_text);
  return table;
}

TELVO_JSON_RECORD(SharedRecipe, "SharedRecipe", refuse_unknown,
                  field<&R::format_version>("formatVersion"),
                  field<&R::recipe>("recipe"),
                  field<&R::sources>("sources"))

TELVO_JSON_RECORD(RecipeShareExport, "RecipeShareExport", refuse_unknown,
                  field<&R::share_code>("shareCode"),
                  field<&R::file_text>("fileText"),
                  field<&R::document>("document"))

TELVO_JSON_RECORD(StoredRecipeDocument, "StoredRecipeDocument", skip_unknown,
                  field<&R::recipe>("recipe"),
                  field<&R::revision>("revision"),
                  field<&R::updated_at>("updatedAt"))

TELVO_JSON_RECORD(RecipeOrigin, "RecipeOrigin", refuse_unknown,
                  field<&R::recipe_digest>("recipeDigest"),
                  field<&R::pending_rename_digest>("pendingRenameDigest").omit_when_absent(),
                  field<&R::inputs>("inputs").with<json::TextReadBy<&parse_string_list_map_json>>(),
                  field<&R::references_observed>("referencesObserved"),
                  field<&R::received_sources>("receivedSources").with<json::TextReadBy<&parse_string_map_json>>(),
                  field<&R::received_statements>("receivedStatements").defaulted().omit_when_empty())

TELVO_JSON_ENUM(RecipeApplyChoice, "recipe_wins", "avatar_wins", "new_avatar")

TELVO_JSON_RECORD(RecipeApplyConflict, "RecipeApplyConflict", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::package_name>("packageName"),
                  field<&R::field>("field"),
                  field<&R::current>("current"),
                  field<&R::incoming>("incoming"))

TELVO_JSON_RECORD(RecipeAvatarTarget, "RecipeAvatarTarget", refuse_unknown,
                  field<&R::global_object_id>("globalObjectId"),
                  field<&R::name>("name"),
                  field<&R::verified>("verified"))

TELVO_JSON_RECORD(RecipeApplyPlan, "RecipeApplyPlan", refuse_unknown,
                  field<&R::run_id>("runId"),
                  field<&R::recipe_id>("recipeId"),
                  field<&R::title>("title"),
                  field<&R::avatar_name>("avatarName"),
                  field<&R::avatar_global_object_id>("avatarGlobalObjectId"),
                  field<&R::plan_digest>("planDigest"),
                  field<&R::conflicts>("conflicts"),
                  field<&R::retained_outfits>("retainedOutfits"),
                  field<&R::overlay_blocker>("overlayBlocker"),
                  field<&R::recipe_selection>("recipeSelection"),
                  field<&R::current_selection>("currentSelection"),
                  field<&R::targets>("targets"),
                  field<&R::fits>("fits"),
                  field<&R::materials>("materials"),
                  field<&R::material_choices>("materialChoices"),
                  field<&R::recipe_differences>("recipeDifferences"),
                  field<&R::can_apply>("canApply"))

TELVO_JSON_RECORD(RecipeApplyTarget, "RecipeApplyTarget", refuse_unknown,
                  field<&R::avatar_global_object_id>("avatarGlobalObjectId"),
                  field<&R::new_avatar_key>("newAvatarKey"),
                  field<&R::write_source_ids>("writeSourceIds"))

}  // namespace telvo::orchestrator
