// Following one Kelm bridge run and explaining its failure. The observer moves the run's Unity
// progress forward from the editor's log and tells the bridge runner when the task was
// cancelled, at most once every 500 ms however often it is polled. The classification turns a
// failed run into the Kelm production error the engine shows, looking into the last 512 KiB of
// the editor's log for the two failures a user can act on (Package Manager, compile errors).
//
// Threads: one observer per bridge command, polled from the thread that runs the command; its
// "Unity poll" lock is held for the whole poll and "Unity log" only inside it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_production/unity_progress.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/unity_log_tracker.hpp"

namespace telvo::kelm {

// What the observer reports to and asks of the running step.
struct UnityStepLink {
  // Hands a progress reading to the step; an error (a broken invariant) stops the run.
  std::function<Result<void, core::AppErrorV1>(orchestrator::UnityProgress)> update_progress;
  std::function<bool()> cancel_requested;
};

class UnityRunObserver {
 public:
  UnityRunObserver(UnityStepLink step, unity_bridge::UnityLogTracker tracker, std::shared_ptr<const core::Clock> clock);

  // True when the run must stop. A due poll reads the log's new lines and reports the progress.
  bool poll_unity_progress();
  // The error that stopped the run from inside the observer (a failed progress report), if any.
  std::optional<core::AppErrorV1> failure() const;

 private:
  UnityStepLink step_;
  std::shared_ptr<const core::Clock> clock_;
  std::mutex poll_mutex_;  // "Unity poll"
  core::Clock::Monotonic next_poll_;
  mutable std::mutex log_mutex_;  // "Unity log"
  unity_bridge::UnityLogTracker tracker_;
  std::optional<core::AppErrorV1> failure_;
};

inline constexpr std::uint64_t kUnityLogTailBytes = 524288;

// The error a failed run ends with; `cancelled_error` is the step's cancellation error.
core::AppErrorV1 classify_unity_run_failure(const core::AppErrorV1& cancelled_error,
                                            const std::filesystem::path& project_root, std::string_view command_id,
                                            const unity_bridge::UnityRunError& error);

}  // namespace telvo::kelm
