// The interactive editor session: finds an editor that announced itself through
// `.telvo/bridge/handshake.json`, opens a project in the editor when none did, waits for the
// announcement and brings the editor's window to the front.
//
// A handshake is trusted only while the process it names is a Unity editor that holds the
// project open: a stale handshake whose process id now belongs to another program, or a handshake
// file that is a link or not a regular file, reads as no announcement.
//
// The session and its four services keep no state; any thread. Every operation blocks the
// calling thread (the wait sleeps on the session's clock between reads).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "unity_bridge/bridge_files.hpp"

namespace telvo::unity_bridge {

class EditorLauncher {
 public:
  virtual ~EditorLauncher() = default;
  virtual Result<std::uint32_t, core::IoError> launch_editor(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args) = 0;
};

// Whether the process a handshake names is an editor holding that project open.
class EditorPresence {
 public:
  virtual ~EditorPresence() = default;
  virtual bool holds_project_open(std::uint32_t pid, const std::filesystem::path& project_root) = 0;
};

// The system's answer: the process runs an editor program ("Unity.exe" or "Unity", letter case
// ignored) and itself holds the project's `Temp/UnityLockfile` lock.
bool editor_holds_project_open(std::uint32_t pid, const std::filesystem::path& project_root);

enum class FocusError : std::uint8_t { editor_window_not_found, os_denied_foreground };

class WindowFocuser {
 public:
  virtual ~WindowFocuser() = default;
  virtual Result<void, FocusError> bring_process_window_to_front(std::uint32_t pid) = 0;
};

enum class EditorHandoffErrorKind : std::uint8_t { io, launch_failed, handshake_timed_out, cancelled };

struct EditorHandoffError {
  EditorHandoffErrorKind kind = EditorHandoffErrorKind::io;
  core::IoError io;                       // io, launch_failed
  std::filesystem::path editor;           // launch_failed
  std::chrono::nanoseconds time_limit{};  // handshake_timed_out
  std::string to_string() const;
};

// A duration as "900s", "1.5s", "250ms", "3µs" or "7ns" (fraction without trailing zeros).
std::string format_duration(std::chrono::nanoseconds duration);

struct EditorSession {
  std::shared_ptr<EditorLauncher> launcher;
  std::shared_ptr<core::Clock> clock;
  std::shared_ptr<EditorPresence> presence;
  std::shared_ptr<WindowFocuser> focuser;
};

// The session with the system services: detached launch with the scrubbed environment, the
// system clock, the editor-holds-the-project check and the window focus of
// platform/window_focus.hpp (the window manager on Windows, X11 on Linux).
EditorSession new_editor_session_state();

inline constexpr std::chrono::seconds kEditorHandshakeWait{900};

// <projectRoot>/.telvo/bridge/handshake.json, joined so that no link on the way below the project
// is followed (a link fails the join).
Result<std::filesystem::path, core::IoError> handshake_file_path(const std::filesystem::path& project_root);

// The handshake of an editor holding the project ("1.0", `presence` confirms its pid), none, or
// an io error for a read failure. A missing, half-written or damaged file reads as none, and so
// does one that is a link, has a link on its way below the project, or is not a regular file.
Result<std::optional<EditorHandshake>, EditorHandoffError> read_editor_handshake(EditorPresence& presence,
                                                                                 const std::filesystem::path& project_root);

Result<std::optional<EditorHandshake>, EditorHandoffError> check_editor_handshake(const EditorSession& session,
                                                                                  const std::filesystem::path& project_root);
// Starts the editor with "-projectPath" and the project root; the new process id.
Result<std::uint32_t, EditorHandoffError> open_project_in_editor(const EditorSession& session,
                                                                 const std::filesystem::path& editor,
                                                                 const std::filesystem::path& project_root);
// Reads at once, then every 500 ms until a handshake, an error, or the time limit has passed;
// with `is_cancelled`, also until it answers true at one of the checks (error kind cancelled).
Result<EditorHandshake, EditorHandoffError> wait_for_editor_handshake(
    const EditorSession& session, const std::filesystem::path& project_root, std::chrono::nanoseconds time_limit,
    const std::function<bool()>& is_cancelled = {});
Result<void, FocusError> focus_editor_window(const EditorSession& session, std::uint32_t pid);

}  // namespace telvo::unity_bridge
