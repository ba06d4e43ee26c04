#include "orchestrator/kelm_recipe/line_deletion.hpp"

#include <string>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_engine/run_durations.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

core::AppErrorV1 delete_failed(const core::IoError& error) {
  return build_kelm_production_error(kelm_codes::delete_failed, error.to_string());
}

}  // namespace

Result<void, core::AppErrorV1> delete_production_run(KelmProductionService& service, std::string_view run_id) {
  // Loading checks the "runs" and "projects" folders; the other folders are checked before
  // anything is removed.
  auto run = service.load_production_run(run_id);
  if (!run) return unexpected(std::move(run).error());
  const std::filesystem::path& root = service.root();
  TELVO_TRY(const std::filesystem::path releases, kelm_store_folder(root, "releases"));
  TELVO_TRY(const std::filesystem::path records_folder, kelm_store_folder(root, "records"));
  TELVO_TRY(const std::filesystem::path stills, kelm_store_folder(root, "stills"));
  if (service.unity_adapter().is_project_locked_by_unity(run->project_root)) {
    return unexpected(build_kelm_production_error(kelm_codes::project_open, "Close Unity for this line, then delete it."));
  }
  if (auto removed = core::remove_tree_no_follow(run->project_root); !removed) {
    return unexpected(delete_failed(removed.error()));
  }

  const std::string id(run_id);
  if (auto removed = core::remove_file_if_exists(releases / core::path_from_utf8(id + ".json")); !removed) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(removed).error()));
  }

  if (auto records = core::list_directory(records_folder)) {
    const std::string prefix = id + "-";
    for (const core::DirectoryEntry& entry : *records) {
      if (!entry.name.starts_with(prefix)) continue;
      const std::filesystem::path path = records_folder / entry.file_name;
      auto status = core::link_status(path);
      if (!status || status->type != core::EntryType::File) continue;
      if (auto removed = core::remove_file(path); !removed) return unexpected(delete_failed(removed.error()));
    }
  }

  if (auto removed = core::remove_tree_no_follow(stills / core::path_from_utf8(id)); !removed) {
    return unexpected(delete_failed(removed.error()));
  }

  auto run_path = production_run_path(service, run_id);
  if (!run_path) return unexpected(std::move(run_path).error());
  if (auto removed = core::remove_file(*run_path); !removed) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(removed).error()));
  }

  auto durations = lock_kelm_durations(service);
  if (!durations) return unexpected(std::move(durations).error());
  **durations = std::nullopt;
  return {};
}

}  // namespace telvo::orchestrator
