#include "kelm/unity_adapter/bridge_install.hpp"

#include <string>

#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "unity_bridge/editor_package.hpp"

namespace telvo::kelm {
namespace {

using unity_bridge::EmbeddedPackageFile;

Result<void, core::AppErrorV1> install_table(const std::filesystem::path& project_root,
                                             std::span<const EmbeddedPackageFile> files) {
  const auto package = project_root / core::path_from_utf8(unity_bridge::kBridgePackageFolder);
  for (const EmbeddedPackageFile& file : files) {
    if (!unity_bridge::bridge_file_differs(project_root, file)) continue;
    const auto target = package / core::path_from_utf8(file.path);
    auto folder = core::ensure_directories(target.parent_path());
    if (!folder) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::project_failed, folder.error()));
    // Written in place: the editor never runs while the package is installed. A link in the
    // file's place is refused rather than written through.
    auto opened = core::open_truncated_file(target);
    if (!opened) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::project_failed, opened.error()));
    auto written = opened->write_all(file.content);
    if (!written) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::project_failed, written.error()));
  }
  return {};
}

}  // namespace

Result<void, core::AppErrorV1> install_bridge_package(const std::filesystem::path& project_root) {
  TELVO_TRY_VOID(install_table(project_root, unity_bridge::bridge_package_base_files()));
  return install_table(project_root, unity_bridge::bridge_package_kelm_files());
}

bool bridge_package_outdated(const std::filesystem::path& project_root) {
  for (auto table : {unity_bridge::bridge_package_base_files(), unity_bridge::bridge_package_kelm_files()}) {
    for (const EmbeddedPackageFile& file : table) {
      if (unity_bridge::bridge_file_differs(project_root, file)) return true;
    }
  }
  return false;
}

}  // namespace telvo::kelm
