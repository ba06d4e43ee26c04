// The legacy-copy entries of the known packages: a walk over the table that yields, for each
// VPM shader package with legacy folders or files, its row and its normalized legacy paths (the
// cached repository listing's when the VPM environment gives any, else the table's). The Unity
// adapter collects the entries into the list that match_known_package_entry searches.
//
// A value-type walk; reads only the cached repository listings; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "kelm/known_packages/known_packages.hpp"

namespace telvo::kelm {

struct KnownPackageEntryWalk {
  const KnownPackageTable* table = nullptr;
  std::size_t next_row = 0;                      // advances past every row looked at
  std::optional<std::filesystem::path> vpm_dir;  // none: the listings are not read
};

// The next entry in table order; none once the table is exhausted, and on every later call.
// Rows that are no VPM shader package, or whose table lists no legacy path, are passed over
// without reading a listing; so are rows whose paths come out empty.
std::optional<LegacyPackageEntry> collect_known_package_entries(KnownPackageEntryWalk& walk);

// Every entry of the walk from the table's first row, in table order.
std::vector<LegacyPackageEntry> list_known_package_entries(const KnownPackageTable& table,
                                                           const std::optional<std::filesystem::path>& vpm_dir);

}  // namespace telvo::kelm
