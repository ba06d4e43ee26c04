#include "orchestrator/kelm_recipe/line_deletion.hpp"

#include <string>
#include <vector>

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

// A file of the line goes as itself, by the tree removal, which never reaches a file that a link
// in its place names (under Wine a Unix link looks like the file it names). A folder in a file's
// place is refused by remove_file, as a file's removal refuses it.
Result<void, core::IoError> remove_line_file(const std::filesystem::path& path) {
  auto status = core::link_status(path);
  if (status && status->type == core::EntryType::Directory) return core::remove_file(path);
  return core::remove_tree_no_follow(path);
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
  const std::string id(run_id);
  const std::filesystem::path line_stills = stills / core::path_from_utf8(id);
  const std::filesystem::path release = releases / core::path_from_utf8(id + ".json");
  TELVO_TRY(const std::filesystem::path run_path, production_run_path(service, run_id));
  std::vector<std::filesystem::path> records;
  if (auto listed = core::list_directory(records_folder)) {
    const std::string prefix = id + "-";
    for (const core::DirectoryEntry& entry : *listed) {
      if (!entry.name.starts_with(prefix)) continue;
      const std::filesystem::path path = records_folder / entry.file_name;
      auto status = core::link_status(path);
      if (status && status->type == core::EntryType::File) records.push_back(path);
    }
  }
  // What a removal would refuse is found before anything goes, so a refusal leaves the line whole.
  std::vector<std::filesystem::path> removed_trees = {run->project_root, line_stills, release, run_path};
  removed_trees.insert(removed_trees.end(), records.begin(), records.end());
  for (const std::filesystem::path& tree : removed_trees) {
    if (auto checked = core::check_tree_removal(tree); !checked) return unexpected(delete_failed(checked.error()));
  }
  if (auto removed = core::remove_tree_no_follow(run->project_root); !removed) {
    return unexpected(delete_failed(removed.error()));
  }
  if (auto removed = remove_line_file(release); !removed) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(removed).error()));
  }
  for (const std::filesystem::path& record : records) {
    if (auto removed = remove_line_file(record); !removed) return unexpected(delete_failed(removed.error()));
  }
  if (auto removed = core::remove_tree_no_follow(line_stills); !removed) {
    return unexpected(delete_failed(removed.error()));
  }
  // The folders the removals changed are flushed before the run file goes, so that after a power
  // loss a line whose run file is gone has nothing of it left either.
  for (const std::filesystem::path& folder :
       {run->project_root.parent_path(), releases, records_folder, stills}) {
    if (auto flushed = core::sync_directory(folder); !flushed && !flushed.error().is_not_found()) {
      return unexpected(delete_failed(flushed.error()));
    }
  }
  // The run file last: a line cut off before it stays listed, and its deletion can be asked again.
  // It was loaded above: that it is gone now is a failure too.
  if (auto there = core::link_status(run_path); !there) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(there).error()));
  }
  if (auto removed = remove_line_file(run_path); !removed) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(removed).error()));
  }
  if (auto flushed = core::sync_directory(run_path.parent_path()); !flushed) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(flushed).error()));
  }

  auto durations = lock_kelm_durations(service);
  if (!durations) return unexpected(std::move(durations).error());
  **durations = std::nullopt;
  return {};
}

}  // namespace telvo::orchestrator
