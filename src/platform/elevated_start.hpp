// Silent NSIS installers: the start with administrator rights that a Windows installer may need,
// and the shell parameters (with the target folder) it is given.
//
// The checks are pure functions over the texts the installers are given. Both launchers check the
// request as an elevated start must be (a silent NSIS installer given exactly "/S", a time-out of
// more than zero and at most 7200 s, absolute program and folder texts without quotes or control
// characters). On Windows, `ShellElevationLauncher` then starts it through the shell with the
// "runas" verb (`ShellExecuteExW`, hidden, no job object), waits for it up to the time-out and
// reads its exit code; a declined prompt (ERROR_CANCELLED) is `declined`, ERROR_ELEVATION_REQUIRED
// is `elevation_required`, a time-out leaves the installer running.
// Linux cannot run a Windows installer at all, let alone with raised rights: there
// `RefusingElevationLauncher` refuses every checked request with "elevation required"; it never
// calls sudo, pkexec or a shell. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/process_runner.hpp"

namespace telvo::platform {

// An absolute Windows path text (drive "C:\" / "C:/" or UNC "\\server\") without a double
// quote or a control character.
bool is_absolute_windows_path_text(std::string_view text);

struct ElevatedInstallerRequest {
  std::string program;  // the installer's path text
  std::vector<std::string> args;
  std::optional<std::string> nsis_install_dir;
  std::chrono::nanoseconds timeout{0};
};

enum class ElevatedStartFailure : std::uint8_t {
  unsupported_command,  // not a silent NSIS installer request
  declined,             // the user declined the prompt
  elevation_required,   // the system cannot start it with raised rights
  missing_process,      // started without a process to wait for
  os,                   // another operating-system failure
};

struct ElevatedStartError {
  ElevatedStartFailure kind = ElevatedStartFailure::os;
  std::string message;
};

// Nothing when the request is a silent NSIS installer start; else "unsupported elevated
// installer command". Program and folder are absolute: a Windows drive or UNC text, or a path
// that is absolute on this machine.
std::optional<ElevatedStartError> check_elevated_installer_request(const ElevatedInstallerRequest& request);

// The shell parameters of an elevated start: "/S", or "/S /D=<folder>".
std::string elevated_installer_parameters(const std::optional<std::string>& nsis_install_dir);

class ElevationLauncher {
 public:
  virtual ~ElevationLauncher() = default;
  virtual Result<ProcessOutcome, ElevatedStartError> start_elevated_installer(
      const ElevatedInstallerRequest& request) = 0;
};

class RefusingElevationLauncher final : public ElevationLauncher {
 public:
  Result<ProcessOutcome, ElevatedStartError> start_elevated_installer(const ElevatedInstallerRequest& request) override;
};

// Windows only.
class ShellElevationLauncher final : public ElevationLauncher {
 public:
  Result<ProcessOutcome, ElevatedStartError> start_elevated_installer(const ElevatedInstallerRequest& request) override;
};

// The system's launcher: the shell's on Windows, the refusing one on Linux.
std::shared_ptr<ElevationLauncher> system_elevation_launcher();

}  // namespace telvo::platform
