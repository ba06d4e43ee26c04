// Windows: the close request is WM_CLOSE, posted to every top-level window of the process, each
// after the process's identity was read again. The process is never terminated.
#include "platform/graceful_close.hpp"

#include "core/windows_api_win32.hpp"

#include <vector>

namespace telvo::platform {

Result<void, std::string> request_process_termination(const ProcessTable& table, const ProcessIdentity& process) {
  auto current = table.read_process_identity(process.process_id);
  if (!current) return unexpected(current.error().message);
  if (!same_process(*current, process)) return unexpected(std::string("process identity changed"));

  struct Walk {
    const ProcessTable& table;
    const ProcessIdentity& process;
    std::size_t asked = 0;
    bool failed = false;
  } walk{table, process};
  ::SetLastError(ERROR_SUCCESS);
  const BOOL listed = ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& walk = *reinterpret_cast<Walk*>(data);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        if (pid != walk.process.process_id) return TRUE;
        auto again = walk.table.read_process_identity(pid);
        if (!again || !same_process(*again, walk.process)) {
          walk.failed = true;
        } else if (::PostMessageW(window, WM_CLOSE, 0, 0)) {
          ++walk.asked;
        } else {
          walk.failed = true;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  const bool enumeration_failed = !listed && ::GetLastError() != ERROR_SUCCESS;
  if (enumeration_failed || walk.failed || walk.asked == 0) return unexpected(std::string("no closeable window"));
  return {};
}

}  // namespace telvo::platform
