#include "project_manager/snapshot_prune.hpp"

#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "project_manager/snapshots.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using core::IoError;

Result<void, IoError> remove_tree_clearing_read_only(const fs::path& path) {
  if (core::remove_tree_no_follow(path)) return {};
  if (!core::file_status(path)) return {};  // gone after all

  std::vector<fs::path> stack{path};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    if (auto st = core::link_status(folder); st && st->type == core::EntryType::Directory) {
      (void)core::set_permissions(folder, st->permissions | 0700);
    }
    TELVO_TRY(std::vector<core::DirectoryEntry> entries, core::list_directory(folder));
    for (const core::DirectoryEntry& entry : entries) {
      const fs::path child = folder / entry.file_name;
      auto cst = core::link_status(child);
      if (!cst) continue;
      if (cst->type == core::EntryType::Directory) {
        stack.push_back(child);
      } else if (cst->type == core::EntryType::File && (cst->permissions & 0200) == 0) {
        (void)core::set_permissions(child, cst->permissions | 0200);  // a failure here is ignored
      }
    }
  }
  return core::remove_tree_no_follow(path);
}

std::vector<std::string> prune_project_snapshots(const fs::path& root,
                                                 const std::vector<std::string>& keep) {
  for (const std::string& id : keep) {
    if (!validate_identifier(id)) return {"snapshot id " + id + " is invalid; nothing pruned"};
  }
  const fs::path snapshots = root / ".telvo" / "snapshots";
  auto entries = core::list_directory(snapshots);
  if (!entries) {
    if (entries.error().is_not_found()) return {};
    return {"snapshot directory unreadable: " + entries.error().to_string()};
  }

  std::vector<std::string> messages;
  for (const core::DirectoryEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (!core::is_valid_utf8(name)) {
      messages.emplace_back("a snapshot entry with a non-UTF-8 name was left in place");
      continue;
    }
    bool kept = false;
    for (const std::string& id : keep) kept = kept || id == name;
    if (kept) continue;
    if (!validate_identifier(name)) {
      messages.push_back("snapshot entry " + name + " is not a snapshot identifier; left in place");
      continue;
    }
    const auto st = core::link_status(snapshots / core::path_from_utf8(name));
    if (!st) {
      messages.push_back("snapshot entry " + name + " could not be inspected; left in place");
      continue;
    }
    if (st->type != core::EntryType::Directory) {
      messages.push_back("snapshot entry " + name + " is not a plain directory; left in place");
      continue;
    }
    auto removed = remove_tree_clearing_read_only(snapshots / core::path_from_utf8(name));
    messages.push_back(removed ? "snapshot " + name + " pruned"
                               : "snapshot " + name + " could not be pruned: " +
                                     removed.error().to_string());
  }
  return messages;
}

}  // namespace telvo::project_manager
