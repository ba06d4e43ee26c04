#include "orchestrator/kelm_production/selection_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(SourceRole, "auto", "avatar", "outfit", "dependency")
TELVO_JSON_ENUM(BindingMode, "merge_armature", "attach_to_bone")

TELVO_JSON_RECORD(SourceChoice, "SourceChoice", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::role>("role"))

TELVO_JSON_RECORD(OutfitBinding, "OutfitBinding", refuse_unknown,
                  field<&R::mode>("mode").with<json::ReadBy<&deserialize_binding_mode_from_value>>(),
                  field<&R::bone>("bone"),
                  field<&R::toggle_name>("toggleName"),
                  field<&R::active>("active"),
                  field<&R::saved>("saved").defaulted().omit_when_true(),
                  field<&R::group>("group").defaulted().omit_when_empty())

TELVO_JSON_RECORD(OutfitSelection, "OutfitSelection", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::prefab_path>("prefabPath"),
                  flatten_base<R, OutfitBinding>())

TELVO_JSON_RECORD(AssemblySelection, "AssemblySelection", refuse_unknown,
                  field<&R::avatar_prefab>("avatarPrefab"),
                  field<&R::outfits>("outfits").with<json::ReadBy<&deserialize_outfit_selection_list_from_value>>())

Result<std::vector<OutfitSelection>, json::ReadError> deserialize_outfit_selection_list_from_value(json::Value value) {
  return json::ListReadBy<&deserialize_outfit_selection_from_value>::of(std::move(value));
}

Result<OutfitSelection, json::ReadError> deserialize_outfit_selection_from_value(json::Value value) {
  return json::from_value<OutfitSelection>(std::move(value));
}

Result<BindingMode, json::ReadError> deserialize_binding_mode_from_value(json::Value value) {
  return json::from_value<BindingMode>(std::move(value));
}

}  // namespace telvo::orchestrator
