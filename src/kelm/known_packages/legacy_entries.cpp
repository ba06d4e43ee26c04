#include "kelm/known_packages/legacy_entries.hpp"

namespace telvo::kelm {

std::optional<LegacyPackageEntry> collect_known_package_entries(KnownPackageEntryWalk& walk) {
  if (walk.table == nullptr) return std::nullopt;
  while (walk.next_row < walk.table->size()) {
    const std::size_t row = walk.next_row++;
    const KnownPackage& package = (*walk.table)[row];
    if (package.acquisition != PackageAcquisition::vpm || !package.shader_package) continue;
    if (package.legacy_folders.empty() && package.legacy_files.empty()) continue;
    std::optional<LegacyPaths> listed;
    if (walk.vpm_dir) listed = list_known_packages_with_legacy(*walk.vpm_dir, package.repository_url, package.id);
    LegacyPaths paths = collect_known_package_paths(*walk.table, row, listed);
    if (paths.legacy_folders.empty() && paths.legacy_files.empty()) continue;
    return LegacyPackageEntry{std::move(paths), row};
  }
  return std::nullopt;
}

std::vector<LegacyPackageEntry> list_known_package_entries(const KnownPackageTable& table,
                                                           const std::optional<std::filesystem::path>& vpm_dir) {
  KnownPackageEntryWalk walk{&table, 0, vpm_dir};
  std::vector<LegacyPackageEntry> entries;
  while (auto entry = collect_known_package_entries(walk)) entries.push_back(std::move(*entry));
  return entries;
}

}  // namespace telvo::kelm
