// The failure value of every material step, the shared cancellation flag of material work and
// the message key of a failed material run.
//
// Plain values; the flag may be set and read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::unity_bridge {

enum class MaterialFailureOutcome : std::uint8_t { failed, cancelled };

// `reason` is a code alone or "<code>: <detail>".
struct MaterialFailure {
  std::string reason;
  MaterialFailureOutcome outcome = MaterialFailureOutcome::failed;
  friend bool operator==(const MaterialFailure&, const MaterialFailure&) = default;
};

MaterialFailure material_failure(std::string_view code);
MaterialFailure material_failure(std::string_view code, std::string_view detail);
MaterialFailure material_cancelled();  // "telvo.material.cancelled", outcome cancelled

// False when made, set once by whoever cancels, never reset; lives with its last holder.
using MaterialCancelFlag = std::shared_ptr<std::atomic<bool>>;
MaterialCancelFlag new_cancel_flag();
void request_cancel(const MaterialCancelFlag& flag);
bool is_cancel_requested(const MaterialCancelFlag& flag);

// "errors.material.provisionFailed" for provisioning failures, else "errors.material.executionFailed".
std::string_view material_error_message_key(const std::optional<std::string>& reason);

}  // namespace telvo::unity_bridge
