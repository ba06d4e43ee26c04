// Programs that run on independently of this process (an interactive editor the user works in),
// and whether a process still runs.
//
// Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::platform {

// Starts `program` in a session of its own, outside the kill-on-close job, with its standard
// streams on /dev/null, this process's environment minus `env_remove` (ASCII case ignored) and,
// when given, `working_dir` as its working folder. Nothing waits for it to end, but it is reaped
// when it does, so it never lingers as a zombie.
Result<std::uint32_t, core::IoError> launch_detached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env_remove,
                                                     const std::optional<std::filesystem::path>& working_dir = {});

// Whether the process exists and has not ended (a zombie has ended).
bool is_process_alive(std::uint32_t pid);

}  // namespace telvo::platform
