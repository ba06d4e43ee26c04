#include "unity_bridge/bridge_files.hpp"

#include "core/json_codec.hpp"

namespace telvo::unity_bridge {

TELVO_JSON_RECORD(EditorHandshake, "EditorHandshake", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::pid>("pid"),
                  field<&R::editor_version>("editorVersion"),
                  field<&R::occurred_at>("occurredAt"))

Result<UnityResult, json::ReadError> read_bridge_result(std::string_view bytes) {
  return json::from_slice<UnityResult>(bytes);
}

Result<EditorHandshake, json::ReadError> deserialize_editor_handshake(std::string_view bytes) {
  return json::from_slice<EditorHandshake>(bytes);
}

}  // namespace telvo::unity_bridge
