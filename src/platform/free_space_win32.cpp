#include "platform/free_space.hpp"

#include "core/windows_api_win32.hpp"

#include "core/file_win32.hpp"

namespace telvo::platform {
namespace {

struct DiskFigures {
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
};

Result<DiskFigures, OsError> disk_figures(const std::filesystem::path& folder) {
  DiskFigures figures;
  if (!::GetDiskFreeSpaceExW(core::win32::system_path(folder).c_str(), &figures.available, &figures.total, nullptr)) {
    return unexpected(OsError::last());
  }
  return figures;
}

}  // namespace

Result<std::uint64_t, OsError> FreeSpace::total_bytes(const std::filesystem::path&) const {
  return unexpected(OsError::from_code(ERROR_NOT_SUPPORTED));
}

Result<std::uint64_t, OsError> DiskFreeSpace::available_bytes(const std::filesystem::path& folder) const {
  TELVO_TRY(const DiskFigures figures, disk_figures(folder));
  return static_cast<std::uint64_t>(figures.available.QuadPart);
}

Result<std::uint64_t, OsError> DiskFreeSpace::total_bytes(const std::filesystem::path& folder) const {
  TELVO_TRY(const DiskFigures figures, disk_figures(folder));
  return static_cast<std::uint64_t>(figures.total.QuadPart);
}

std::shared_ptr<const FreeSpace> system_free_space() {
  static const auto space = std::make_shared<const DiskFreeSpace>();
  return space;
}

}  // namespace telvo::platform
