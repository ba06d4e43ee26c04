#include "orchestrator/kelm_production/selection_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(SourceRole, "auto", "avatar", "outfit", "dependency")
TELVO_JSON_ENUM(BindingMode, "merge_armature", "attach_to_bone")

TELVO_JSON_RECORD(SourceChoice, "SourceChoice", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::role>("role"))

TELVO_JSON_RECORD(OutfitBinding, "OutfitBinding", refuse_unknown,
                  field<&R::mode>("mode"),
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
                  field<&R::outfits>("outfits"))

}  // namespace telvo::orchestrator
