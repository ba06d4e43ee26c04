#include "project_manager/mutation_guard.hpp"

#include <utility>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/process_info.hpp"
#include "project_manager/project_error_codes.hpp"
#include "project_manager/project_files.hpp"
#include "project_manager/project_identity.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using core::AppErrorV1;
using core::ErrorCategory;
using orchestrator::ProjectIdentity;
using orchestrator::SqliteTaskStore;
using orchestrator::TaskStoreError;

namespace {

AppErrorV1 guard_error(const std::string& correlation_id, std::string_view code, ErrorCategory category,
                       const char* message_key) {
  AppErrorV1 error = core::new_app_error(std::string(code), category, message_key, correlation_id);
  error.recoverable = true;
  return error;
}

AppErrorV1 with_text(AppErrorV1 error, const char* key, std::string value) {
  return core::app_error_with_param(std::move(error), key, core::ParamValue(std::move(value)));
}

AppErrorV1 identity_invalid(const std::string& correlation_id, std::string detail) {
  AppErrorV1 error = with_text(core::new_app_error(std::string(kProjectIdentityInvalid),
                                                   ErrorCategory::validation,
                                                   "errors.project.identityInvalid",
                                                   correlation_id),
                               "detail", std::move(detail));
  return error;  // the one guard error that is not recoverable
}

AppErrorV1 lease_unavailable(const std::string& correlation_id) {
  return guard_error(correlation_id, kProjectLeaseUnavailable, ErrorCategory::unavailable,
                     "errors.project.leaseUnavailable");
}

AppErrorV1 inspect_required(const std::string& correlation_id) {
  return guard_error(correlation_id, kProjectInspectRequired, ErrorCategory::conflict,
                     "errors.project.inspectRequired");
}

ProjectInspectRequest inspect_request(const GuardRequest& request) {
  return ProjectInspectRequest{request.task_id + "-project-inspect", request.project_root};
}

void give_back_lease(SqliteTaskStore& store, const ProjectIdentity& identity,
                     const std::string& owner, std::uint64_t generation) {
  (void)store.release_project_lease(identity, owner, generation);
}

}  // namespace

AppErrorV1 lease_unavailable_error(const std::string& correlation_id, const TaskStoreError& error) {
  return with_text(lease_unavailable(correlation_id), "detail", error.to_string());
}

Result<ProjectInspectionEvidence, AppErrorV1> inspect_project_under_lease(
    const std::optional<ProjectInspector>& inspector, const std::string& project_identity,
    const ProjectInspectRequest& request, std::uint64_t lease_generation,
    const std::string& correlation_id, const core::Clock& clock) {
  if (!inspector || !*inspector) return unexpected(inspect_required(correlation_id));
  auto fingerprint = (*inspector)(request);
  if (!fingerprint) {
    return unexpected(with_text(guard_error(correlation_id, kProjectInspectFailed,
                                            ErrorCategory::external_failure,
                                            "errors.project.inspectFailed"),
                                "detail", core::write_app_error_v1_json(fingerprint.error())));
  }
  std::string observed_at = clock.now_timestamp();
  core::Sha256 digest;
  digest.update(project_identity);
  digest.update(*fingerprint);
  std::uint8_t generation_le[8];
  for (int i = 0; i < 8; ++i) {
    generation_le[i] = static_cast<std::uint8_t>(lease_generation >> (8 * i));
  }
  digest.update(std::span<const std::uint8_t>(generation_le, 8));
  digest.update(observed_at);
  std::string hex = digest.finish_hex();
  return ProjectInspectionEvidence{"pins-" + hex.substr(0, 16), std::move(fingerprint).value(),
                                   std::move(observed_at), lease_generation};
}

