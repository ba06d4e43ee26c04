// Owned-outfit removal inventories and the face-tracking patch request of a Kelm production line,
// as the editor reports them and as the adapter hands them to the editor. Every key is always
// written; the key order enters the removal plan's digest.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

struct OutfitRemovalRoot {
  std::string kind;  // "outfit" or "menu"
  std::string global_object_id;
  friend bool operator==(const OutfitRemovalRoot&, const OutfitRemovalRoot&) = default;
};
TELVO_JSON_DECLARE_RECORD(OutfitRemovalRoot);

struct OutfitRemovalObject {
  std::string global_object_id;
  std::string path;
  std::string type_name;
  bool manual = false;
  friend bool operator==(const OutfitRemovalObject&, const OutfitRemovalObject&) = default;
};
TELVO_JSON_DECLARE_RECORD(OutfitRemovalObject);

struct OutfitRemoval {
  std::string source_id;
  std::string avatar_global_object_id;
  std::vector<OutfitRemovalRoot> roots;
  std::vector<OutfitRemovalObject> objects;
  std::string blocked_reason;  // empty when the inventory is vouched for
  friend bool operator==(const OutfitRemoval&, const OutfitRemoval&) = default;
};
TELVO_JSON_DECLARE_RECORD(OutfitRemoval);

struct OutfitRemovalApplied {
  std::string source_id;
  std::string avatar_global_object_id;
  std::vector<std::string> deleted_object_ids;
  friend bool operator==(const OutfitRemovalApplied&, const OutfitRemovalApplied&) = default;
};
TELVO_JSON_DECLARE_RECORD(OutfitRemovalApplied);

struct FaceTrackingPatch {
  std::string menu_id;
  std::string avatar_global_object_id;
  bool confirm_trusted_code = true;
  friend bool operator==(const FaceTrackingPatch&, const FaceTrackingPatch&) = default;
};
TELVO_JSON_DECLARE_RECORD(FaceTrackingPatch);

}  // namespace telvo::orchestrator
