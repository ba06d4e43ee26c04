// Asking one identified process to end. Its identity is read again and must still be the recorded
// one (a reused process id is never asked). Windows: WM_CLOSE is posted to each of its top-level
// windows, the identity read again before each ("no closeable window" when none took the
// request or a check failed). Linux: the process is pinned by a pidfd first and sent SIGTERM
// through it. It is never killed.
//
// Any thread.
#pragma once

#include <string>

#include "core/result.hpp"
#include "platform/process_table.hpp"

namespace telvo::platform {

// "process identity changed" when the id now names another process; an operating-system text
// when the process cannot be pinned, read or signalled.
Result<void, std::string> request_process_termination(const ProcessTable& table, const ProcessIdentity& process);

}  // namespace telvo::platform
