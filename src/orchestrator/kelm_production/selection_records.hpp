// The source choices and the avatar-and-outfit selection of a Kelm production run, shared by the
// run document, its revisions, recipe apply plans and the bridge payloads of the Unity adapter.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

enum class SourceRole : std::uint8_t { auto_role, avatar, outfit, dependency };
TELVO_JSON_DECLARE_ENUM(SourceRole);

enum class BindingMode : std::uint8_t { merge_armature, attach_to_bone };
TELVO_JSON_DECLARE_ENUM(BindingMode);

struct SourceChoice {
  std::string source_id;
  SourceRole role = SourceRole::auto_role;
  friend bool operator==(const SourceChoice&, const SourceChoice&) = default;
};
TELVO_JSON_DECLARE_RECORD(SourceChoice);

// How an outfit is put on the avatar and toggled, shared by the run's selection and the recipe;
// written after the outfit's own fields. `saved` is written only when false and `group` only
// when not empty.
struct OutfitBinding {
  BindingMode mode = BindingMode::merge_armature;
  std::string bone;
  std::string toggle_name;
  bool active = false;
  bool saved = true;
  std::string group;
  friend bool operator==(const OutfitBinding&, const OutfitBinding&) = default;
};
TELVO_JSON_DECLARE_RECORD(OutfitBinding);

struct OutfitSelection : OutfitBinding {
  std::string source_id;
  std::string prefab_path;
  friend bool operator==(const OutfitSelection&, const OutfitSelection&) = default;
};
TELVO_JSON_DECLARE_RECORD(OutfitSelection);

struct AssemblySelection {
  std::string avatar_prefab;
  std::vector<OutfitSelection> outfits;
  friend bool operator==(const AssemblySelection&, const AssemblySelection&) = default;
};
TELVO_JSON_DECLARE_RECORD(AssemblySelection);

// The readers of parsed values through which the selection records read their members (each
// consumes the value): an AssemblySelection's `outfits` list, each outfit, and a binding's `mode`
// (a text naming the variant, or an object whose single member names it).
Result<std::vector<OutfitSelection>, json::ReadError> deserialize_outfit_selection_list_from_value(json::Value value);
Result<OutfitSelection, json::ReadError> deserialize_outfit_selection_from_value(json::Value value);
Result<BindingMode, json::ReadError> deserialize_binding_mode_from_value(json::Value value);

}  // namespace telvo::orchestrator
