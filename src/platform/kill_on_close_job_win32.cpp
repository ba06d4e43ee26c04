// The Windows kill-on-close job: this process joins a job object with
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE once and holds its handle for the rest of its life, so that
// when it ends, however it ends, the system ends every process of the job with it. The job lets a
// process leave it only when it is started to (JOB_OBJECT_LIMIT_BREAKAWAY_OK with
// CREATE_BREAKAWAY_FROM_JOB: the detached programs, platform/detached_process.hpp). Closing that
// handle would end this process too, so it is never closed. Each KillOnCloseJob puts the children
// it starts into a job of their own nested inside (also killing on close), so that `kill_all` and
// the destructor end them, and everything they started, without touching this process.
#include "platform/kill_on_close_job.hpp"

#include <io.h>
#include "core/windows_api_win32.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "core/utf16.hpp"
#include "platform/environment.hpp"
#include "platform/win32_child_start.hpp"

namespace telvo::platform {
namespace {

// The job that holds this process, made on the first call; its handle is never closed.
Result<HANDLE, OsError> process_job() {
  static const Result<HANDLE, OsError> job = []() -> Result<HANDLE, OsError> {
    TELVO_TRY(win32::UniqueHandle made, win32::new_kill_on_close_job(JOB_OBJECT_LIMIT_BREAKAWAY_OK));
    if (!::AssignProcessToJobObject(made.get(), ::GetCurrentProcess())) return unexpected(OsError::last());
    return made.release();
  }();
  return job;
}

}  // namespace

struct KillOnCloseJob::Impl {
  // A child's process handle, shared by the map and by every wait on it: a wait keeps it open even
  // when a wait on another thread reaps the child meanwhile.
  using Process = std::shared_ptr<const win32::UniqueHandle>;

  win32::UniqueHandle children;  // the job of the children started here
  std::mutex mutex;
  std::map<int, Process> processes;  // started and not waited for, by process id

  Result<Process, OsError> process_handle(int pid) {
    std::lock_guard lock(mutex);
    auto found = processes.find(pid);
    if (found == processes.end()) return unexpected(OsError::from_code(ERROR_INVALID_PARAMETER));
    return found->second;
  }

  // The exit code of an ended child, which is then forgotten.
  Result<int, OsError> reap(int pid, const Process& process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process->get(), &code)) return unexpected(OsError::last());
    std::lock_guard lock(mutex);
    processes.erase(pid);
    return static_cast<int>(code);
  }
};

KillOnCloseJob::KillOnCloseJob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<KillOnCloseJob>, OsError> KillOnCloseJob::create() {
  TELVO_TRY_VOID(process_job());
  auto impl = std::make_unique<Impl>();
  TELVO_TRY(impl->children, win32::new_kill_on_close_job());
  return std::shared_ptr<KillOnCloseJob>(new KillOnCloseJob(std::move(impl)));
}

KillOnCloseJob::~KillOnCloseJob() { kill_all(); }

Result<int, OsError> KillOnCloseJob::spawn(const SpawnRequest& request) {
  TELVO_TRY(const std::string program, resolve_program_path(request.program));
  win32::ChildStart start;
  start.program = core::path_from_utf8(program);
  start.argv0 = core::path_utf8_lossy(request.program);
  start.arguments = request.arguments;
  start.environment = request.environment;
  start.working_directory = request.working_directory;
  start.std_handles = {win32::handle_of_descriptor(request.stdin_fd), win32::handle_of_descriptor(request.stdout_fd),
                       win32::handle_of_descriptor(request.stderr_fd)};
  // Suspended until it is in the job, so that nothing it starts can escape the job.
  start.creation_flags = CREATE_SUSPENDED;
  TELVO_TRY(win32::StartedChild child, win32::start_child(start));
  TELVO_TRY_VOID(win32::run_in_job(impl_->children.get(), child));
  const int pid = static_cast<int>(child.process_id);
  auto process = std::make_shared<const win32::UniqueHandle>(std::move(child.process));
  std::lock_guard lock(impl_->mutex);
  impl_->processes[pid] = std::move(process);
  return pid;
}

Result<int, OsError> KillOnCloseJob::wait(int pid) {
  TELVO_TRY(const Impl::Process process, impl_->process_handle(pid));
  if (::WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) return unexpected(OsError::last());
  return impl_->reap(pid, process);
}

Result<int, OsError> KillOnCloseJob::start_run_supervisor(int) {
  return unexpected(OsError::from_code(ERROR_NOT_SUPPORTED));
}

void KillOnCloseJob::kill_all() { ::TerminateJobObject(impl_->children.get(), 1); }

Result<std::string, OsError> resolve_program_path(const std::filesystem::path& program) {
  // The text names the program again: a path with an unpaired surrogate has none that would.
  const std::optional<std::string> text = core::path_utf8(program);
  if (!text) return unexpected(win32::invalid_unicode_error("the program path"));
  if (text->find_first_of("/\\:") != std::string::npos) return *text;
  // Empty and relative PATH entries are skipped: a bare name never runs a program from the
  // working folder.
  auto found = find_program_on_path(*text, system_environment());
  if (!found) return unexpected(OsError::from_code(ERROR_FILE_NOT_FOUND));
  const std::optional<std::string> found_text = core::path_utf8(*found);
  if (!found_text) return unexpected(win32::invalid_unicode_error("the program path"));
  return *found_text;
}

}  // namespace telvo::platform
