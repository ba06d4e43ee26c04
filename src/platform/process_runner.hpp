// The child process runner: starts an outside program with a scrubbed environment, captures both
// output streams up to a limit, enforces a time limit, lets the caller cancel, and afterwards ends
// everything the program started.
//
// Windows: each run's program starts suspended and joins a kill-on-close job object of the run's
// own, nested in the process's kill-on-close job; a time-out, a cancellation and the end of the
// run end that job (TerminateJobObject), and "tree ended" is reported once it counts no active
// process (within 5 seconds).
//
// Linux: each run goes through the kill-on-close job under a run supervisor (a subreaper serving
// one run at a time), so a descendant that moved to a process group or session of its own is
// still found and ended; "tree ended" is reported only when the supervisor saw the last
// descendant go. A supervisor whose run ended that way serves the next run; one that did not is
// killed.
//
// `SystemProcessRunner` holds the job handle and its idle supervisors; any number of runs may go
// on at once on different threads, each with a supervisor of its own. A run blocks its calling
// thread, which is also the thread that calls the is-cancelled callback (every 5 ms).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

class KillOnCloseJob;

// The credential variables removed from every child's environment, in order.
const std::vector<std::string>& child_environment_scrub_list();

struct ProcessSpec {
  std::filesystem::path program;  // a path, or a bare name looked up in PATH
  std::vector<std::string> args;
  std::vector<std::string> env_remove;        // compared without regard to ASCII case
  std::map<std::string, std::string> env_set;  // applied after the removals
  std::optional<std::filesystem::path> working_dir;
  std::chrono::nanoseconds timeout{0};  // zero ends the child at the first check
  std::uint64_t max_output_bytes = 0;   // retained per stream
};

// An empty program, the scrub list as removals, zero time limit and capture limit.
ProcessSpec new_process_spec();

struct ProcessOutcome {
  std::string stdout_text;  // retained part, UTF-8 with replacement, "\n...[truncated]" when cut
  std::string stderr_text;
  std::optional<std::int32_t> exit_code;  // absent after a time-out, a cancellation or a signal
  bool timed_out = false;
  bool cancelled = false;
  bool tree_ended = false;  // no process of the run was left within 5 seconds of its end
  bool output_truncated = false;
};

using IsCancelled = std::function<bool()>;

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  Result<ProcessOutcome, core::IoError> run_process(const ProcessSpec& spec) {
    return run_process_cancellable(spec, [] { return false; });
  }
  virtual Result<ProcessOutcome, core::IoError> run_process_cancellable(const ProcessSpec& spec,
                                                                        const IsCancelled& is_cancelled) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
 public:
  explicit SystemProcessRunner(std::shared_ptr<KillOnCloseJob> job);
  // Lets the idle run supervisors go and waits for them.
  ~SystemProcessRunner() override;
  SystemProcessRunner(const SystemProcessRunner&) = delete;
  SystemProcessRunner& operator=(const SystemProcessRunner&) = delete;

  Result<ProcessOutcome, core::IoError> run_process_cancellable(const ProcessSpec& spec,
                                                                const IsCancelled& is_cancelled) override;

  // A run supervisor of the job and this side of its socket pair (Linux).
  struct Supervisor {
    int pid = -1;
    int socket = -1;
  };

 private:
  Result<Supervisor, core::IoError> take_supervisor();
  void keep_supervisor(Supervisor supervisor);     // idle again, for the next run
  void discard_supervisor(Supervisor supervisor);  // killed and reaped

  std::shared_ptr<KillOnCloseJob> job_;
  std::mutex idle_mutex_;
  std::vector<Supervisor> idle_;
};

// How the wait of a run ended. An end seen at a poll wins over a cancellation asked at the same
// time, and a cancellation over the deadline.
enum class RunWaitEnd : std::uint8_t { ended, cancelled, timed_out };

// The runners' wait: asks `ended`, then `is_cancelled`, then the clock, until one of them ends
// the wait; `pause` waits one poll interval between rounds (and may return early when the
// program ends).
RunWaitEnd wait_for_run_end(const std::function<bool()>& ended, const std::function<void()>& pause,
                            const IsCancelled& is_cancelled, std::chrono::steady_clock::time_point deadline);

struct CapturedOutput;

// The outcome's texts and truncation from what the standard output and error readers kept.
void set_captured_output(ProcessOutcome& outcome, const CapturedOutput& out, const CapturedOutput& err);

// The environment of a child: this process's environment without the removed names, then the
// set entries (one "NAME=value" per variable). Fails as environment_entries does.
Result<std::vector<std::string>, OsError> child_environment(const std::vector<std::string>& env_remove,
                                                           const std::map<std::string, std::string>& env_set);

}  // namespace telvo::platform
