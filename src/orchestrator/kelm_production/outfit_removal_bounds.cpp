#include "orchestrator/kelm_production/outfit_removal_bounds.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"

namespace telvo::orchestrator {
namespace {

std::size_t count_kind(std::span<const OutfitRemovalRoot> roots, std::string_view kind) {
  return static_cast<std::size_t>(
      std::count_if(roots.begin(), roots.end(), [kind](const OutfitRemovalRoot& r) { return r.kind == kind; }));
}

}  // namespace

std::size_t count_outfit_entries(std::span<const OutfitRemovalRoot> roots) { return count_kind(roots, "outfit"); }

std::size_t count_menu_entries(std::span<const OutfitRemovalRoot> roots) { return count_kind(roots, "menu"); }

namespace {

bool text_within(const std::string& text, std::size_t min, std::size_t max) {
  if (text.find('\0') != std::string::npos) return false;
  const std::size_t length = core::count_code_points(text);
  return length >= min && length <= max;
}

bool id_text(const std::string& text) { return text_within(text, 1, 256); }

bool known_blocked_reason(const std::string& reason) {
  for (const char* word : {"", "inventory_limit", "identity_invalid", "ownership_invalid", "target_unverified",
                           "contains_owned_object"}) {
    if (reason == word) return true;
  }
  return false;
}

// Ids seen so far, viewing the strings of the record being checked; reused between records.
using IdSet = std::unordered_set<std::string_view>;

bool inventory_within(const OutfitRemoval& inventory, IdSet& objects) {
  if (!id_text(inventory.source_id) || !id_text(inventory.avatar_global_object_id)) return false;
  if (!known_blocked_reason(inventory.blocked_reason)) return false;
  if (inventory.roots.size() > 2 || inventory.objects.size() > 8192) return false;
  for (std::size_t i = 0; i < inventory.roots.size(); ++i) {
    const OutfitRemovalRoot& root = inventory.roots[i];
    if ((root.kind != "outfit" && root.kind != "menu") || !id_text(root.global_object_id)) return false;
    if (i > 0 && inventory.roots[0].global_object_id == root.global_object_id) return false;  // at most two roots
  }
  objects.clear();
  objects.reserve(inventory.objects.size());
  for (const OutfitRemovalObject& object : inventory.objects) {
    if (!id_text(object.global_object_id) || !text_within(object.path, 0, 4096) || !id_text(object.type_name)) {
      return false;
    }
    if (!objects.insert(object.global_object_id).second) return false;
  }
  if (!inventory.blocked_reason.empty()) return true;
  // A removable inventory is complete and safe: one outfit root, at most one menu root, every
  // root a listed game object, and never the avatar itself.
  for (const OutfitRemovalRoot& root : inventory.roots) {
    bool listed_game_object = false;
    for (const OutfitRemovalObject& object : inventory.objects) {
      if (object.global_object_id == root.global_object_id) {
        listed_game_object = object.type_name == "UnityEngine.GameObject";
      }
    }
    if (!listed_game_object) return false;
  }
  return count_outfit_entries(inventory.roots) == 1 && count_menu_entries(inventory.roots) <= 1 &&
         !objects.contains(inventory.avatar_global_object_id);
}

bool applied_within(const OutfitRemovalApplied& applied, IdSet& seen) {
  if (!id_text(applied.source_id) || !id_text(applied.avatar_global_object_id)) return false;
  if (applied.deleted_object_ids.empty() || applied.deleted_object_ids.size() > 8192) return false;
  seen.clear();
  seen.reserve(applied.deleted_object_ids.size());
  for (const std::string& id : applied.deleted_object_ids) {
    if (!id_text(id) || !seen.insert(id).second) return false;
  }
  return true;
}

}  // namespace

namespace {

// Reads and checks both reports, moving them out of `facts`; of the inventories only those of
// `keep` stay (all of them without `keep`). Each inventory is read, checked and dropped in turn,
// so a report of 64 full inventories is never held twice.
Result<CheckedOutfitRemovalReport, core::AppErrorV1> take_removal_reports(json::Value& facts,
                                                                 std::optional<std::string_view> keep) {
  const auto refused = [] {
    return unexpected(build_kelm_production_error(kelm_codes::receipt_invalid, "Outfit removal inventory exceeds its contract."));
  };
  const auto member = [&facts](std::string_view key) { return facts.is_object() ? facts.as_object().find(key) : nullptr; };
  CheckedOutfitRemovalReport report;
  if (json::Value* inventories = member("outfitRemoval")) {
    if (!inventories->is_array() || inventories->as_array().size() > 64) return refused();
    std::vector<OutfitRemoval> kept;
    std::unordered_set<std::string> sources;
    IdSet scratch;
    for (json::Value& entry : inventories->as_array()) {
      auto read = json::from_value<OutfitRemoval>(std::move(entry));
      if (!read || !inventory_within(*read, scratch) || !sources.insert(read->source_id).second) return refused();
      if (!keep || read->source_id == *keep) kept.push_back(std::move(*read));
    }
    *inventories = json::Value(json::Array());
    report.inventories = std::move(kept);
  }
  if (json::Value* applied = member("outfitRemovalApplied")) {
    auto read = json::from_value<std::vector<OutfitRemovalApplied>>(std::move(*applied));
    if (!read || read->size() > 1) return refused();
    IdSet scratch;
    for (const OutfitRemovalApplied& entry : *read) {
      if (!applied_within(entry, scratch)) return refused();
    }
    report.applied = std::move(*read);
  }
  return report;
}

}  // namespace

Result<CheckedOutfitRemovalReport, core::AppErrorV1> take_outfit_removal_report(json::Value& facts) {
  return take_removal_reports(facts, std::nullopt);
}

Result<CheckedOutfitRemovalReport, core::AppErrorV1> take_outfit_removal_inventory(json::Value& facts,
                                                                                   std::string_view source_id) {
  return take_removal_reports(facts, source_id);
}

Result<CheckedOutfitRemovalReport, core::AppErrorV1> check_outfit_removal_report(const json::Value& facts) {
  json::Object reports;
  for (const char* key : {"outfitRemoval", "outfitRemovalApplied"}) {
    if (const json::Value* report = facts.get(key)) reports.insert(key, *report);
  }
  json::Value copy(std::move(reports));
  return take_outfit_removal_report(copy);
}

Result<void, core::AppErrorV1> parse_outfit_removal_receipt(const json::Value& facts) {
  TELVO_TRY_VOID(check_outfit_removal_report(facts));
  return {};
}

}  // namespace telvo::orchestrator
