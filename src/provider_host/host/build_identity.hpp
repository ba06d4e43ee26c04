// The build identity of this process: the service build id "kelm/{version}@{build revision}",
// recorded once by the process entry and reported by the handshake.
//
// Write-once and thread-safe: the first record wins, later ones change nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::provider_host {

inline constexpr std::string_view kProviderVersion = "0.4.0";

// "kelm/" + version + "@" + build, with "unknown" in place of a missing build revision.
std::string format_service_build_id(std::string_view version, std::optional<std::string_view> build);

// Stores the service build id unless one is stored; true when this call stored it.
bool record_build_identity(std::string_view version, std::optional<std::string_view> build);

// The recorded service build id, or empty before the entry recorded it.
std::string current_build_identity();

}  // namespace telvo::provider_host
