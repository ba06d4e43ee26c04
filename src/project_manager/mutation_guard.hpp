// The project mutation guard: what a task holds while it changes a Unity project's files. Three
// protections, taken in this order and given back in the opposite one:
//   1. a lease on the project identity in the task database (excludes every other task and
//      every provider instance sharing the database; survives a crash as a row that the next
//      start marks for recovery),
//   2. the project lock file (excludes every other process on the machine),
//   3. the pending-mutation marker (stays behind when the process dies mid-mutation).
// A lease marked for recovery, or a leftover marker, is only passed after an inspection by a
// caller-supplied ProjectInspector; the evidence of that inspection travels with the guard.
//
// Runs on the mutating task's thread; never waits: a held lease or lock fails at once. A guard
// is owned by one thread. Destroying an unreleased guard deletes the marker and unlocks the file
// but leaves the lease row (the next start marks it for recovery).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "project_manager/project_lock.hpp"

namespace telvo::core {
class Clock;
}
namespace telvo::orchestrator {
class SqliteTaskStore;
struct TaskStoreError;
}

namespace telvo::project_manager {

struct ProjectInspectRequest {
  std::string id;  // the task id + "-project-inspect"
  std::filesystem::path project_root;
};

// Answers the project's current fingerprint, or why it could not.
using ProjectInspector =
    std::function<Result<std::string, core::AppErrorV1>(const ProjectInspectRequest&)>;

struct ProjectInspectionEvidence {
  std::string inspection_id;  // "pins-" + 16 hex digits
  std::string project_fingerprint;
  std::string observed_at;
  std::uint64_t lease_generation = 0;

  friend bool operator==(const ProjectInspectionEvidence&,
                         const ProjectInspectionEvidence&) = default;
};

struct ProjectMutationGuard {
  ProjectLock lock;
  std::string project_identity;
  std::string owner_instance_id;
  PendingMutationMarker marker;
  std::shared_ptr<orchestrator::SqliteTaskStore> task_store;
  std::uint64_t lease_generation = 0;
  std::optional<ProjectInspectionEvidence> inspection;
};

struct GuardRequest {
  std::shared_ptr<orchestrator::SqliteTaskStore> task_store;
  std::filesystem::path project_root;
  std::string provider_instance_id;
  std::string task_id;
  std::string correlation_id;
  std::optional<ProjectInspector> recovery_inspector;
  bool recovery = false;
  const core::Clock* clock = nullptr;  // the system clock when null
};

Result<ProjectMutationGuard, core::AppErrorV1> acquire_project_mutation_guard(
    const GuardRequest& request);
// Clears the marker, releases the lock, then the lease; every error is ignored.
void release_project_mutation_guard(ProjectMutationGuard guard);

Result<ProjectInspectionEvidence, core::AppErrorV1> inspect_project_under_lease(
    const std::optional<ProjectInspector>& inspector, const std::string& project_identity,
    const ProjectInspectRequest& request, std::uint64_t lease_generation,
    const std::string& correlation_id, const core::Clock& clock);

// "telvo.project.lease_unavailable" with `detail` = the store error's text.
core::AppErrorV1 lease_unavailable_error(const std::string& correlation_id,
                                         const orchestrator::TaskStoreError& error);

}  // namespace telvo::project_manager
