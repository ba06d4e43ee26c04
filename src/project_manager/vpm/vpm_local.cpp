// Local package folders registered in the VPM settings (`userPackageFolders`).
#include <mutex>

#include "core/utf16.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/manifest.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;

Result<void, core::AppErrorV1> InProcessPackageBackend::register_local_package(const fs::path& folder) const {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return unexpected(local_package_invalid_error(ec.message()));
  if (!fs::is_regular_file(canonical / "package.json", ec))
    return unexpected(local_package_invalid_error("package.json is missing"));

  std::lock_guard lock(home_mutex());
  auto settings = vpm::load_settings(fields().home);
  if (!settings)
    return unexpected(build_vpm_local_package_register_error("loading isolated VPM settings", settings.error().display()));
  if (!canonical.is_absolute()) return unexpected(local_package_invalid_error("package path is not absolute"));
  bool known = false;
  for (const auto& registered : settings->user_package_folders)
    if (vpm::paths_equal_by_components(core::path_from_utf8(registered), canonical)) {
      known = true;
      break;
    }
  if (!known) {
    auto manifest = vpm::read_package_manifest(canonical / "package.json");
    if (!manifest || !*manifest)
      return unexpected(local_package_invalid_error("package.json is not a valid local VPM package"));
    settings->user_package_folders.push_back(core::path_utf8_lossy(canonical));
  }
  if (auto saved = vpm::save_settings(fields().home, *settings); !saved)
    return unexpected(build_vpm_local_package_register_error("saving isolated VPM settings", saved.error().display()));
  return {};
}

}  // namespace telvo::project_manager
