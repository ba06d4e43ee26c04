// The "telvo.project." error family as the project manager reports it: one constant per code of
// the mutation guard, so that each code text is written once; an import guard's refusal joins
// the family behind kProjectCodePrefix with the guard's name.
//
// Constants only; any thread.
#pragma once

#include <string_view>

namespace telvo::project_manager {

inline constexpr std::string_view kProjectCodePrefix = "telvo.project.";

inline constexpr std::string_view kProjectIdentityInvalid = "telvo.project.identity_invalid";
inline constexpr std::string_view kProjectInspectFailed = "telvo.project.inspect_failed";
inline constexpr std::string_view kProjectInspectRequired = "telvo.project.inspect_required";
inline constexpr std::string_view kProjectLeaseUnavailable = "telvo.project.lease_unavailable";
inline constexpr std::string_view kProjectLockFailed = "telvo.project.lock_failed";
inline constexpr std::string_view kProjectLockHeld = "telvo.project.lock_held";
inline constexpr std::string_view kProjectMarkerFailed = "telvo.project.marker_failed";

}  // namespace telvo::project_manager
