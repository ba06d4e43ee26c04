// Windows: a detached program leaves this process's kill-on-close job (CREATE_BREAKAWAY_FROM_JOB,
// which the job allows) so that it outlives this process; a program started in the job keeps the
// default creation flags and so joins the job that holds this process. Nothing waits for either,
// and their handles are closed at once (Windows keeps no zombies).
#include "platform/detached_process.hpp"

#include "core/windows_api_win32.hpp"

#include <optional>
#include <string>

#include "core/file_win32.hpp"
#include "core/utf16.hpp"
#include "platform/process_runner.hpp"
#include "platform/win32_child_start.hpp"

namespace telvo::platform {

namespace {

Result<std::uint32_t, core::IoError> start_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& env_remove,
                                                   const std::optional<std::filesystem::path>& working_dir,
                                                   DWORD creation_flags) {
  // The command line names the program as the path does: a path with an unpaired surrogate has no
  // text that would.
  std::optional<std::string> argv0 = core::path_utf8(program);
  if (!argv0) return unexpected(io_error_of(win32::invalid_unicode_error("the program path")));
  win32::ChildStart start;
  start.program = program;
  start.argv0 = std::move(*argv0);
  start.arguments = args;
  TELVO_TRY_MAP(start.environment, child_environment(env_remove, {}), io_error_of);
  if (working_dir) start.working_directory = *working_dir;
  start.creation_flags = creation_flags;
  auto started = win32::start_child(start);
  if (!started) return unexpected(io_error_of(started.error()));
  return static_cast<std::uint32_t>(started->process_id);
}

}  // namespace

Result<std::uint32_t, core::IoError> launch_detached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env_remove,
                                                     const std::optional<std::filesystem::path>& working_dir) {
  return start_program(program, args, env_remove, working_dir, CREATE_BREAKAWAY_FROM_JOB);
}

Result<std::uint32_t, core::IoError> launch_in_job(const std::shared_ptr<KillOnCloseJob>& job,
                                                   const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& env_remove,
                                                   const std::optional<std::filesystem::path>& working_dir) {
  if (!job) return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "no kill-on-close job to start in"));
  return start_program(program, args, env_remove, working_dir, 0);
}

Result<std::uint32_t, core::IoError> launch_package_application(const std::shared_ptr<KillOnCloseJob>& job,
                                                                std::string_view app_user_model_id,
                                                                const std::vector<std::string>& env_remove) {
  const std::optional<std::wstring> folder =
      core::win32::filled_text([](wchar_t* out, DWORD room) { return ::GetSystemWindowsDirectoryW(out, room); });
  if (!folder) return unexpected(io_error_of(OsError::last()));
  const std::filesystem::path explorer = std::filesystem::path(*folder) / L"explorer.exe";
  return launch_in_job(job, explorer, {"shell:AppsFolder\\" + std::string(app_user_model_id)}, env_remove);
}

}  // namespace telvo::platform
