#include "orchestrator/environment/installed_editors.hpp"

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"

namespace telvo::orchestrator {

namespace {

bool is_folder(const std::filesystem::path& path) {
  auto status = core::file_status(path);
  return status && status->type == core::EntryType::Directory;
}

}  // namespace

std::optional<std::string> find_editor_version_in_path(const std::filesystem::path& path) {
  for (std::filesystem::path at = path;;) {
    const std::optional<std::string> name = core::path_utf8(at.filename());
    if (name && !name->empty()) {
      if (auto version = parse_unity_version(*name)) return version->text;
    }
    if (!at.has_relative_path()) return std::nullopt;
    std::filesystem::path parent = at.parent_path();
    if (parent == at) return std::nullopt;
    at = std::move(parent);
  }
}

EditorListing list_installed_editors(const std::filesystem::path& root) {
  EditorListing listing;
  auto entries = core::list_directory(root);
  if (!entries) {
    if (entries.error().os_code != ENOENT) {
      listing.kind = EditorListing::Kind::RootUnreadable;
      listing.error = entries.error().to_string();
    }
    return listing;
  }
  for (const core::DirectoryEntry& entry : *entries) {
    const std::filesystem::path folder = root / entry.file_name;
    if (!is_folder(folder) || !is_folder(folder / "Editor")) continue;
    if (auto version = parse_unity_version(core::utf8_lossy(entry.name))) listing.editors.push_back({*version, folder});
  }
  std::stable_sort(listing.editors.begin(), listing.editors.end(), [](const InstalledEditor& a, const InstalledEditor& b) {
    return std::tie(a.version.major, a.version.minor, a.version.patch, a.version.build) >
           std::tie(b.version.major, b.version.minor, b.version.patch, b.version.build);
  });
  if (!listing.editors.empty()) listing.kind = EditorListing::Kind::Editors;
  return listing;
}

}  // namespace telvo::orchestrator
