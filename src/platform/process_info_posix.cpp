#include "platform/process_info.hpp"

#include <unistd.h>

namespace telvo::platform {

int current_process_id() { return static_cast<int>(::getpid()); }

}  // namespace telvo::platform
