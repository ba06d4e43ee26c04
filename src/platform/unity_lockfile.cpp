#include "platform/unity_lockfile.hpp"

namespace telvo::platform {

std::filesystem::path unity_lockfile_of(const std::filesystem::path& project_root) {
  return project_root / "Temp" / "UnityLockfile";
}

}  // namespace telvo::platform
