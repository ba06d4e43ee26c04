#include "unity_bridge/editor_session.hpp"

#include <algorithm>
#include <cerrno>

#include "core/fs.hpp"
#include "core/unicode_case.hpp"
#include "orchestrator/environment/editor_verification.hpp"
#include "platform/detached_process.hpp"
#include "platform/process_runner.hpp"
#include "platform/process_table.hpp"
#include "platform/unity_lockfile.hpp"
#include "platform/window_focus.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace telvo::unity_bridge {

namespace {

constexpr std::uint64_t kHandshakeFileLimit = 1024 * 1024;
// Where an editor announces itself, below the project.
constexpr std::string_view kHandshakeRelativePath = ".telvo/bridge/handshake.json";
constexpr auto kHandshakePoll = std::chrono::milliseconds(500);

class SystemLauncher final : public EditorLauncher {
 public:
  Result<std::uint32_t, core::IoError> launch_editor(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) override {
    return platform::launch_detached(program, args, platform::child_environment_scrub_list());
  }
};

class SystemPresence final : public EditorPresence {
 public:
  bool holds_project_open(std::uint32_t pid, const std::filesystem::path& project_root) override {
    return editor_holds_project_open(pid, project_root);
  }
};

bool is_editor_program(std::string_view image_name) {
  const std::string name = core::to_full_lower_case(image_name);
  return std::any_of(orchestrator::kEditorProgramNames.begin(), orchestrator::kEditorProgramNames.end(),
                     [&name](std::string_view program) { return core::to_full_lower_case(program) == name; });
}

// A link or a non-regular file where the handshake belongs is no announcement: reading through it
// could reach any file outside the project, or block on a FIFO.
bool is_refused_handshake_path(const core::IoError& error) {
  return error.kind == core::IoErrc::UnsafePath || error.kind == core::IoErrc::NotRegular ||
         (error.kind == core::IoErrc::Os && error.os_code == ELOOP);
}

class SystemFocuser final : public WindowFocuser {
 public:
  Result<void, FocusError> bring_process_window_to_front(std::uint32_t pid) override {
    switch (platform::bring_process_window_to_front(pid)) {
      case platform::FocusOutcome::focused:
        return {};
      case platform::FocusOutcome::window_not_found:
        return unexpected(FocusError::editor_window_not_found);
      case platform::FocusOutcome::denied:
        break;
    }
    return unexpected(FocusError::os_denied_foreground);
  }
};

EditorHandoffError io_error(core::IoError error) {
  EditorHandoffError e;
  e.kind = EditorHandoffErrorKind::io;
  e.io = std::move(error);
  return e;
}

std::string trim_fraction(std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    std::string f = std::to_string(fraction);
    f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text + unit;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  if (ns >= 1'000'000'000) return trim_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return trim_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return trim_fraction(ns / 1'000, ns % 1'000, 3, "\xC2\xB5s");
  return std::to_string(ns) + "ns";
}

std::string EditorHandoffError::to_string() const {
  switch (kind) {
    case EditorHandoffErrorKind::io:
      return "handoff io error: " + io.to_string();
    case EditorHandoffErrorKind::launch_failed:
      return "editor launch failed for " + path_text(editor) + ": " + io.to_string();
    case EditorHandoffErrorKind::handshake_timed_out:
      return "editor handshake did not arrive within " + format_duration(time_limit) +
             "; process state is unknown and never guessed";
    case EditorHandoffErrorKind::cancelled:
      return "the wait for the editor handshake was cancelled";
  }
  return "handoff io error";
}

bool editor_holds_project_open(std::uint32_t pid, const std::filesystem::path& project_root) {
  auto process = platform::system_process_table()->read_process_entry(pid);
  if (!process || !is_editor_program(process->image_name)) return false;
  return platform::process_holds_unity_lockfile(pid, platform::unity_lockfile_of(project_root));
}

EditorSession new_editor_session_state() {
  return EditorSession{std::make_shared<SystemLauncher>(), std::make_shared<core::SystemClock>(),
                       std::make_shared<SystemPresence>(), std::make_shared<SystemFocuser>()};
}

Result<std::filesystem::path, core::IoError> handshake_file_path(const std::filesystem::path& project_root) {
  return core::safe_join(project_root, kHandshakeRelativePath, core::LinkPolicy::Refuse);
}

Result<std::optional<EditorHandshake>, EditorHandoffError> read_editor_handshake(
    EditorPresence& presence, const std::filesystem::path& project_root) {
  auto path = handshake_file_path(project_root);
  auto bytes = path ? core::read_file(*path, kHandshakeFileLimit, core::LinkPolicy::Refuse)
                    : Result<std::string, core::IoError>(unexpected(std::move(path).error()));
  if (!bytes) {
    if (bytes.error().is_not_found() || is_refused_handshake_path(bytes.error())) {
      return std::optional<EditorHandshake>();
    }
    return unexpected(io_error(std::move(bytes).error()));
  }
  auto handshake = deserialize_editor_handshake(*bytes);
  if (!handshake || handshake->schema_version != "1.0" || !presence.holds_project_open(handshake->pid, project_root)) {
    return std::optional<EditorHandshake>();
  }
  return std::optional<EditorHandshake>(std::move(*handshake));
}

Result<std::optional<EditorHandshake>, EditorHandoffError> check_editor_handshake(
    const EditorSession& session, const std::filesystem::path& project_root) {
  return read_editor_handshake(*session.presence, project_root);
}

Result<std::uint32_t, EditorHandoffError> open_project_in_editor(const EditorSession& session,
                                                                 const std::filesystem::path& editor,
                                                                 const std::filesystem::path& project_root) {
  auto pid = session.launcher->launch_editor(editor, {"-projectPath", path_text(project_root)});
  if (!pid) {
    EditorHandoffError e;
    e.kind = EditorHandoffErrorKind::launch_failed;
    e.io = std::move(pid).error();
    e.editor = editor;
    return unexpected(std::move(e));
  }
  return *pid;
}

Result<EditorHandshake, EditorHandoffError> wait_for_editor_handshake(const EditorSession& session,
                                                                      const std::filesystem::path& project_root,
                                                                      std::chrono::nanoseconds time_limit,
                                                                      const std::function<bool()>& is_cancelled) {
  const auto now_unix_millis = [&session] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        session.clock->now().time_since_epoch()).count();
    return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
  };
  const std::uint64_t start = now_unix_millis();
  const auto limit_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(time_limit).count());
  for (;;) {
    TELVO_TRY(auto handshake, read_editor_handshake(*session.presence, project_root));
    if (handshake) return std::move(*handshake);
    if (is_cancelled && is_cancelled()) {
      EditorHandoffError e;
      e.kind = EditorHandoffErrorKind::cancelled;
      return unexpected(std::move(e));
    }
    const std::uint64_t now = now_unix_millis();
    const std::uint64_t elapsed = now >= start ? now - start : 0;
    if (elapsed >= limit_ms) {
      EditorHandoffError e;
      e.kind = EditorHandoffErrorKind::handshake_timed_out;
      e.time_limit = time_limit;
      return unexpected(std::move(e));
    }
    session.clock->sleep_for(kHandshakePoll);
  }
}

Result<void, FocusError> focus_editor_window(const EditorSession& session, std::uint32_t pid) {
  return session.focuser->bring_process_window_to_front(pid);
}

}  // namespace telvo::unity_bridge
