#include "kelm/unity_adapter/unity_run.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::kelm {
namespace {

using orchestrator::build_kelm_production_error;

constexpr std::string_view kPackageManagerMessage =
    "Unity's Package Manager service did not start. Allow UnityPackageManager.exe in antivirus software if it is "
    "blocked, then reinspect the retained project. Selected materials are retained.";
constexpr std::string_view kCompileMessage =
    "Unity could not compile the prepared project. Resolve the reported package or script dependency, then "
    "reinspect the retained project.";
constexpr std::string_view kCleanupMessage =
    "Close the dedicated Editor and any creator helper before reviewing a manual restore. The protected snapshot is "
    "retained.";

std::optional<std::string> read_log_tail(const std::filesystem::path& log) {
  auto file = core::open_regular_file(log);
  if (!file) return std::nullopt;
  auto status = file->status();
  if (!status) return std::nullopt;
  const std::uint64_t start = status->size > kUnityLogTailBytes ? status->size - kUnityLogTailBytes : 0;
  if (!file->seek(start)) return std::nullopt;
  auto bytes = core::read_up_to(*file, kUnityLogTailBytes);
  if (!bytes) return std::nullopt;
  return core::utf8_lossy(*bytes);
}

// The distinct trimmed ": error CS" lines, each cut to 1200 characters, at most 8.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t kept = 0; at < text.size() && kept < limit; ++kept) core::next_code_point(text, at);
  return std::string(text.substr(0, at));
}

std::vector<std::string> compiler_lines(std::string_view tail) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= tail.size() && lines.size() < 8) {
    const std::size_t end = std::min(tail.find('\n', at), tail.size());
    std::string_view line = tail.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find(": error CS") == std::string_view::npos) continue;
    std::string kept = first_characters(core::trim_unicode_white_space(line), 1200);
    if (std::find(lines.begin(), lines.end(), kept) == lines.end()) lines.push_back(std::move(kept));
    if (end == tail.size()) break;
  }
  return lines;
}

}  // namespace

UnityRunObserver::UnityRunObserver(UnityStepLink step, unity_bridge::UnityLogTracker tracker,
                                   std::shared_ptr<const core::Clock> clock)
    : step_(std::move(step)), clock_(std::move(clock)), next_poll_(clock_->monotonic_now()),
      tracker_(std::move(tracker)) {}

bool UnityRunObserver::poll_unity_progress() {
  std::lock_guard poll(poll_mutex_);
  const auto now = clock_->monotonic_now();
  if (now < next_poll_) return false;
  next_poll_ = now + std::chrono::milliseconds(500);
  {
    std::lock_guard log(log_mutex_);
    if (failure_) return true;
    orchestrator::UnityProgress progress = unity_bridge::track_unity_log_progress(tracker_);
    if (step_.update_progress) {
      auto reported = step_.update_progress(std::move(progress));
      if (!reported) {
        failure_ = std::move(reported).error();
        return true;
      }
    }
  }
  return step_.cancel_requested && step_.cancel_requested();
}

std::optional<core::AppErrorV1> UnityRunObserver::failure() const {
  std::lock_guard log(log_mutex_);
  return failure_;
}

core::AppErrorV1 classify_unity_run_failure(const core::AppErrorV1& cancelled_error,
                                            const std::filesystem::path& project_root, std::string_view command_id,
                                            const unity_bridge::UnityRunError& error) {
  using Kind = unity_bridge::UnityRunErrorKind;
  if (error.kind == Kind::stopped) return cancelled_error;
  if (error.kind == Kind::cleanup_unverified) {
    return build_kelm_production_error(orchestrator::kelm_codes::process_cleanup_unverified, std::string(kCleanupMessage));
  }
  const auto log = project_root / ".telvo" / "logs" / core::path_from_utf8(std::string(command_id) + ".log");
  if (std::optional<std::string> tail = read_log_tail(log)) {
    if (tail->find("Failed to start the Unity Package Manager local server") != std::string::npos ||
        tail->find("UpmClient::Connect -- Could not connect to IPC stream") != std::string::npos) {
      return build_kelm_production_error(orchestrator::kelm_codes::unity_package_manager_unavailable, std::string(kPackageManagerMessage));
    }
    std::vector<std::string> lines = compiler_lines(*tail);
    if (!lines.empty()) {
      std::string message(kCompileMessage);
      for (const std::string& line : lines) message += "\n" + line;
      return build_kelm_production_error(orchestrator::kelm_codes::unity_compile_failed, std::move(message));
    }
  }
  return build_kelm_production_error(orchestrator::kelm_codes::bridge_failed, error.to_string());
}

}  // namespace telvo::kelm
