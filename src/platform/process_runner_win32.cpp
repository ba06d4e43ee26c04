// The Windows process runner: each run's program starts suspended, joins a kill-on-close job
// object of the run's own (nested in the process's kill-on-close job) and then runs; a time-out, a
// cancellation and the end of the run end that job (`TerminateJobObject`), and the run is "tree
// ended" once the job counts no active process.
#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <io.h>
#include "core/windows_api_win32.hpp"

#include <system_error>
#include <thread>

#include "core/utf16.hpp"
#include "platform/capped_output.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/win32_child_start.hpp"

namespace telvo::platform {
namespace {

constexpr DWORD kPollMilliseconds = 5;
constexpr auto kDrainLimit = std::chrono::seconds(5);

struct Pipe {
  win32::UniqueHandle read;
  win32::UniqueHandle write;
};

Result<Pipe, OsError> make_pipe() {
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return unexpected(OsError::last());
  return Pipe{win32::UniqueHandle(read), win32::UniqueHandle(write)};
}

// Reads the pipe to its end on a reader thread, keeping at most `limit` bytes; the reader owns the
// pipe's read end (as a C runtime descriptor in binary mode) and closes it.
void read_capped(win32::UniqueHandle pipe, std::uint64_t limit, CapturedOutput& out) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(pipe.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return;
  (void)pipe.release();  // the descriptor owns it now
  out = read_capped_output(fd, limit);
  ::_close(fd);
}

bool job_is_empty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
                                   nullptr)) {
    return false;
  }
  return accounting.ActiveProcesses == 0;
}

}  // namespace

SystemProcessRunner::SystemProcessRunner(std::shared_ptr<KillOnCloseJob> job) : job_(std::move(job)) {}

SystemProcessRunner::~SystemProcessRunner() = default;

Result<ProcessOutcome, core::IoError> SystemProcessRunner::run_process_cancellable(
    const ProcessSpec& spec, const IsCancelled& is_cancelled) {
  if (!job_) return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "no kill-on-close job to run in"));
  TELVO_TRY_MAP(const std::string program, resolve_program_path(spec.program), io_error_of);
  TELVO_TRY_MAP(Pipe out_pipe, make_pipe(), io_error_of);
  TELVO_TRY_MAP(Pipe err_pipe, make_pipe(), io_error_of);
  TELVO_TRY_MAP(win32::UniqueHandle run_job, win32::new_kill_on_close_job(), io_error_of);

  win32::ChildStart start;
  start.program = core::path_from_utf8(program);
  start.argv0 = core::path_utf8_lossy(spec.program);
  start.arguments = spec.args;
  TELVO_TRY_MAP(start.environment, child_environment(spec.env_remove, spec.env_set), io_error_of);
  if (spec.working_dir) start.working_directory = *spec.working_dir;
  start.std_handles = {nullptr, out_pipe.write.get(), err_pipe.write.get()};
  // Suspended until it is in the run's job, so that nothing it starts can escape the job.
  start.creation_flags = CREATE_SUSPENDED;
  TELVO_TRY_MAP(win32::StartedChild child, win32::start_child(start), io_error_of);
  out_pipe.write.reset();
  err_pipe.write.reset();
  TELVO_TRY_VOID_MAP(win32::run_in_job(run_job.get(), child), io_error_of);

  CapturedOutput out_capture, err_capture;
  std::thread out_reader, err_reader;
  try {
    out_reader = std::thread(read_capped, std::move(out_pipe.read), spec.max_output_bytes, std::ref(out_capture));
    err_reader = std::thread(read_capped, std::move(err_pipe.read), spec.max_output_bytes, std::ref(err_capture));
  } catch (const std::system_error&) {
    ::TerminateJobObject(run_job.get(), 1);
    if (out_reader.joinable()) out_reader.join();
    return unexpected(core::IoError::of(core::IoErrc::Os, "failed to spawn thread"));
  }

  ProcessOutcome outcome;
  // The program's end wakes the wait at once.
  const HANDLE process = child.process.get();
  const RunWaitEnd end = wait_for_run_end([&] { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; },
                                          [&] { ::WaitForSingleObject(process, kPollMilliseconds); }, is_cancelled,
                                          std::chrono::steady_clock::now() + spec.timeout);
  DWORD code = 0;
  if (end == RunWaitEnd::ended && ::GetExitCodeProcess(process, &code)) outcome.exit_code = static_cast<std::int32_t>(code);
  outcome.cancelled = end == RunWaitEnd::cancelled;
  outcome.timed_out = end == RunWaitEnd::timed_out;

  // End whatever the run left behind, and wait for the job to empty.
  ::TerminateJobObject(run_job.get(), 1);
  ::WaitForSingleObject(child.process.get(), INFINITE);
  const auto drain_deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (!(outcome.tree_ended = job_is_empty(run_job.get())) && std::chrono::steady_clock::now() < drain_deadline) {
    ::Sleep(kPollMilliseconds);
  }

  out_reader.join();
  err_reader.join();
  set_captured_output(outcome, out_capture, err_capture);
  return outcome;
}

}  // namespace telvo::platform
