#include "acquisition/library_downloads/library_download_service.hpp"

#include <utility>

#include "acquisition/common/download_staging.hpp"
#include "acquisition/library_downloads/library_download_task_ids.hpp"
#include "core/fatal.hpp"

namespace telvo::acquisition {

Result<std::shared_ptr<LibraryDownloadService>, std::string> open_library_download_service(
    LibraryDownloadServiceInputs inputs) {
  // Only the open tasks, through the store's index: start-up does not read the history.
  auto open = inputs.tasks->list_open_task_heads();
  if (!open.has_value()) return unexpected(open.error().to_string());
  auto service = std::make_shared<LibraryDownloadService>();
  find_library_download_tasks(open->heads, service->interrupted_batches);
  if (inputs.hooks.load_reconcile_proofs) {
    TELVO_TRY_VOID(inputs.hooks.load_reconcile_proofs(*inputs.tasks));
  }
  service->staging_root =
      inputs.staging_root.empty() ? download_staging_root(inputs.library_root) : std::move(inputs.staging_root);
  service->library_root = std::move(inputs.library_root);
  service->tasks = std::move(inputs.tasks);
  service->library = std::move(inputs.library);
  service->runtime = std::move(inputs.runtime);
  service->clock = std::move(inputs.clock);
  if (inputs.copy_writes) service->copy_writes = std::move(inputs.copy_writes);
  service->hooks = std::move(inputs.hooks);
  return service;
}

core::NamedMutex::Guard lock_library_download_mutations(LibraryDownloadService& service) {
  auto guard = service.mutations.lock();
  if (!guard.has_value()) core::fatal("library download mutations poisoned");
  return std::move(guard).value();
}

}  // namespace telvo::acquisition
