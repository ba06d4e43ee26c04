// The "telvo.material." error family: one constant per code that the material intake and its
// execution report, so that each code text is written once.
//
// Constants only; any thread.
#pragma once

#include <string_view>

namespace telvo::unity_bridge {

inline constexpr std::string_view kMaterialArchiveInvalid = "telvo.material.archive_invalid";
inline constexpr std::string_view kMaterialBridgeFailed = "telvo.material.bridge_failed";
inline constexpr std::string_view kMaterialBridgeRejected = "telvo.material.bridge_rejected";
inline constexpr std::string_view kMaterialBridgeTimeout = "telvo.material.bridge_timeout";
inline constexpr std::string_view kMaterialCancelled = "telvo.material.cancelled";
inline constexpr std::string_view kMaterialDepsInvalid = "telvo.material.deps_invalid";
inline constexpr std::string_view kMaterialFailed = "telvo.material.failed";
inline constexpr std::string_view kMaterialProvisionFailed = "telvo.material.provision_failed";
// The target project's files changed since the plan was made.
inline constexpr std::string_view kMaterialProjectDrift = "telvo.material.project_drift";
inline constexpr std::string_view kMaterialRecordFailed = "telvo.material.record_failed";
// The result code of a recovery's build record.
inline constexpr std::string_view kMaterialRecovered = "telvo.material.recovered";
inline constexpr std::string_view kMaterialRollbackFailed = "telvo.material.rollback_failed";
inline constexpr std::string_view kMaterialSnapshotFailed = "telvo.material.snapshot_failed";
inline constexpr std::string_view kMaterialSourceDrift = "telvo.material.source_drift";
inline constexpr std::string_view kMaterialSourceEmpty = "telvo.material.source_empty";
inline constexpr std::string_view kMaterialSourceInvalid = "telvo.material.source_invalid";
inline constexpr std::string_view kMaterialSourceUnreadable = "telvo.material.source_unreadable";
inline constexpr std::string_view kMaterialStagingFailed = "telvo.material.staging_failed";
inline constexpr std::string_view kMaterialSucceeded = "telvo.material.succeeded";

}  // namespace telvo::unity_bridge
