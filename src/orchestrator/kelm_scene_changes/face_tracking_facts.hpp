// The bounds a line accepts of the face-tracking evidence that Unity reports under the facts'
// "faceTracking". The record readers decide shape and types only; this check decides values and
// sizes, so the adapter can refuse a receipt and a plan can trust stored facts.
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/face_tracking_records.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxFaceTrackingMeshes = 128;
inline constexpr std::size_t kMaxFaceTrackingParameters = 1024;
inline constexpr std::size_t kMaxFaceTrackingComponents = 64;
inline constexpr std::size_t kMaxFaceTrackingMenus = 64;
inline constexpr std::uint32_t kMaxSyncedParameterBits = 65536;
inline constexpr std::uint32_t kMaxBlendShapes = 65536;

// The value (null when the facts have none) read as `Facts` ("receipt_invalid" "Invalid face
// tracking facts." when it cannot be), then held to every bound ("receipt_invalid" "Face tracking
// evidence exceeds its contract.", one message for every bound).
Result<face_tracking::Facts, core::AppErrorV1> parse_face_tracking_facts(const json::Value& value);

// The menu bounds alone: a 64-digit lower-case hex id, a source id of 1 to 100 characters, a
// clean "Assets/...cs" script path and an allowed editor menu path.
bool face_tracking_menu_within(const FaceTrackingMenu& menu);

}  // namespace telvo::orchestrator
