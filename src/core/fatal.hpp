// The one way to fail hard: a broken internal invariant, or something the process cannot go on
// without (a thread the system refuses). There is no orderly path from there, so fatal() runs
// the clean-up the process entry installed (ending child processes), writes
// "TELVO KELM module failed: {what}" on standard error and ends the process with exit code 1 at
// once, without running destructors: other threads may still be at work.
//
//   TELVO_CHECK(index < size, "enumerator outside the spellings");
//
// Any thread may call fatal(). Everything that can fail for outside reasons reports a Result
// instead; libraries report diagnostics through a sink handed in, never by printing.
#pragma once

#include <string_view>

namespace telvo::core {

[[noreturn]] void fatal(std::string_view what);

// Runs first in fatal(). Set once at start-up, before other threads start.
void set_fatal_cleanup(void (*cleanup)());

}  // namespace telvo::core

// A broken invariant ends the process through core::fatal.
#define TELVO_CHECK(condition, what)                      \
  do {                                                    \
    if (!(condition)) [[unlikely]] ::telvo::core::fatal(what); \
  } while (0)
