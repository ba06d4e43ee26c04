// The editor package "com.dwex.telvo" that the system writes into the Unity projects it drives:
// its base table of files (manifest, assembly definition, the batch bridge scripts and their
// asset metadata), compiled in from editor-package/ at build time.
//
// Immutable data; any thread.
#pragma once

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

}  // namespace telvo::unity_bridge