Result<ProjectMutationGuard, AppErrorV1> acquire_project_mutation_guard(
    const GuardRequest& request) {
  static const core::SystemClock system_clock;
  const core::Clock& clock = request.clock != nullptr ? *request.clock : system_clock;
  const std::string& correlation_id = request.correlation_id;
  SqliteTaskStore& store = *request.task_store;

  // 1. Identity.
  auto digest = project_path_digest(request.project_root);
  if (!digest) return unexpected(identity_invalid(correlation_id, digest.error().to_string()));
  auto identity = ProjectIdentity::parse(*digest);
  if (!identity) {
    return unexpected(identity_invalid(
        correlation_id,
        ProjectPathDigestError{ProjectPathDigestError::Kind::InvalidDigest, {}}.to_string()));
  }

  // 2. Lease.
  std::uint64_t generation = 0;
  std::optional<ProjectInspectionEvidence> evidence;
  auto lease = store.acquire_project_lease(*identity, request.provider_instance_id,
                                           request.task_id, clock.now_timestamp());
  if (lease) {
    generation = lease->generation;
    if (request.recovery) {
      auto inspected = inspect_project_under_lease(request.recovery_inspector, *digest,
                                                   inspect_request(request), generation,
                                                   correlation_id, clock);
      if (!inspected) {
        give_back_lease(store, *identity, request.provider_instance_id, generation);
        return unexpected(std::move(inspected).error());
      }
      evidence = std::move(inspected).value();
    }
  } else if (!lease.error().is<TaskStoreError::LeaseHeld>()) {
    return unexpected(lease_unavailable_error(correlation_id, lease.error()));
  } else {
    auto row = store.load_project_lease(*identity);
    if (!row) return unexpected(lease_unavailable_error(correlation_id, row.error()));
    if (!*row) return unexpected(lease_unavailable(correlation_id));
    const orchestrator::ProjectMutationLease& held = **row;
    if (!held.recovery_required) {
      return unexpected(with_text(lease_unavailable(correlation_id), "holder",
                                  held.owner_instance_id));
    }
    TELVO_TRY(ProjectInspectionEvidence inspected,
              inspect_project_under_lease(request.recovery_inspector, *digest,
                                          inspect_request(request), held.generation,
                                          correlation_id, clock));
    auto taken = store.take_over_project_lease(*identity, held.generation,
                                               request.provider_instance_id, request.task_id,
                                               inspected.inspection_id, clock.now_timestamp());
    if (!taken) return unexpected(lease_unavailable_error(correlation_id, taken.error()));
    generation = taken->generation;
    evidence = std::move(inspected);
  }
  auto give_back = [&] {
    give_back_lease(store, *identity, request.provider_instance_id, generation);
  };

  // 3. Lock.
  LockHolder holder{"provider", "default",
                    static_cast<std::uint32_t>(platform::current_process_id()),
                    request.provider_instance_id, clock.now_timestamp()};
  auto lock = acquire_project_lock(request.project_root, holder);
  if (!lock) {
    give_back();
    if (lock.error().kind == ProjectLockError::Kind::Held) {
      const auto& named = lock.error().holder;
      return unexpected(with_text(guard_error(correlation_id, kProjectLockHeld,
                                              ErrorCategory::conflict, "errors.project.lockHeld"),
                                  "holder", named ? named->instance_id : "unknown"));
    }
    return unexpected(with_text(guard_error(correlation_id, kProjectLockFailed,
                                            ErrorCategory::external_failure,
                                            "errors.project.lockFailed"),
                                "detail", lock.error().io.to_string()));
  }

  // 4. Leftover marker.
  auto leftover = read_pending_mutation_marker(request.project_root);
  if (leftover.state != FileState::Absent) {
    if (!evidence) {
      (void)release_project_lock(std::move(lock).value());
      give_back();
      const std::string finding =
          leftover.state == FileState::Present ? leftover.record->mutation_kind : "unreadable";
      return unexpected(with_text(inspect_required(correlation_id), "finding", finding));
    }
    const fs::path marker = pending_mutation_marker_path(request.project_root);
    // On failure the next step overwrites the file.
    (void)core::move_aside(marker, ".superseded-" + std::to_string(unix_millis_now()));
  }

  // 5. Marker.
  auto marker = write_pending_mutation_marker(request.project_root, "material_intake", holder);
  if (!marker) {
    (void)release_project_lock(std::move(lock).value());
    give_back();
    return unexpected(with_text(guard_error(correlation_id, kProjectMarkerFailed,
                                            ErrorCategory::external_failure,
                                            "errors.project.markerFailed"),
                                "detail", marker.error().to_string()));
  }

  return ProjectMutationGuard{std::move(lock).value(),    *digest,
                              request.provider_instance_id, std::move(marker).value(),
                              request.task_store,          generation,
                              std::move(evidence)};
}

void release_project_mutation_guard(ProjectMutationGuard guard) {
  (void)clear_pending_mutation_marker(std::move(guard.marker));
  (void)release_project_lock(std::move(guard.lock));
  if (auto identity = ProjectIdentity::parse(guard.project_identity); identity && guard.task_store) {
    give_back_lease(*guard.task_store, *identity, guard.owner_instance_id, guard.lease_generation);
  }
}

}  // namespace telvo::project_manager
