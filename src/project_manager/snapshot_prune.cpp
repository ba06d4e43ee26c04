#include "project_manager/snapshot_prune.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/json_text_reader.hpp"
#include "project_manager/snapshots.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using core::IoError;

namespace {

Result<void, IoError> remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return unexpected(IoError::from_errno(ec.value()));
  return {};
}

}  // namespace

Result<void, IoError> remove_tree_clearing_read_only(const fs::path& path) {
  if (remove_tree(path)) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // gone after all

  std::vector<fs::path> stack{path};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ::chmod(folder.c_str(), st.st_mode | S_IRWXU);
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return unexpected(IoError::from_errno(errno));
    for (;;) {
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      const fs::path child = folder / name;
      struct stat cst {};
      if (::lstat(child.c_str(), &cst) != 0) continue;
      if (S_ISDIR(cst.st_mode)) {
        stack.push_back(child);
      } else if (S_ISREG(cst.st_mode) && (cst.st_mode & S_IWUSR) == 0) {
        ::chmod(child.c_str(), cst.st_mode | S_IWUSR);  // a failure here is ignored
      }
    }
    ::closedir(dir);
  }
  return remove_tree(path);
}

std::vector<std::string> prune_project_snapshots(const fs::path& root,
                                                 const std::vector<std::string>& keep) {
  for (const std::string& id : keep) {
    if (!validate_identifier(id)) return {"snapshot id " + id + " is invalid; nothing pruned"};
  }
  const fs::path snapshots = root / ".telvo" / "snapshots";
  DIR* dir = ::opendir(snapshots.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return {};
    return {"snapshot directory unreadable: " + IoError::from_errno(errno).to_string()};
  }
  std::vector<std::string> names;
  for (;;) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);

  std::vector<std::string> messages;
  for (const std::string& name : names) {
    if (!json::is_valid_utf8(name)) {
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
    struct stat st {};
    if (::lstat((snapshots / name).c_str(), &st) != 0) {
      messages.push_back("snapshot entry " + name + " could not be inspected; left in place");
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      messages.push_back("snapshot entry " + name + " is not a plain directory; left in place");
      continue;
    }
    auto removed = remove_tree_clearing_read_only(snapshots / name);
    messages.push_back(removed ? "snapshot " + name + " pruned"
                               : "snapshot " + name + " could not be pruned: " +
                                     removed.error().to_string());
  }
  return messages;
}

}  // namespace telvo::project_manager
