#include "unity_bridge/editor_package.hpp"

#include <string>

#include "core/fs.hpp"
#include "core/utf16.hpp"

namespace telvo::unity_bridge {

bool embedded_package_file_differs(const std::filesystem::path& project_root, std::string_view relative_path,
                                   std::string_view expected) {
  const auto target = project_root / core::path_from_utf8(kBridgePackageFolder) / core::path_from_utf8(relative_path);
  // One byte past the expected length tells a longer copy apart without reading all of it.
  auto bytes = core::read_file(target, expected.size() + 1);
  return !bytes || *bytes != expected;
}

bool bridge_file_differs(const std::filesystem::path& project_root, const EmbeddedPackageFile& file) {
  return embedded_package_file_differs(project_root, file.path, file.content);
}

}  // namespace telvo::unity_bridge
