// The error codes the frame host answers, reports or compares, one constant per code and family:
// each code text is written here once and named everywhere else in provider_host. Codes that a
// lower component hands up as text (library, removal and sync services) are joined to their
// family's prefix where they are mapped and are not listed.
//
// Constants only; any thread.
#pragma once

#include <string_view>

namespace telvo::provider_host::codes {

namespace provider {
inline constexpr std::string_view kUnknownMethod = "telvo.provider.unknown_method";
inline constexpr std::string_view kPersistenceFailed = "telvo.provider.persistence_failed";
inline constexpr std::string_view kUnsupportedContract = "telvo.provider.unsupported_contract";
inline constexpr std::string_view kUnknownFrameKind = "telvo.provider.unknown_frame_kind";
inline constexpr std::string_view kInvalidShutdownDecision = "telvo.provider.invalid_shutdown_decision";
inline constexpr std::string_view kForceRequiresUserDecision = "telvo.provider.force_requires_user_decision";
inline constexpr std::string_view kInvalidHandshake = "telvo.provider.invalid_handshake";
inline constexpr std::string_view kInvalidFrame = "telvo.provider.invalid_frame";
inline constexpr std::string_view kUnsupportedFrameVersion = "telvo.provider.unsupported_frame_version";
}  // namespace provider

namespace task {
inline constexpr std::string_view kNotFound = "telvo.task.not_found";
inline constexpr std::string_view kRevisionConflict = "telvo.task.revision_conflict";
inline constexpr std::string_view kInterrupted = "telvo.task.interrupted";
}  // namespace task

namespace command {
inline constexpr std::string_view kIdConflict = "telvo.command.id_conflict";
}  // namespace command

namespace demo {
inline constexpr std::string_view kInvalidCommand = "telvo.demo.invalid_command";
}  // namespace demo

namespace project {
inline constexpr std::string_view kUnavailable = "telvo.project.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.project.invalid_params";
inline constexpr std::string_view kProjectNotFound = "telvo.project.project_not_found";
inline constexpr std::string_view kStoreFailed = "telvo.project.store_failed";
inline constexpr std::string_view kLeaseConflict = "telvo.project.lease_conflict";
inline constexpr std::string_view kInspectRequired = "telvo.project.inspect_required";
inline constexpr std::string_view kIdentityInvalid = "telvo.project.identity_invalid";
// The prefix of the rejection codes a project task records ("telvo.project.{guard}").
inline constexpr std::string_view kPrefix = "telvo.project.";
}  // namespace project

namespace packages {
inline constexpr std::string_view kUnavailable = "telvo.packages.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.packages.invalid_params";
inline constexpr std::string_view kPackageNotFound = "telvo.packages.package_not_found";
inline constexpr std::string_view kPreviewFailed = "telvo.packages.preview_failed";
inline constexpr std::string_view kPreviewDrift = "telvo.packages.preview_drift";
inline constexpr std::string_view kExecutionFailed = "telvo.packages.execution_failed";
}  // namespace packages

// The VPM backend's codes that the package routes answer or translate.
namespace vpm {
inline constexpr std::string_view kCapabilityMissing = "telvo.vpm.capability_missing";
inline constexpr std::string_view kPackageNotInstalled = "telvo.vpm.package_not_installed";
inline constexpr std::string_view kNoMatchingPackage = "telvo.vpm.no_matching_package";
inline constexpr std::string_view kPreviewFailed = "telvo.vpm.preview_failed";
inline constexpr std::string_view kPreviewDrift = "telvo.vpm.preview_drift";
}  // namespace vpm

namespace catalog {
inline constexpr std::string_view kUnavailable = "telvo.catalog.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.catalog.invalid_params";
inline constexpr std::string_view kStoreFailed = "telvo.catalog.store_failed";
inline constexpr std::string_view kProductNotFound = "telvo.catalog.product_not_found";
inline constexpr std::string_view kUnsupportedSchema = "telvo.catalog.unsupported_schema";
inline constexpr std::string_view kNotALibraryPage = "telvo.catalog.not_a_library_page";
inline constexpr std::string_view kInvalidObservation = "telvo.catalog.invalid_observation";
inline constexpr std::string_view kDownloadablesCaptureFailed = "telvo.catalog.downloadables_capture_failed";
inline constexpr std::string_view kInvalidProduct = "telvo.catalog.invalid_product";
inline constexpr std::string_view kProductMismatch = "telvo.catalog.product_mismatch";
// The prefix of the codes relayed from the sync and search services ("telvo.catalog.{code}").
inline constexpr std::string_view kPrefix = "telvo.catalog.";
}  // namespace catalog

namespace download {
inline constexpr std::string_view kUnavailable = "telvo.download.unavailable";
inline constexpr std::string_view kUnsupportedSchema = "telvo.download.unsupported_schema";
inline constexpr std::string_view kStoreFailed = "telvo.download.store_failed";
inline constexpr std::string_view kNotRetryable = "telvo.download.not_retryable";
inline constexpr std::string_view kInvalidEvent = "telvo.download.invalid_event";
inline constexpr std::string_view kAlreadyTerminal = "telvo.download.already_terminal";
inline constexpr std::string_view kIllegalSequence = "telvo.download.illegal_sequence";
}  // namespace download

namespace downloads {
inline constexpr std::string_view kUnavailable = "telvo.downloads.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.downloads.invalid_params";
}  // namespace downloads

namespace library {
inline constexpr std::string_view kUnavailable = "telvo.library.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.library.invalid_params";
inline constexpr std::string_view kStoreFailed = "telvo.library.store_failed";
// The prefix of the codes relayed from the library services ("telvo.library.{code}").
inline constexpr std::string_view kPrefix = "telvo.library.";
}  // namespace library

namespace warehouse {
inline constexpr std::string_view kUnavailable = "telvo.warehouse.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.warehouse.invalid_params";
inline constexpr std::string_view kStoreFailed = "telvo.warehouse.storeFailed";  // spelt so on the wire
inline constexpr std::string_view kEntryNotFound = "telvo.warehouse.entry_not_found";
}  // namespace warehouse

// The group imports of the "library." family.
namespace migration {
inline constexpr std::string_view kInvalidParams = "telvo.migration.invalidParams";
inline constexpr std::string_view kOverlap = "telvo.migration.overlap";
inline constexpr std::string_view kStale = "telvo.migration.stale";
}  // namespace migration

namespace production {
inline constexpr std::string_view kUnavailable = "telvo.production.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.production.invalid_params";
inline constexpr std::string_view kInvalidCommand = "telvo.production.invalid_command";
inline constexpr std::string_view kRecordInvalid = "telvo.production.record_invalid";
inline constexpr std::string_view kRecordNotFound = "telvo.production.record_not_found";
inline constexpr std::string_view kInspectionMismatch = "telvo.production.inspection_mismatch";
inline constexpr std::string_view kStageFailed = "telvo.production.stage_failed";
inline constexpr std::string_view kDecisionIdRequired = "telvo.production.decision_id_required";
inline constexpr std::string_view kNotRecoverable = "telvo.production.not_recoverable";
inline constexpr std::string_view kPlanMismatch = "telvo.production.plan_mismatch";
}  // namespace production

namespace kelm_production {
inline constexpr std::string_view kBusy = "telvo.kelm_production.busy";
inline constexpr std::string_view kUnavailable = "telvo.kelm_production.unavailable";
}  // namespace kelm_production

// The job document families, answered "unavailable" without job stores.
namespace plan {
inline constexpr std::string_view kUnavailable = "telvo.plan.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.plan.invalid_params";
inline constexpr std::string_view kNotFound = "telvo.plan.not_found";
inline constexpr std::string_view kNotApprovable = "telvo.plan.not_approvable";
inline constexpr std::string_view kStoreFailed = "telvo.plan.store_failed";
}  // namespace plan
namespace job {
inline constexpr std::string_view kUnavailable = "telvo.job.unavailable";
}  // namespace job
namespace record {
inline constexpr std::string_view kUnavailable = "telvo.record.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.record.invalid_params";
inline constexpr std::string_view kNotFound = "telvo.record.not_found";
inline constexpr std::string_view kStoreFailed = "telvo.record.store_failed";
}  // namespace record
namespace inspection {
inline constexpr std::string_view kUnavailable = "telvo.inspection.unavailable";
inline constexpr std::string_view kInvalidParams = "telvo.inspection.invalid_params";
inline constexpr std::string_view kNotFound = "telvo.inspection.not_found";
inline constexpr std::string_view kStoreFailed = "telvo.inspection.store_failed";
}  // namespace inspection

// The snapshot family's refusals.
namespace overlay {
inline constexpr std::string_view kInvalidParams = "telvo.overlay.invalid_params";
inline constexpr std::string_view kUnavailable = "telvo.overlay.unavailable";
inline constexpr std::string_view kStoreFailed = "telvo.overlay.store_failed";
}  // namespace overlay
namespace environment {
inline constexpr std::string_view kInvalidParams = "telvo.environment.invalid_params";
}  // namespace environment

}  // namespace telvo::provider_host::codes
