// Closed vocabularies of the values an upload or local test stores from the editor's report:
// reason words, SDK sign-in methods, SDK review states and VRChat avatar ids. A value outside
// its vocabulary is dropped (treated as not reported).
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace telvo::orchestrator {

std::optional<std::string> classify_upload_failure(std::optional<std::string> reason);
std::optional<std::string> classify_local_test_failure(std::optional<std::string> reason);
std::optional<std::string> filter_upload_sdk_sign_in(std::optional<std::string> sign_in);
std::optional<std::string> filter_local_test_sdk_sign_in(std::optional<std::string> sign_in);
// Kept when it is an object whose "state" is "checked" or "partial", with all its members.
std::optional<json::Value> filter_sdk_review_state(std::optional<json::Value> review);
std::optional<std::string> filter_upload_text_value(std::optional<std::string> avatar_id);

// "avtr_" and a UUID of 8-4-4-4-12 hexadecimal digits, either letter case.
bool is_avatar_blueprint_id(std::string_view text);

}  // namespace telvo::orchestrator
