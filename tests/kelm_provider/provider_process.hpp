// Starts the built kelm-provider (found through TELVO_TEST_BIN_DIR) as a child process with a
// chosen environment and pipes on its standard streams, and speaks frames to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::testing {

std::filesystem::path provider_executable();

// The environment of a provider under test: a private HOME and data directory under `root`,
// an empty editors root, nothing else of this process's environment but PATH.
std::map<std::string, std::string> provider_environment(const std::filesystem::path& root);

class ProviderProcess {
 public:
  // `working_folder` empty: this process's own.
  ProviderProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                  const std::filesystem::path& working_folder = {});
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

  // Waits for the exit and returns the exit code (-signal when killed by a signal).
  int wait_exit();
  // Everything the provider wrote on standard error (read after it exited).
  const std::string& stderr_text();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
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

}  // namespace telvo::testing
