#include "provider_host/fatal.hpp"

#include <cstdlib>
#include <string>

#include "platform/std_streams.hpp"

namespace telvo::provider_host {

void end_process_thread_refused(std::string_view what) {
  platform::write_stderr_line("TELVO KELM module failed: " + std::string(what));
  std::_Exit(1);
}

}  // namespace telvo::provider_host
