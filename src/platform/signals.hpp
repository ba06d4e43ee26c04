// Process-wide signal set-up, called once by the process entry before any thread starts.
//
// SIGPIPE is ignored so that writing to a closed pipe (the front end gone) fails with EPIPE and
// the frame loop ends the process with its own line and exit code 1, instead of the process
// dying silently by the signal. Children started through the kill-on-close job get the default
// disposition back before they run.
#pragma once

#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

Result<void, OsError> ignore_sigpipe();

}  // namespace telvo::platform
