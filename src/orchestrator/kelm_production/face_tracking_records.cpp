#include "orchestrator/kelm_production/face_tracking_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(FaceTrackingMenu, "FaceTrackingMenu", refuse_unknown,
                  field<&R::id>("id"),
                  field<&R::source_id>("sourceId"),
                  field<&R::script_path>("scriptPath"),
                  field<&R::menu_path>("menuPath"))

namespace face_tracking {

TELVO_JSON_RECORD(Profile, "Profile", refuse_unknown,
                  field<&R::id>("id"),
                  field<&R::reference_count>("referenceCount"),
                  field<&R::matched>("matched"))

TELVO_JSON_RECORD(Mesh, "Mesh", refuse_unknown,
                  field<&R::renderer>("renderer"),
                  field<&R::blend_shape_count>("blendShapeCount"),
                  field<&R::missing_mesh>("missingMesh"),
                  field<&R::profiles>("profiles").with<json::ReadBy<&parse_face_tracking_profile_list_value>>())

TELVO_JSON_RECORD(Facts, "Facts", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::evidence>("evidence"),
                  field<&R::observed_at>("observedAt"),
                  field<&R::state>("state"),
                  field<&R::runtime>("runtime"),
                  field<&R::built_parameter_budget>("builtParameterBudget"),
                  field<&R::truncated>("truncated"),
                  field<&R::manual_replay_required>("manualReplayRequired"),
                  field<&R::expression_parameters_observed>("expressionParametersObserved"),
                  field<&R::source_synced_parameter_bits>("sourceSyncedParameterBits"),
                  field<&R::meshes>("meshes").with<json::ReadBy<&parse_face_tracking_mesh_list_value>>(),
                  field<&R::parameters>("parameters"),
                  field<&R::components>("components"),
                  field<&R::patch_menus>("patchMenus").with<json::ReadBy<&parse_face_tracking_menu_list_value>>())

}  // namespace face_tracking

Result<face_tracking::Facts, json::ReadError> parse_face_tracking_facts_value(json::Value value) {
  return json::from_value<face_tracking::Facts>(std::move(value));
}

Result<face_tracking::Mesh, json::ReadError> parse_face_tracking_mesh_value(json::Value value) {
  return json::from_value<face_tracking::Mesh>(std::move(value));
}
Result<face_tracking::Profile, json::ReadError> parse_face_tracking_profile_value(json::Value value) {
  return json::from_value<face_tracking::Profile>(std::move(value));
}
Result<FaceTrackingMenu, json::ReadError> parse_face_tracking_menu_value(json::Value value) {
  return json::from_value<FaceTrackingMenu>(std::move(value));
}

Result<std::vector<face_tracking::Mesh>, json::ReadError> parse_face_tracking_mesh_list_value(json::Value value) {
  return json::ListReadBy<&parse_face_tracking_mesh_value>::of(std::move(value));
}
Result<std::vector<face_tracking::Profile>, json::ReadError> parse_face_tracking_profile_list_value(json::Value value) {
  return json::ListReadBy<&parse_face_tracking_profile_value>::of(std::move(value));
}
Result<std::vector<FaceTrackingMenu>, json::ReadError> parse_face_tracking_menu_list_value(json::Value value) {
  return json::ListReadBy<&parse_face_tracking_menu_value>::of(std::move(value));
}

json::Value serialize_face_tracking_menu(const FaceTrackingMenu& menu) {
  return core::cant_fail(json::to_value(menu), "a menu holds texts only");
}

}  // namespace telvo::orchestrator
