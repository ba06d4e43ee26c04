#include "unity_bridge/material_failure.hpp"

#include "unity_bridge/material_error_codes.hpp"

namespace telvo::unity_bridge {

MaterialFailure material_failure(std::string_view code) { return MaterialFailure{std::string(code)}; }

MaterialFailure material_failure(std::string_view code, std::string_view detail) {
  return MaterialFailure{std::string(code) + ": " + std::string(detail)};
}

MaterialFailure material_cancelled() {
  return MaterialFailure{std::string(kMaterialCancelled), MaterialFailureOutcome::cancelled};
}

MaterialCancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

void request_cancel(const MaterialCancelFlag& flag) {
  if (flag) flag->exchange(true);
}

bool is_cancel_requested(const MaterialCancelFlag& flag) { return flag && flag->load(); }

std::string_view material_error_message_key(const std::optional<std::string>& reason) {
  if (reason && reason->rfind(kMaterialProvisionFailed, 0) == 0) return "errors.material.provisionFailed";
  return "errors.material.executionFailed";
}

}  // namespace telvo::unity_bridge
