// The bounds of the outfit-removal reports in a Kelm observation's facts: the removal inventories
// (`outfitRemoval`) and the applied removal (`outfitRemovalApplied`). Every Kelm bridge receipt
// and every stored inventory passes this check, so no line keeps a report outside its contract.
//
// Pure function; any thread.
#pragma once

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

// `facts` (null when missing): success, or "receipt_invalid" "Outfit removal inventory exceeds
// its contract." for any report that cannot be read or breaks a bound.
Result<void, core::AppErrorV1> parse_outfit_removal_receipt(const json::Value& facts);

}  // namespace telvo::orchestrator
