// The error of the frame host. Any of them ends the process: the entry writes
// "TELVO KELM module failed: " + to_string() on standard error and exits with code 1.
//
// Plain data; any thread.
#pragma once

#include <string>
#include <utility>

namespace telvo::provider_host {

struct HostError {
  enum class Kind { Io, Store, Encode, OversizedFrame, AlreadyRunning, Routes };
  Kind kind = Kind::Io;
  // The underlying error's text (Io, Store, Encode), the clash (Routes); for AlreadyRunning what
  // the refusal adds (which store, what to do), if anything.
  std::string detail;
  // Io: the errno class of the system's error beneath it (ENOSPC, EROFS...), when known, else 0.
  int os_code = 0;
  // The host's start-up refused (run_host served no frame): what the start made may go again.
  bool at_start = false;

  static HostError io(std::string text, int os_code = 0) { return {Kind::Io, std::move(text), os_code}; }
  static HostError store(std::string text) { return {Kind::Store, std::move(text)}; }
  static HostError encode(std::string text) { return {Kind::Encode, std::move(text)}; }
  static HostError oversized_frame() { return {Kind::OversizedFrame, {}}; }
  static HostError already_running(std::string explanation = {}) {
    return {Kind::AlreadyRunning, std::move(explanation)};
  }
  // Route families that clash (RouteTable::build).
  static HostError routes(std::string text) { return {Kind::Routes, std::move(text)}; }

  std::string to_string() const;
};

}  // namespace telvo::provider_host
