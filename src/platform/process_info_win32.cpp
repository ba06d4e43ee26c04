#include "platform/process_info.hpp"

#include "core/windows_api_win32.hpp"

namespace telvo::platform {

int current_process_id() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace telvo::platform
