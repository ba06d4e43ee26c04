#include "project_manager/installers/deployment_mutex.hpp"

#include "project_manager/installers/installer_codes.hpp"

namespace telvo::project_manager {

Result<platform::NamedMutexGuard, std::string> take_deployment_mutex(const std::filesystem::path& folder,
                                                                     std::string_view name) {
  auto taken = platform::NamedMutexGuard::try_acquire(name, folder);
  if (!taken.has_value()) return unexpected(std::string(installer_codes::kLockUnavailable));
  if (!taken->has_value()) return unexpected(std::string(installer_codes::kBusy));
  return std::move(**taken);
}

}  // namespace telvo::project_manager
