// The one way out when the system refuses a thread that the host must have (reader, pump, read
// worker): there is no orderly path, so the process writes its line and ends at once.
#pragma once

#include <string_view>

namespace telvo::provider_host {

[[noreturn]] void end_process_thread_refused(std::string_view what);

}  // namespace telvo::provider_host
