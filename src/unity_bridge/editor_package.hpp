// The editor package "com.dwex.telvo" that the system writes into the Unity projects it drives:
// its base table of files (manifest, assembly definition, the batch bridge scripts and their
// asset metadata) and its Kelm table (the Kelm production scripts), compiled in from
// editor-package/ at build time, and the test whether a project's copy of one file is current.
//
// Immutable data; any thread.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace telvo::unity_bridge {

// The package folder below a project root.
inline constexpr std::string_view kBridgePackageFolder = "Packages/com.dwex.telvo";

struct EmbeddedPackageFile {
  std::string_view path;     // below the package folder, "/"-separated
  std::string_view content;  // UTF-8 without byte-order mark, every line ended by "\n"
};

// The 18 files of the base table, in table order (each script followed by its ".meta").
std::span<const EmbeddedPackageFile> bridge_package_base_files();
// The files of the Kelm table (Editor/Kelm.meta, then each script and its ".meta"), in table
// order; always written after the base table.
std::span<const EmbeddedPackageFile> bridge_package_kelm_files();

// True when project root / "Packages/com.dwex.telvo" / `relative_path` cannot be read (missing or
// any read error) or its bytes are not exactly `expected`. Never writes.
bool embedded_package_file_differs(const std::filesystem::path& project_root, std::string_view relative_path,
                                   std::string_view expected);
// The same test for one packaged file: its path and content.
bool bridge_file_differs(const std::filesystem::path& project_root, const EmbeddedPackageFile& file);

}  // namespace telvo::unity_bridge
