// The "telvo.library." error family: one constant per code that the library downloads,
// deliveries, expansions, removals and reconciliation report, so that each code text is written
// once. A failure word of a lower step joins the family behind kLibraryCodePrefix.
//
// Constants only; any thread.
#pragma once

#include <string_view>

namespace telvo::acquisition {

inline constexpr std::string_view kLibraryCodePrefix = "telvo.library.";

inline constexpr std::string_view kLibraryDeliveryUnconfirmed = "telvo.library.delivery_unconfirmed";
inline constexpr std::string_view kLibraryDownloadFailed = "telvo.library.download_failed";
inline constexpr std::string_view kLibraryExpansionStateUnconfirmed = "telvo.library.expansion_state_unconfirmed";
inline constexpr std::string_view kLibraryInitiationFailed = "telvo.library.initiation_failed";
inline constexpr std::string_view kLibraryInspectionUnconfirmed = "telvo.library.inspection_unconfirmed";
inline constexpr std::string_view kLibraryRemovalFailed = "telvo.library.removal_failed";
inline constexpr std::string_view kLibraryStagingCleanupFailed = "telvo.library.staging_cleanup_failed";
inline constexpr std::string_view kLibraryStoreFailed = "telvo.library.store_failed";
inline constexpr std::string_view kLibraryTransferFailed = "telvo.library.transfer_failed";

}  // namespace telvo::acquisition
