#include "acquisition/warehouse/leftover_recovery.hpp"

#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "acquisition/common/artifact_inspection.hpp"
#include "acquisition/warehouse/item_folder_names.hpp"
#include "acquisition/warehouse/replacement_records.hpp"
#include "bdl_store/archive_members.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"

namespace telvo::acquisition {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNewStaging = ".telvo-new-";
constexpr std::string_view kOldStaging = ".telvo-old-";
constexpr std::string_view kExpansion = ".telvo-expand-";
constexpr std::string_view kOldExpansion = ".telvo-expand-old-";

std::optional<core::EntryType> type_of(const fs::path& path) {
  auto status = core::link_status(path);
  if (!status) return std::nullopt;
  return status->type;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The downloadable id that ends a delivery staging name ("{batch}-{downloadable}").
std::optional<std::int64_t> trailing_downloadable_id(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  std::int64_t id = 0;
  const char* first = name.data() + dash + 1;
  const char* last = name.data() + name.size();
  const auto parsed = std::from_chars(first, last, id);
  if (parsed.ec != std::errc() || parsed.ptr != last) return std::nullopt;
  return id;
}

// Files below `directory` as "/"-separated relative paths; none when it cannot be read.
std::optional<std::set<std::string>> files_below(const fs::path& directory) {
  auto walked = core::walk_directory(directory);
  if (!walked) return std::nullopt;
  std::set<std::string> files;
  for (const core::WalkEntry& entry : *walked) {
    if (entry.type != core::EntryType::Directory) files.insert(entry.relative);
  }
  return files;
}

class Recovery {
 public:
  Recovery(bdl_store::BdlStore& store, fs::path root) : store_(store), root_(std::move(root)) {}

  // Looks at one item folder; true when nothing there needs a look at a later start (what stays
  // for an inspection does, and so does a folder that could not be read whole). `recorded`: a
  // replacement record names the folder, so a writer was cut off there.
  bool item_folder(const fs::path& folder, const std::string& item_id, bool recorded) {
    const std::uint64_t kept = report.kept;
    incomplete_ = false;
    visit(folder, item_id);
    if (recorded && report.kept == kept && !incomplete_) unrecorded_import(folder, item_id);
    return report.kept == kept && !incomplete_;
  }

  LeftoverRecoveryReport report;

 private:
  void visit(const fs::path& folder, const std::string& item_id) {
    auto names = core::list_directory(folder);
    if (!names) {
      incomplete_ = true;
      return;
    }
    for (const core::DirectoryEntry& entry : *names) {
      const std::string_view name = entry.name;
      if (name.starts_with(kNewStaging)) {
        new_staging(folder / entry.file_name);
      } else if (name.starts_with(kOldStaging)) {
        old_staging(folder, entry);
      }
    }
    import_temporaries(folder, item_id);
    const fs::path expanded = folder / "expanded";
    if (type_of(expanded) == core::EntryType::Directory) expansions(expanded, item_id);
  }

  // An import killed before it recorded its first file leaves an entry with nothing in it: the
  // entry goes, and its folder with it. What the folder still holds are copies not yet recorded,
  // each of a source outside the warehouse that the import only read. An entry that anything
  // refers to stays.
  void unrecorded_import(const fs::path& folder, const std::string& folder_name) {
    auto deleted = bdl_store::delete_unrecorded_imported_item(store_, folder_name);
    if (!deleted || !*deleted) return;
    remove_guarded_dir(folder, root_);
    count_removal(!type_of(folder));
  }

  // A staged new content: the download it was copied from stays in the staging folder until the
  // delivery is bound, so this is never the only copy.
  void new_staging(const fs::path& path) {
    if (type_of(path) != core::EntryType::File) return;
    count_removal(core::remove_file(path).has_value());
  }

  // The backup of a replaced library file, taken before the swap.
  void old_staging(const fs::path& folder, const core::DirectoryEntry& entry) {
    const std::string& name = entry.name;
    const fs::path backup = folder / entry.file_name;
    if (type_of(backup) != core::EntryType::File) return;
    const auto downloadable = trailing_downloadable_id(std::string_view(name).substr(kOldStaging.size()));
    std::optional<bdl_store::ManagedLibraryFile> bound;
    if (downloadable) {
      auto found = bdl_store::find_managed_library_file(store_, *downloadable);
      if (found) bound = std::move(*found);
    }
    if (!bound || !same_folder(core::path_from_utf8(bound->stored_path).parent_path(), folder)) {
      ++report.kept;
      return;
    }
    const fs::path target(core::path_from_utf8(bound->stored_path));
    const auto target_type = type_of(target);
    if (!target_type) {
      if (core::rename_path(backup, target)) {
        (void)core::sync_directory(folder);
        ++report.restored;
      } else {
        ++report.kept;
      }
      return;
    }
    // The target still holds what the library records: the backup is a spare. Otherwise the swap
    // happened without its binding, and both contents stay for an inspection.
    if (*target_type == core::EntryType::File) {
      const auto held = core::sha256_file(target, core::LinkPolicy::Refuse);
      if (held && held->content_hash() == bound->artifact_sha256) {
        count_removal(core::remove_file(backup).has_value());
        return;
      }
    }
    ++report.kept;
  }

  // The files a killed import was copying, at any depth of the item but in the folders an import
  // leaves alone; links are not followed. Each is a copy of a source outside the warehouse, which
  // the import only reads, so never the only copy of its content. A recorded copy that was
  // imported under such a name stays, and all stay when the records cannot be read.
  void import_temporaries(const fs::path& folder, const std::string& item_id) {
    struct Found {
      fs::path path;
      std::string relative;
    };
    std::vector<Found> found;
    std::vector<Found> folders{{folder, {}}};
    while (!folders.empty()) {
      const Found at = std::move(folders.back());
      folders.pop_back();
      auto names = core::list_directory(at.path);
      if (!names) {
        incomplete_ = true;
        continue;
      }
      for (const core::DirectoryEntry& entry : *names) {
        // Reached by its own name: the shown one may stand for what no text names (an unpaired
        // surrogate on Windows shown as U+FFFD).
        Found child{at.path / entry.file_name, at.relative.empty() ? entry.name : at.relative + "/" + entry.name};
        const auto type = entry.type ? entry.type : type_of(child.path);
        if (type == core::EntryType::Directory) {
          if (!at.relative.empty() || !is_reserved_item_folder(entry.name)) folders.push_back(std::move(child));
        } else if (type == core::EntryType::File && is_import_temporary_name(entry.name)) {
          found.push_back(std::move(child));
        }
      }
    }
    if (found.empty()) return;
    auto copies = bdl_store::list_warehouse_item_copies(store_, item_id);
    std::set<std::string> recorded;
    if (copies) {
      for (const bdl_store::ArtifactCopy& copy : *copies) recorded.insert(copy.relative_path);
    }
    for (const Found& temporary : found) {
      if (!copies || recorded.count(temporary.relative) != 0) {
        ++report.kept;
      } else {
        count_removal(core::remove_file(temporary.path).has_value());
      }
    }
  }

  void expansions(const fs::path& expanded, const std::string& item_id) {
    auto names = core::list_directory(expanded);
    if (!names) {
      incomplete_ = true;
      return;
    }
    std::vector<fs::path> temporaries;
    std::vector<fs::path> olds;
    for (const core::DirectoryEntry& entry : *names) {
      const std::string_view name = entry.name;
      if (name.starts_with(kOldExpansion)) {
        olds.push_back(expanded / entry.file_name);
      } else if (name.starts_with(kExpansion)) {
        temporaries.push_back(expanded / entry.file_name);
      }
    }
    for (const fs::path& old : olds) old_expansion(expanded, old, item_id);
    // A new expansion under construction is rebuilt from its archive by the next expansion.
    for (const fs::path& temporary : temporaries) remove_directory(temporary);
  }

  // A previous expansion moved aside. Its target is the archive copy of the item whose expansion
  // folder is missing and whose recorded members hold every file of it.
  void old_expansion(const fs::path& expanded, const fs::path& old, const std::string& item_id) {
    if (type_of(old) != core::EntryType::Directory) return;
    auto copies = bdl_store::list_warehouse_item_copies(store_, item_id);
    const auto files = files_below(old);
    if (!copies || !files) {
      ++report.kept;
      return;
    }
    std::vector<std::string> missing_targets;
    std::vector<std::string> matching;
    for (const bdl_store::ArtifactCopy& copy : *copies) {
      if (type_of(expanded / core::path_from_utf8(copy.copy_id))) continue;
      auto members = bdl_store::list_archive_members(store_, copy.copy_id);
      if (!members || members->empty()) continue;
      missing_targets.push_back(copy.copy_id);
      std::set<std::string> recorded;
      for (const bdl_store::ArchiveMember& member : *members) recorded.insert(member.member_path);
      bool holds_all = true;
      for (const std::string& file : *files) holds_all = holds_all && recorded.count(file) != 0;
      if (holds_all) matching.push_back(copy.copy_id);
    }
    if (missing_targets.empty()) {
      // Every expanded copy has its target: this one was replaced and only waited for removal.
      remove_directory(old);
      return;
    }
    if (matching.size() == 1) {
      if (core::rename_path(old, expanded / core::path_from_utf8(matching.front()))) {
        (void)core::sync_directory(expanded);
        ++report.restored;
        return;
      }
    }
    ++report.kept;
  }

  void remove_directory(const fs::path& directory) {
    if (type_of(directory) != core::EntryType::Directory) return;
    remove_guarded_dir(directory, root_);
    count_removal(!type_of(directory));
  }

  // A leftover that could not be removed is looked at again by the next start.
  void count_removal(bool removed) {
    if (removed) {
      ++report.removed;
    } else {
      incomplete_ = true;
    }
  }

  bdl_store::BdlStore& store_;
  fs::path root_;
  bool incomplete_ = false;  // something in the folder being looked at could not be read or removed
};

void remove_records(const std::vector<fs::path>& records) {
  for (const fs::path& record : records) (void)core::remove_file_if_exists(record);
}

// The first start on a warehouse that has no records yet (written by an earlier version) or that
// has one naming no folder: every item folder once. A folder that keeps something gets a record,
// so that later starts look at it again; the others' records go. The walk is noted as done only
// when every such record could be written.
void walk_every_item_folder(Recovery& recovery, const fs::path& root, ReplacementRecords& records) {
  auto items = core::list_directory(root);
  if (!items) return;
  bool recorded_all = true;
  for (const core::DirectoryEntry& entry : *items) {
    if (entry.name.empty() || entry.name.front() == '.') continue;
    const fs::path folder = root / entry.file_name;
    if (type_of(folder) != core::EntryType::Directory) continue;
    const auto recorded = records.folders.find(entry.name);
    if (recovery.item_folder(folder, entry.name, recorded != records.folders.end())) {
      if (recorded != records.folders.end()) remove_records(recorded->second);
    } else if (recorded == records.folders.end()) {
      recorded_all = ReplacementRecord::begin(root, entry.name).has_value() && recorded_all;
    }
    if (recorded != records.folders.end()) records.folders.erase(recorded);
  }
  // What is left names folders that are gone.
  for (const auto& [name, paths] : records.folders) remove_records(paths);
  remove_records(records.unreadable);
  if (recorded_all) mark_item_folders_walked(root);
}

}  // namespace

LeftoverRecoveryReport recover_interrupted_replacements(bdl_store::BdlStore& store, const fs::path& warehouse_root) {
  const auto root = core::canonical_path(warehouse_root);
  if (!root) return {};
  Recovery recovery(store, *root);
  ReplacementRecords records = read_replacement_records(*root);
  if (!records.walked || !records.unreadable.empty()) {
    walk_every_item_folder(recovery, *root, records);
    return recovery.report;
  }
  for (const auto& [name, paths] : records.folders) {
    const fs::path folder = *root / core::path_from_utf8(name);
    // A folder that is gone holds nothing; one kept for an inspection keeps its records.
    if (type_of(folder) != core::EntryType::Directory || recovery.item_folder(folder, name, true)) {
      remove_records(paths);
    }
  }
  return recovery.report;
}

}  // namespace telvo::acquisition
