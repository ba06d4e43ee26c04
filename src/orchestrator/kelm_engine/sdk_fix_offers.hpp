// The fixes that the VRChat SDK's last review of a line offers: the `text` of every issue whose
// `canFix` is the JSON value true and whose `text` is a string, in array order, duplicates kept.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::orchestrator {

// `issues` is the value of facts.sdkReview.issues, or null when there is none.
std::vector<std::string> collect_fix_notices(const json::Value* issues);
// The issues of the run's recorded result (facts.sdkReview.issues), or null.
const json::Value* recorded_sdk_issues(const json::Value& result);

}  // namespace telvo::orchestrator
