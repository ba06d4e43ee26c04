// The bounds of the outfit-removal reports in a Kelm observation's facts: the removal inventories
// (`outfitRemoval`) and the applied removal (`outfitRemovalApplied`). Every Kelm bridge receipt
// and every stored inventory passes this check, so no line keeps a report outside its contract.
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"

namespace telvo::orchestrator {

// The roots of a removal whose kind is exactly "outfit", and exactly "menu".
std::size_t count_outfit_entries(std::span<const OutfitRemovalRoot> roots);
std::size_t count_menu_entries(std::span<const OutfitRemovalRoot> roots);

// Both reports as read, each none when its key is missing.
struct CheckedOutfitRemovalReport {
  std::optional<std::vector<OutfitRemoval>> inventories;
  std::optional<std::vector<OutfitRemovalApplied>> applied;
};

// `facts` (null when missing): the reports read once and checked, or "receipt_invalid" "Outfit
// removal inventory exceeds its contract." for any report that cannot be read or breaks a bound.
Result<CheckedOutfitRemovalReport, core::AppErrorV1> check_outfit_removal_report(const json::Value& facts);
// The same, moving the two reports out of `facts` instead of copying them (their keys stay,
// their values are left empty); the other facts are untouched.
Result<CheckedOutfitRemovalReport, core::AppErrorV1> take_outfit_removal_report(json::Value& facts);
// take_outfit_removal_report keeping of the inventories only the one of `source_id` (an empty
// list when none has it); every inventory is still checked.
Result<CheckedOutfitRemovalReport, core::AppErrorV1> take_outfit_removal_inventory(json::Value& facts,
                                                                                   std::string_view source_id);
// The same check where the reports themselves are not wanted.
Result<void, core::AppErrorV1> parse_outfit_removal_receipt(const json::Value& facts);

}  // namespace telvo::orchestrator
