// The built kelm-provider as a child process for benchmarks that speak frames to it: requests on
// its standard input, frames read from its standard output, its standard error in a file under
// the run's folder. One thread at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_smoke.hpp"

namespace telvo::bench {

namespace bench_provider_detail {
[[noreturn]] inline void die(const std::string& message) {
  std::fprintf(stderr, "provider bench: %s\n", message.c_str());
  std::exit(1);
}
}  // namespace bench_provider_detail

// Writes all of `bytes` to `fd`; false when the reader is gone.
inline bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class Provider {
 public:
  // `extra_env`: further NAME=value entries of the provider's environment.
  Provider(const std::filesystem::path& program, const std::filesystem::path& root,
           const std::vector<std::string>& extra_env = {}) {
    namespace fs = std::filesystem;
    using bench_provider_detail::die;
    fs::create_directories(root / "home");
    fs::create_directories(root / "editors");
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string log = (root / "provider-stderr.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {program.string(), "--database", (root / "data" / "tasks.db").string()};
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                                    "HOME=" + (root / "home").string(),
                                    "TELVO_PROVIDER_DATA=" + (root / "data").string(),
                                    "TELVO_UNITY_EDITORS_ROOT=" + (root / "editors").string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const std::vector<std::string> sanitizer = sanitizer_environment();
    env.insert(env.end(), sanitizer.begin(), sanitizer.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // A larger pipe takes a long answer in fewer hand-overs between the two processes.
    (void)::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) die("cannot start " + program.string() + ": " + std::strerror(rc));
  }
  ~Provider() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      int status = 0;
      // Closing the input ends the provider; a stuck one is killed after a while.
      for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  void send(const std::string& line) {
    if (!write_whole(in_, line)) bench_provider_detail::die("the provider stopped reading");
  }
  // A whole line when one arrives within `wait_ms`, else nothing (the bytes read so far are kept).
  std::optional<std::string> read_line_within(int wait_ms) {
    using bench_provider_detail::die;
    for (;;) {
      if (std::optional<std::string> line = take_line()) return line;
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait_ms);
      if (ready < 0) die("poll failed");
      if (ready == 0) return std::nullopt;
      read_chunk();
    }
  }
  std::string read_line() {
    std::string line;
    read_line_into(line);
    return line;
  }
  // The next whole line into `line`, whose storage is reused: a client that keeps its buffer
  // between answers, so that a long answer's time is not the reader's fresh memory.
  void read_line_into(std::string& line) {
    using bench_provider_detail::die;
    for (;;) {
      if (take_line_into(line)) return;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 120'000) <= 0) die("no frame from the provider");
      read_chunk();
    }
  }
  // Sends one frame and returns the response frame's line; event frames in between are skipped.
  std::string round_trip(const std::string& frame_id, const std::string& frame) {
    std::string line;
    round_trip_into(line, frame_id, frame);
    return line;
  }
  // As `round_trip`, the response read into `line`'s kept storage.
  void round_trip_into(std::string& line, const std::string& frame_id, const std::string& frame) {
    send(frame + "\n");
    const std::string marker = "\"frameId\":\"" + frame_id + "\"";
    do {
      read_line_into(line);
    } while (line.find(marker) == std::string::npos);
  }
  // The request frame of `method` with frame id `id`.
  static std::string request_frame(const std::string& id, const std::string& method, const std::string& kind,
                                   const std::string& params) {
    return R"({"frameVersion":"0.1","frameId":")" + id +
           R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":"r-)" + id +
           R"(","correlationId":"c-)" + id + R"(","kind":")" + kind + R"(","method":")" + method +
           R"(","params":)" + params + "}}";
  }
  std::string request(const std::string& method, const std::string& kind, const std::string& params) {
    std::string answer;
    request_into(answer, method, kind, params);
    return answer;
  }
  // As `request`, the answer read into `answer`'s kept storage.
  void request_into(std::string& answer, const std::string& method, const std::string& kind,
                    const std::string& params) {
    const std::string id = "f" + std::to_string(next_id_++);
    round_trip_into(answer, id, request_frame(id, method, kind, params));
  }
  // A line when one is whole after at most one read (waiting up to `wait_ms` for it): a client
  // that goes on with its other work between reads, as the front end's event loop does, instead
  // of reading a long line through.
  // The line goes into `line`'s kept storage; false when none is whole yet.
  bool poll_line_into(std::string& line, int wait_ms) {
    if (take_line_into(line)) return true;
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0) bench_provider_detail::die("poll failed");
    if (ready == 0) return false;
    read_chunk();
    return take_line_into(line);
  }
  // Reads in chunks of `bytes` (1 MiB by default) from a pipe of that size: the front end reads
  // 64 KiB at a time from a pipe of the system's default size.
  void read_in_chunks_of(std::size_t bytes) {
    chunk_ = bytes;
    (void)::fcntl(out_, F_SETPIPE_SZ, static_cast<int>(bytes));
  }
  // When the first byte of the line last taken was read.
  std::chrono::steady_clock::time_point line_began() const { return line_began_; }
  // Backs `bytes` of reading room now, so that the first long answer is not timed with the
  // reader's fresh memory either.
  void keep_room(std::size_t bytes) {
    buffer_.resize(bytes);
    buffer_.clear();
  }
  pid_t pid() const { return pid_; }
  void handshake() { round_trip("h", R"({"frameVersion":"0.1","frameId":"h","kind":"handshake","payload":null})"); }

 private:
  // The first whole line of the bytes read, if any. Only the bytes not yet looked at are
  // searched, so a long answer costs linear time; the buffer keeps its storage.
  std::optional<std::string> take_line() {
    std::string line;
    if (!take_line_into(line)) return std::nullopt;
    return line;
  }
  bool take_line_into(std::string& line) {
    const std::size_t newline = buffer_.find('\n', scanned_);
    if (newline == std::string::npos) {
      scanned_ = buffer_.size();
      return false;
    }
    scanned_ = 0;
    line.assign(buffer_, 0, newline);
    buffer_.erase(0, newline + 1);
    line_began_ = front_began_;
    // What is left began with the read that brought it.
    front_began_ = last_read_;
    return true;
  }
  void read_chunk() {
    const std::size_t had = buffer_.size();
    buffer_.resize(had + chunk_);
    const ssize_t n = ::read(out_, buffer_.data() + had, chunk_);
    if (n <= 0) bench_provider_detail::die("the provider's output ended");
    buffer_.resize(had + static_cast<std::size_t>(n));
    last_read_ = std::chrono::steady_clock::now();
    if (had == 0) front_began_ = last_read_;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::size_t chunk_ = std::size_t{1} << 20;
  std::chrono::steady_clock::time_point last_read_{}, front_began_{}, line_began_{};
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  int next_id_ = 1;
};

}  // namespace telvo::bench
