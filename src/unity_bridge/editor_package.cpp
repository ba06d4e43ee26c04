#include "unity_bridge/editor_package.hpp"

#include <string>

#include "core/fs.hpp"
#include "core/utf16.hpp"

namespace telvo::unity_bridge {

bool bridge_file_differs(const std::filesystem::path& project_root, const EmbeddedPackageFile& file) {
  const auto target = project_root / core::path_from_utf8(kBridgePackageFolder) / core::path_from_utf8(file.path);
  // One byte past the packaged length tells a longer copy apart without reading all of it.
  auto bytes = core::read_file(target, file.content.size() + 1);
  return !bytes || *bytes != file.content;
}

}  // namespace telvo::unity_bridge
