// The "telvo.catalog." error family as the BOOTH page side reports it: one constant per code, so
// that each code text is written once.
//
// Constants only; any thread.
#pragma once

#include <string_view>

namespace telvo::acquisition {

inline constexpr std::string_view kCatalogDownloadablesCaptureFailed = "telvo.catalog.downloadables_capture_failed";
inline constexpr std::string_view kCatalogInvalidObservation = "telvo.catalog.invalid_observation";
inline constexpr std::string_view kCatalogSignInRequired = "telvo.catalog.sign_in_required";
inline constexpr std::string_view kCatalogSyncFailed = "telvo.catalog.sync_failed";
inline constexpr std::string_view kCatalogUnavailable = "telvo.catalog.unavailable";

}  // namespace telvo::acquisition
