// The code texts of the deployment family that planning, the intent check and the execution
// answer. The domain functions answer these bare texts; the routes and the deployment task turn
// them into error records.
#pragma once

#include <string_view>

namespace telvo::orchestrator::deployment_codes {

inline constexpr std::string_view kInvalidIntent = "telvo.deployment.invalid_intent";
inline constexpr std::string_view kInvalidLocation = "telvo.deployment.invalid_location";
inline constexpr std::string_view kInvalidConfirmation = "telvo.deployment.invalid_confirmation";
inline constexpr std::string_view kInvalidInstaller = "telvo.deployment.invalid_installer";
inline constexpr std::string_view kAmbiguousObservation = "telvo.deployment.ambiguous_observation";
inline constexpr std::string_view kBusy = "telvo.deployment.busy";
inline constexpr std::string_view kPlanChanged = "telvo.deployment.plan_changed";
inline constexpr std::string_view kInspectRequired = "telvo.deployment.inspect_required";
inline constexpr std::string_view kInstallerUnavailable = "telvo.deployment.installer_unavailable";
inline constexpr std::string_view kVerificationFailed = "telvo.deployment.verification_failed";
inline constexpr std::string_view kHubFallbackRequired = "telvo.deployment.hub_fallback_required";
inline constexpr std::string_view kCancelled = "telvo.deployment.cancelled";

}  // namespace telvo::orchestrator::deployment_codes
