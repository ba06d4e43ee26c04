// The HTTPS test server's connections: TLS over POSIX sockets on Linux, plain HTTP over Winsock
// on Windows (https_server_posix.cpp, https_server_win32.cpp). Internal to the server.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

namespace telvo::testing {

class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;
  // Readies the connection (the TLS handshake); false when it cannot carry requests.
  virtual bool start() = 0;
  // Reads what has arrived, up to `size` bytes; zero or less at the end or on an error.
  virtual int read(char* buffer, int size) = 0;
  virtual bool write(std::string_view data) = 0;
  // Ends the connection politely after a complete answer.
  virtual void finish() = 0;
};

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  virtual int port() const = 0;
  // A connection ready to carry requests, or none after `wait`.
  virtual std::unique_ptr<LoopbackStream> accept(std::chrono::milliseconds wait) = 0;
};

// Listens on 127.0.0.1 (a port the system picks). With TLS, writes the certificate to `cert_file`
// and into the hashed folder `cert_dir`.
std::unique_ptr<LoopbackListener> open_loopback_listener(const std::filesystem::path& cert_file,
                                                         const std::filesystem::path& cert_dir);
bool loopback_listener_is_plain();

}  // namespace telvo::testing
