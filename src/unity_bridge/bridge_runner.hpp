// Bridge batch runs: one bridge command carried out by one batch run of the Unity editor. The
// command goes into `.telvo/bridge/<commandId>.request.json`, the editor runs with the fixed
// arguments that name it and the result file, and the result the editor package wrote is read
// back. Every failure is one `UnityRunError` kind; the caller decides what it means.
//
// The runner keeps no state between runs: several runs may go on at once on different threads
// when their command ids differ. A run blocks its caller until the editor has ended; the
// is-cancelled callback is polled on the calling thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/process_runner.hpp"
#include "unity_bridge/bridge_command.hpp"
#include "unity_bridge/bridge_records.hpp"

namespace telvo::unity_bridge {

// The project a run (or a material execution) works on; a run uses only the root.
struct MaterialTargetProject {
  std::string project_id;
  std::filesystem::path project_root;
};

enum class UnityRunErrorKind : std::uint8_t {
  file_operation,
  exited_unsuccessfully,
  timed_out,
  stopped,
  cleanup_unverified,
  result_missing,
  result_invalid,
};

struct UnityRunError {
  UnityRunErrorKind kind = UnityRunErrorKind::file_operation;
  std::optional<core::IoError> io;          // file_operation
  std::optional<std::int32_t> exit_code;    // exited_unsuccessfully
  std::string read_error;                   // result_invalid

  // The text callers put into their error details.
  std::string to_string() const;
};

class BridgeRunner {
 public:
  virtual ~BridgeRunner() = default;
  Result<UnityResult, UnityRunError> run_bridge_command(const MaterialTargetProject& project,
                                                        const BridgeCommand& command) {
    return run_bridge_command_cancellable(project, command, [] { return false; });
  }
  virtual Result<UnityResult, UnityRunError> run_bridge_command_cancellable(
      const MaterialTargetProject& project, const BridgeCommand& command,
      const platform::IsCancelled& is_cancelled) = 0;
};

inline constexpr std::chrono::seconds kBridgeTimeLimit{1200};
inline constexpr std::chrono::seconds kFaceTrackingPatchTimeLimit{28800};
inline constexpr std::uint64_t kBridgeOutputCapture = 262144;

class UnityBridgeRunner final : public BridgeRunner {
 public:
  UnityBridgeRunner(std::filesystem::path unity_editor, std::shared_ptr<platform::ProcessRunner> process_runner);

  Result<UnityResult, UnityRunError> run_bridge_command_cancellable(const MaterialTargetProject& project,
                                                                    const BridgeCommand& command,
                                                                    const platform::IsCancelled& is_cancelled) override;

  std::filesystem::path unity_editor;
  std::chrono::nanoseconds time_limit = kBridgeTimeLimit;
  std::shared_ptr<platform::ProcessRunner> process_runner;
  bool kelm_production = false;
};

// A runner for `unity_editor` with the default time limit and the Kelm production switch off.
std::shared_ptr<UnityBridgeRunner> new_unity_bridge_runner(std::filesystem::path unity_editor,
                                                           std::shared_ptr<platform::ProcessRunner> process_runner);

// Writes the request file (after checking the command id) and returns its path.
Result<std::filesystem::path, core::IoError> write_bridge_request(const MaterialTargetProject& project,
                                                                  const BridgeCommand& command);

// The ten fixed batch arguments.
std::vector<std::string> build_bridge_batch_arguments(const std::filesystem::path& project_root,
                                                      const std::filesystem::path& request_path,
                                                      const std::filesystem::path& result_path);

// A path as argument or request text: UTF-8, with U+FFFD where a byte sequence is not.
std::string path_text(const std::filesystem::path& path);

}  // namespace telvo::unity_bridge
