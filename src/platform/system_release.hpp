// The running operating system's own release text: the kernel release on Linux (uname), the
// version and build on Windows ("10.0.19045", as RtlGetVersion reports it, which no manifest
// shims). None when the system does not tell.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>

namespace telvo::platform {

std::optional<std::string> system_release();

}  // namespace telvo::platform
