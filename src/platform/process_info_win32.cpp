#include "platform/process_info.hpp"

#include <windows.h>

namespace telvo::platform {

int current_process_id() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace telvo::platform
