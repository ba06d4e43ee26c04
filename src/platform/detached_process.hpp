// Programs started and left to run: those that outlive this process (an interactive editor the
// user works in, the tool handoffs) and those that end with it (the play programs, Unity Hub).
//
// Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::platform {

class KillOnCloseJob;

// Starts `program` in a session of its own, outside the kill-on-close job, with its standard
// streams on /dev/null, this process's environment minus `env_remove` (ASCII case ignored) and,
// when given, `working_dir` as its working folder. Nothing waits for it to end, but it is reaped
// when it does, so it never lingers as a zombie.
Result<std::uint32_t, core::IoError> launch_detached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env_remove,
                                                     const std::optional<std::filesystem::path>& working_dir = {});

// Starts `program` as launch_detached does (standard streams on the null device, the environment
// minus `env_remove`, `working_dir` when given), but inside this process's kill-on-close job, so
// that it ends when this process ends, however it ends. Nothing waits for it to end, but it never
// lingers as a zombie (Linux: a thread reaps it). Fails with InvalidInput, nothing started,
// without a job.
//   Windows: `job`'s creation put this process into its kill-on-close job; the program, started
//   with the default creation flags, joins that job (not the nested job of `job`'s children, so
//   `kill_all` leaves it to the end of this process).
//   Linux: a child of `job` (a process group of its own, the parent-death signal), so `kill_all`
//   ends it too.
Result<std::uint32_t, core::IoError> launch_in_job(const std::shared_ptr<KillOnCloseJob>& job,
                                                   const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& env_remove,
                                                   const std::optional<std::filesystem::path>& working_dir = {});

// Opens the installed application package's app `app_user_model_id` as the shell does, started
// as launch_in_job starts a program. Windows: the Windows folder's "explorer.exe" (an absolute
// path: never one found in the working folder) with the one argument "shell:AppsFolder\<id>".
// Linux has no application packages: an InvalidInput error, nothing started.
Result<std::uint32_t, core::IoError> launch_package_application(const std::shared_ptr<KillOnCloseJob>& job,
                                                                std::string_view app_user_model_id,
                                                                const std::vector<std::string>& env_remove);

}  // namespace telvo::platform
