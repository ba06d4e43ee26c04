#include "acquisition/common/download_staging.hpp"

namespace telvo::acquisition {

std::filesystem::path download_staging_root(const std::filesystem::path& warehouse_root) {
  std::filesystem::path root = warehouse_root;
  while (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
  return root.parent_path() / "downloads-staging";
}

}  // namespace telvo::acquisition
