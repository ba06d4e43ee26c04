#include "platform/signals.hpp"

namespace telvo::platform {

// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails (ERROR_NO_DATA) by itself.
Result<void, OsError> ignore_sigpipe() { return {}; }

}  // namespace telvo::platform
