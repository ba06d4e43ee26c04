#include "orchestrator/kelm_production/release_values.hpp"

#include <algorithm>
#include <array>

#include "core/ascii.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::array<std::string_view, 16> kUploadReasons = {
    "build", "upload", "timeout", "unknown", "ownership", "cancelled", "validation", "interrupted",
    "build_blocked", "avatar_missing", "scene_not_saved", "sign_in_required", "thumbnail_missing",
    "agreement_declined", "editor_unavailable", "no_publish_permission"};

constexpr std::array<std::string_view, 13> kLocalTestReasons = {
    "build", "timeout", "unknown", "cancelled", "validation", "interrupted", "build_blocked",
    "avatar_missing", "scene_not_saved", "bridge_outdated", "sign_in_required", "editor_unavailable",
    "platform_unsupported"};

template <std::size_t N>
std::optional<std::string> keep_if_listed(std::optional<std::string> value,
                                          const std::array<std::string_view, N>& words) {
  if (value && std::find(words.begin(), words.end(), *value) != words.end()) return value;
  return std::nullopt;
}

std::optional<std::string> keep_sign_in(std::optional<std::string> sign_in) {
  if (sign_in && (*sign_in == "panel" || *sign_in == "telvo_session")) return sign_in;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> classify_upload_failure(std::optional<std::string> reason) {
  return keep_if_listed(std::move(reason), kUploadReasons);
}

std::optional<std::string> classify_local_test_failure(std::optional<std::string> reason) {
  return keep_if_listed(std::move(reason), kLocalTestReasons);
}

std::optional<std::string> filter_upload_sdk_sign_in(std::optional<std::string> sign_in) {
  return keep_sign_in(std::move(sign_in));
}

std::optional<std::string> filter_local_test_sdk_sign_in(std::optional<std::string> sign_in) {
  return keep_sign_in(std::move(sign_in));
}

std::optional<json::Value> filter_sdk_review_state(std::optional<json::Value> review) {
  if (!review) return std::nullopt;
  const json::Value* state = review->get("state");
  if (state && state->is_string() && (state->as_string() == "checked" || state->as_string() == "partial")) {
    return review;
  }
  return std::nullopt;
}

std::optional<std::string> filter_upload_text_value(std::optional<std::string> avatar_id) {
  if (avatar_id && is_avatar_blueprint_id(*avatar_id)) return avatar_id;
  return std::nullopt;
}

bool is_avatar_blueprint_id(std::string_view text) {
  constexpr std::string_view kPrefix = "avtr_";
  constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
  if (text.size() != kPrefix.size() + 36 || !text.starts_with(kPrefix)) return false;
  std::size_t i = kPrefix.size();
  for (std::size_t g = 0; g < kGroups.size(); ++g) {
    if (g > 0) {
      if (text[i] != '-') return false;
      ++i;
    }
    for (std::size_t k = 0; k < kGroups[g]; ++k, ++i) {
      if (core::hex_value(text[i]) < 0) return false;
    }
  }
  return true;
}

}  // namespace telvo::orchestrator
