#include "platform/elevated_start.hpp"

#include "core/windows_api_win32.hpp"
#include <shellapi.h>

#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

constexpr DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED, which mingw's headers lack

ElevatedStartError os_failure(DWORD code) {
  ElevatedStartFailure kind = ElevatedStartFailure::os;
  if (code == ERROR_CANCELLED) kind = ElevatedStartFailure::declined;  // the prompt was declined
  if (code == kElevationRequired) kind = ElevatedStartFailure::elevation_required;
  return ElevatedStartError{kind, OsError::from_code(static_cast<int>(code)).message};
}

}  // namespace

Result<ProcessOutcome, ElevatedStartError> ShellElevationLauncher::start_elevated_installer(
    const ElevatedInstallerRequest& request) {
  if (auto refused = check_elevated_installer_request(request)) return unexpected(std::move(*refused));
  const std::optional<std::wstring> program = win32::utf8_to_utf16(request.program);
  const std::optional<std::wstring> parameters =
      win32::utf8_to_utf16(elevated_installer_parameters(request.nsis_install_dir));
  if (!program || !parameters) return unexpected(os_failure(ERROR_NO_UNICODE_TRANSLATION));
  SHELLEXECUTEINFOW shell{};
  shell.cbSize = sizeof(shell);
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  shell.lpVerb = L"runas";
  shell.lpFile = program->c_str();
  shell.lpParameters = parameters->c_str();
  shell.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&shell)) return unexpected(os_failure(::GetLastError()));
  if (shell.hProcess == nullptr) {
    return unexpected(ElevatedStartError{ElevatedStartFailure::missing_process, "missing installer process"});
  }
  const win32::UniqueHandle process(shell.hProcess);
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count();
  const DWORD waited = ::WaitForSingleObject(process.get(), static_cast<DWORD>(milliseconds));
  ProcessOutcome outcome;
  if (waited == WAIT_TIMEOUT) {
    outcome.timed_out = true;  // the installer is left running
    return outcome;
  }
  if (waited != WAIT_OBJECT_0) return unexpected(os_failure(::GetLastError()));
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return unexpected(os_failure(::GetLastError()));
  outcome.exit_code = static_cast<std::int32_t>(code);
  return outcome;
}

std::shared_ptr<ElevationLauncher> system_elevation_launcher() { return std::make_shared<ShellElevationLauncher>(); }

}  // namespace telvo::platform
