#include "orchestrator/kelm_production/removal_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(OutfitRemovalRoot, "OutfitRemovalRoot", refuse_unknown,
                  field<&R::kind>("kind"),
                  field<&R::global_object_id>("globalObjectId"))

TELVO_JSON_RECORD(OutfitRemovalObject, "OutfitRemovalObject", refuse_unknown,
                  field<&R::global_object_id>("globalObjectId"),
                  field<&R::path>("path"),
                  field<&R::type_name>("typeName"),
                  field<&R::manual>("manual"))

TELVO_JSON_RECORD(OutfitRemoval, "OutfitRemoval", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::avatar_global_object_id>("avatarGlobalObjectId"),
                  field<&R::roots>("roots"),
                  field<&R::objects>("objects"),
                  field<&R::blocked_reason>("blockedReason"))

TELVO_JSON_RECORD(OutfitRemovalApplied, "OutfitRemovalApplied", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::avatar_global_object_id>("avatarGlobalObjectId"),
                  field<&R::deleted_object_ids>("deletedObjectIds"))

TELVO_JSON_RECORD(FaceTrackingPatch, "FaceTrackingPatch", refuse_unknown,
                  field<&R::menu_id>("menuId"),
                  field<&R::avatar_global_object_id>("avatarGlobalObjectId"),
                  field<&R::confirm_trusted_code>("confirmTrustedCode"))

}  // namespace telvo::orchestrator
