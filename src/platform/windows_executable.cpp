#include "platform/windows_executable.hpp"

#include <cerrno>

#include "core/file.hpp"

namespace telvo::platform {

Result<bool, core::IoError> is_windows_executable(const std::filesystem::path& path) {
  auto file = core::open_regular_file(path, core::LinkPolicy::Refuse);
  if (!file) {
    if (file.error().is_not_found()) return unexpected(file.error());
    if (file.error().kind == core::IoErrc::NotRegular || file.error().os_code == ELOOP) return false;
    return unexpected(file.error());
  }
  TELVO_TRY(const core::FileStatus status, file->status());
  if (status.size < 64) return false;
  TELVO_TRY(const std::string head, core::read_up_to(*file, 2));
  if (head.size() < 2) return unexpected(core::IoError::of(core::IoErrc::InvalidData, "file ended before its header"));
  return head[0] == 'M' && head[1] == 'Z';
}

}  // namespace telvo::platform
