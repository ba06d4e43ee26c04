#include "platform/elevated_start.hpp"

#include "core/ascii.hpp"
#include "core/utf16.hpp"

#include <filesystem>

namespace telvo::platform {
namespace {

constexpr auto kMaxElevatedTimeout = std::chrono::seconds(7200);

// A double quote, or a control character of C0, DEL or C1 (C1 as its UTF-8 form C2 80..C2 9F).
bool has_quote_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The installers name the program and folder by this machine's own absolute paths (a private run
// copy, the target folder), so a native absolute path is as good as a Windows path text here.
bool is_absolute_installer_path_text(std::string_view text) {
  if (is_absolute_windows_path_text(text)) return true;
  return core::path_from_utf8(text).is_absolute() && !has_quote_or_control(text);
}

ElevatedStartError unsupported() {
  return ElevatedStartError{ElevatedStartFailure::unsupported_command, "unsupported elevated installer command"};
}

}  // namespace

bool is_absolute_windows_path_text(std::string_view text) {
  const bool drive =
      text.size() >= 3 && core::is_alpha(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  const bool unc = text.size() >= 3 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\';
  return (drive || unc) && !has_quote_or_control(text);
}

std::optional<ElevatedStartError> check_elevated_installer_request(const ElevatedInstallerRequest& request) {
  if (request.args.size() != 1 || request.args[0] != "/S") return unsupported();
  if (request.timeout <= std::chrono::nanoseconds::zero() || request.timeout > kMaxElevatedTimeout) return unsupported();
  if (!is_absolute_installer_path_text(request.program)) return unsupported();
  if (request.nsis_install_dir && !is_absolute_installer_path_text(*request.nsis_install_dir)) return unsupported();
  return std::nullopt;
}

std::string elevated_installer_parameters(const std::optional<std::string>& nsis_install_dir) {
  return nsis_install_dir ? "/S /D=" + *nsis_install_dir : std::string("/S");
}

Result<ProcessOutcome, ElevatedStartError> RefusingElevationLauncher::start_elevated_installer(
    const ElevatedInstallerRequest& request) {
  if (auto refused = check_elevated_installer_request(request)) return unexpected(std::move(*refused));
  return unexpected(ElevatedStartError{ElevatedStartFailure::elevation_required,
                                       "elevation required: an installer cannot be started with administrator "
                                       "rights on this system"});
}

}  // namespace telvo::platform
