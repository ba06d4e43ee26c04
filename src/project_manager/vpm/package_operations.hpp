// The package operations that run as tasks: ten kinds over the package backend (a repository's
// lifecycle, repository writes, a local package, a project from a template, and the apply of a
// confirmed removal or install). Each calls the backend, turns the outcome into an operation
// record and returns {schemaVersion, operation, result}. A backend failure, a preview that drifted
// from the confirmed digest or a result that breaks the backend's contract is a record of kind
// "rejected" in the result (guard, code "telvo.packages.{guard}", detail): the task itself
// succeeds. A backend failure's detail begins "port code {code}: {messageKey}" and goes on with
// the backend's reason.
//
// submit_package_operation may be called from any thread (the "packages." family calls it on the
// frame loop's). Each operation runs once on its task's worker thread; operations share the
// backend, which accepts concurrent calls. Operations that must not run beside each other (the
// applies of one project) are kept apart by the hold their caller gives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "project_manager/vpm/vpm_records.hpp"

namespace telvo::orchestrator {
class TaskRuntime;
}

namespace telvo::project_manager {

struct EnableRepo {
  std::string repo_id;
};
struct DisableRepo {
  std::string repo_id;
};
struct RefreshRepo {
  std::string repo_id;
};
struct RemoveRepo {
  std::string repo_id;
};
struct AddLocalRepo {
  std::string path;
  std::string name;
};
struct AddRemoteRepo {
  std::string url;
  std::string name;
};
struct RegisterLocalPackage {
  std::string package_root;
};
struct CreateProjectFromTemplate {
  std::string parent;
  std::string name;
  std::optional<std::string> template_id;
};
// The applies re-compute the preview, compare its digest with the confirmed one (byte for byte)
// and only then change the project.
struct ApplyPackageRemoval {
  std::string project_path;
  std::vector<std::string> package_ids;
  std::string confirmed_digest;
};
struct ApplyPackageInstall {
  std::string project_path;
  std::vector<PackageRequestV1> packages;
  std::string confirmed_digest;
};

using PackageOperation =
    std::variant<EnableRepo, DisableRepo, RefreshRepo, RemoveRepo, AddLocalRepo, AddRemoteRepo, RegisterLocalPackage,
                 CreateProjectFromTemplate, ApplyPackageRemoval, ApplyPackageInstall>;

// The method that starts an operation and the version of its result's envelope (and receipt):
// {"packages.enableRepo", "0.6"}.
struct PackageOperationName {
  std::string_view method;
  std::string_view envelope;
};
PackageOperationName package_operation_name(const PackageOperation& operation);

// Runs the operation on the calling thread: {schemaVersion: envelope, operation: method, result:
// its record}. An apply that finds its task cancelled (platform/http/transfer_cancellation.hpp)
// after the preview is rejected before it changes the project.
json::Value run_package_operation(const PackageBackend& backend, const PackageOperation& operation);

// Taken on the task's thread before the operation runs and let go when it has run; none: the
// operation runs beside any other.
using PackageOperationHold = std::function<std::shared_ptr<void>()>;

// Submits the operation as a plain task under `correlation_id` (kept even when empty), without a
// time limit; the receipt, or the runtime's refusal. A cancellation request ends the operation's
// transfers at once; an operation it stopped (its record is "rejected") ends the task as
// cancelled, while work that completed anyway stays a success.
Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_package_operation(
    orchestrator::TaskRuntime& runtime, std::shared_ptr<const PackageBackend> backend, PackageOperation operation,
    std::string correlation_id, PackageOperationHold hold = {});

}  // namespace telvo::project_manager
