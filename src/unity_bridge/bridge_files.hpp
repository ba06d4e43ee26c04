// The files an editor hands back through `.telvo/bridge`: the result of one command and the
// handshake of an interactive editor, read from their bytes.
//
// Readers accept the object form or the array form of a record, skip unknown keys, refuse a key
// given twice and anything after the value. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "unity_bridge/bridge_records.hpp"

namespace telvo::unity_bridge {

// An interactive editor's announcement that it has the project open.
struct EditorHandshake {
  std::string schema_version;  // accepted when "1.0"
  std::uint32_t pid = 0;
  std::string editor_version;
  std::string occurred_at;
  friend bool operator==(const EditorHandshake&, const EditorHandshake&) = default;
};
TELVO_JSON_DECLARE_RECORD(EditorHandshake);

Result<UnityResult, json::ReadError> read_bridge_result(std::string_view bytes);
Result<EditorHandshake, json::ReadError> deserialize_editor_handshake(std::string_view bytes);

}  // namespace telvo::unity_bridge
