// Whether a file's holder can be named here, asked of the platform layer itself (system_limits.hpp
// says why this lives apart from the other limits: only test programs that link the platform
// layer use it).
#include "platform/file_lock.hpp"
#include "platform/process_info.hpp"
#include "platform/unity_lockfile.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {

bool can_name_file_holders() {
  static const bool can = [] {
    TempDir dir;
    const auto file = dir.path() / "held";
    auto lock = platform::ExclusiveFileLock::acquire(file);
    return lock.has_value() &&
           platform::process_holds_unity_lockfile(static_cast<std::uint32_t>(platform::current_process_id()), file);
  }();
  return can;
}

}  // namespace telvo::testing
