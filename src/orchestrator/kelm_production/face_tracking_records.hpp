// The face-tracking evidence that every Kelm job of the editor package reports under the facts'
// "faceTracking": the `Facts` record with its `Mesh` and `Profile` entries, and the creator menus
// (`FaceTrackingMenu`) a face-tracking patch may run. The readers decide shape and types only
// (every key required, no other key accepted, object or array form); which values a line accepts
// is the patch's business. Only the menu is ever written.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

struct FaceTrackingMenu {
  std::string id;  // SHA-256 hex of sourceId "\n" scriptPath "\n" menuPath
  std::string source_id;
  std::string script_path;
  std::string menu_path;
  friend bool operator==(const FaceTrackingMenu&, const FaceTrackingMenu&) = default;
};
TELVO_JSON_DECLARE_RECORD(FaceTrackingMenu);

namespace face_tracking {

struct Profile {
  std::string id;
  std::uint64_t reference_count = 0;
  std::vector<std::string> matched;
  friend bool operator==(const Profile&, const Profile&) = default;
};
TELVO_JSON_DECLARE_RECORD(Profile);

struct Mesh {
  std::string renderer;
  std::uint32_t blend_shape_count = 0;
  bool missing_mesh = false;
  std::vector<Profile> profiles;
  friend bool operator==(const Mesh&, const Mesh&) = default;
};
TELVO_JSON_DECLARE_RECORD(Mesh);

struct Facts {
  std::string schema_version;
  std::string evidence;
  std::string observed_at;
  std::string state;
  std::string runtime;
  std::string built_parameter_budget;
  bool truncated = false;
  bool manual_replay_required = false;
  bool expression_parameters_observed = false;
  std::uint32_t source_synced_parameter_bits = 0;
  std::vector<Mesh> meshes;
  std::vector<std::string> parameters;
  std::vector<std::string> components;
  std::vector<FaceTrackingMenu> patch_menus;
  friend bool operator==(const Facts&, const Facts&) = default;
};
TELVO_JSON_DECLARE_RECORD(Facts);

}  // namespace face_tracking

// Readers of parsed values, each consuming its value; the facts read their lists through the list
// readers, and those each element through the element readers.
Result<face_tracking::Facts, json::ReadError> parse_face_tracking_facts_value(json::Value value);
Result<face_tracking::Mesh, json::ReadError> parse_face_tracking_mesh_value(json::Value value);
Result<face_tracking::Profile, json::ReadError> parse_face_tracking_profile_value(json::Value value);
Result<FaceTrackingMenu, json::ReadError> parse_face_tracking_menu_value(json::Value value);
Result<std::vector<face_tracking::Mesh>, json::ReadError> parse_face_tracking_mesh_list_value(json::Value value);
Result<std::vector<face_tracking::Profile>, json::ReadError> parse_face_tracking_profile_list_value(json::Value value);
Result<std::vector<FaceTrackingMenu>, json::ReadError> parse_face_tracking_menu_list_value(json::Value value);
// {id, sourceId, scriptPath, menuPath}; cannot fail.
json::Value serialize_face_tracking_menu(const FaceTrackingMenu& menu);

}  // namespace telvo::orchestrator
