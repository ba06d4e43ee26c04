// Process-wide signal set-up, called once by the process entry before any thread starts.
//
// SIGPIPE is ignored so that writing to a closed pipe (the front end gone) fails with EPIPE and
// the frame loop ends the process with its own line and exit code 1, instead of the process
// dying silently by the signal. Children started through the kill-on-close job get the default
// disposition back before they run.
//
// A stop from outside (SIGINT, SIGTERM, SIGHUP of a closed terminal, SIGQUIT; on Windows the
// console's Ctrl-C, Ctrl-Break and close events) is told by one line on standard error before the
// process ends, so that a user can tell a stop from a crash, and which running work it cut off;
// the process then ends exactly as the signal's default action ends it (SIGQUIT with its core
// dump, where the system writes them).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

Result<void, OsError> ignore_sigpipe();

// From now on a stop signal writes "<line_prefix><what stopped it>" and a line break on standard
// error ("TELVO provider: stopped by SIGTERM"; on Windows "... by Ctrl-C", "... by Ctrl-Break",
// "... by closing its console"), once, then ends the process by the signal's default action: on
// Linux the default disposition is restored and the signal raised again, so the exit status
// still says that signal killed it; on Windows the next console handler (the system's) ends the
// process. The handler only writes a line made here beforehand (async-signal-safe). Call once,
// before any thread starts; `line_prefix` is cut to 200 bytes.
Result<void, OsError> announce_stop_signals(std::string_view line_prefix);

// From now on the stop line ends with what `census` gives when the stop comes (the running work
// it cuts off; empty: nothing). On Linux the signal handler hands the signal to a thread started
// here, which asks `census`, writes the line and then ends the process by the signal's default
// action; a second stop signal meanwhile ends it at once, with the line as it was made beforehand.
// On Windows the console event's own thread asks it. `census` may take locks, must not wait for
// the thread that would be stopped, and is kept for the life of the process. Call once, after
// announce_stop_signals.
Result<void, OsError> add_stop_census(std::function<std::string()> census);

}  // namespace telvo::platform
