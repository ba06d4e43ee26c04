// Starts the built kelm-provider as a child process with a chosen environment and pipes on its
// standard streams, and speaks frames to it (provider_process_posix.cpp: posix_spawn and poll;
// provider_process_win32.cpp: CreateProcessW with pipes).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::testing {

// kelm-provider (kelm-provider.exe on Windows) in TELVO_TEST_BIN_DIR on Linux, beside the test
// program on Windows.
std::filesystem::path provider_executable();

// The fake Unity editor program built beside it.
std::filesystem::path fake_unity_executable();

// The file name of an installed editor's program: Unity on Linux, Unity.exe on Windows.
std::filesystem::path editor_program_name();

// The environment of a provider under test: a private HOME and data directory under `root`,
// an empty editors root, nothing else of this process's environment but PATH (and on Windows the
// system folder variables a process needs).
std::map<std::string, std::string> provider_environment(const std::filesystem::path& root);

// Standard streams a provider is started without (the descriptor closed; on Windows no handle).
struct MissingStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

class ProviderProcess {
 public:
  // `working_folder` empty: this process's own. `own_process_group`: the provider leads a process
  // group of its own (CREATE_NEW_PROCESS_GROUP on Windows, the group a console event can be sent
  // to without reaching this process). A stream in `missing` is not there for the provider; this
  // side of it reads nothing and takes nothing. `own_console`: on Windows the provider gets a
  // console of its own (CREATE_NEW_CONSOLE), its standard streams still the pipes; nothing on Linux.
  ProviderProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                  const std::filesystem::path& working_folder = {}, bool own_process_group = false,
                  MissingStreams missing = {}, bool own_console = false);
  ~ProviderProcess();
  ProviderProcess(const ProviderProcess&) = delete;
  ProviderProcess& operator=(const ProviderProcess&) = delete;

  // Writes raw bytes to the provider's standard input; false when the provider is gone.
  bool send(std::string_view bytes);
  bool send_line(std::string_view line) { return send(std::string(line) + "\n"); }
  void close_input();
  void close_output();  // the front end stops reading

  // The next output line (without its line feed), or none when the output ends or nothing comes
  // within the deadline.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline = std::chrono::seconds(90));
  // The next output line parsed; a failed parse or missing line fails the test.
  json::Value read_frame();

  // Waits for the exit and returns the exit code (-signal when killed by a signal on Linux).
  int wait_exit();
  // The same, waiting at most `deadline`; none when the provider still runs then.
  std::optional<int> wait_exit_for(std::chrono::milliseconds deadline);
  // Everything the provider wrote on standard error (read after it exited).
  const std::string& stderr_text();
  int pid() const { return pid_; }

 private:
  // Appends what the provider's standard output holds to out_buffer_, waiting until `until` for
  // something to come; false when nothing came or the output ended.
  bool read_output(std::chrono::steady_clock::time_point until);

  int pid_ = -1;
  [[maybe_unused]] std::uintptr_t process_ = 0;  // the process handle on Windows
  // The C runtime's descriptors on Windows.
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string out_buffer_;
  std::string err_text_;
  bool err_read_ = false;
  std::optional<int> exit_code_;
};

// Frames as the front end writes them.
std::string handshake_frame(std::string_view frame_id);
std::string request_frame(std::string_view frame_id, std::string_view method, std::string_view params_json = "{}",
                          std::string_view extra_members = "");
std::string shutdown_frame(std::string_view frame_id, std::string_view kind, std::string_view payload_json = "null");

// The member at `path` below `value` (object keys, outermost first): its text when it is a string,
// else its compact JSON; empty when a key is missing.
std::string member_text(const json::Value& value, std::initializer_list<std::string_view> path);

// What the provider's failure line says of a standard output whose reader went away.
std::string_view broken_pipe_text();

}  // namespace telvo::testing
