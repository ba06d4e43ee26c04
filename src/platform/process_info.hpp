// Facts about this process.
#pragma once

namespace telvo::platform {

// The operating system's id of this process.
int current_process_id();

}  // namespace telvo::platform
