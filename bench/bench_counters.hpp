// Counters a benchmark reads beside its timings: user-space instructions retired, of this thread
// or of every thread of another process (perf_event_open; none where the machine gives no
// hardware counters, as in many virtual machines, or forbids them), and this thread's page faults
// (getrusage). Linux only. Not thread-safe: one measuring thread.
#pragma once

#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvo::bench {

// Instructions retired in user space by the threads counted, summed; threads they start later are
// counted too.
class InstructionCounter {
 public:
  // This thread.
  static InstructionCounter this_thread() {
    InstructionCounter counter;
    counter.open(0);
    return counter;
  }
  // Every thread `pid` runs now (and those they start).
  static InstructionCounter process(pid_t pid) {
    InstructionCounter counter;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      counter.open(static_cast<pid_t>(std::stol(task.path().filename().string())));
      if (!counter.works()) break;
    }
    return counter;
  }
  InstructionCounter(InstructionCounter&& other) noexcept : fds_(std::move(other.fds_)), failure_(other.failure_) {
    other.fds_.clear();
  }
  InstructionCounter& operator=(InstructionCounter&&) = delete;
  ~InstructionCounter() {
    for (const int fd : fds_) ::close(fd);
  }

  bool works() const { return failure_.empty() && !fds_.empty(); }
  // Why it does not work ("" when it does).
  std::string failure() const { return failure_.empty() && fds_.empty() ? "no thread to count" : failure_; }
  // The sum so far; none when it does not work.
  std::optional<double> read() const {
    if (!works()) return std::nullopt;
    double sum = 0;
    for (const int fd : fds_) {
      std::uint64_t value = 0;
      if (::read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
      sum += static_cast<double>(value);
    }
    return sum;
  }

 private:
  InstructionCounter() = default;
  void open(pid_t tid) {
    if (!failure_.empty()) return;
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.inherit = 1;
    const long fd = ::syscall(SYS_perf_event_open, &attr, tid, -1, -1, 0);
    if (fd < 0) {
      failure_ = std::string("perf_event_open: ") + std::strerror(errno);
      return;
    }
    fds_.push_back(static_cast<int>(fd));
  }

  std::vector<int> fds_;
  std::string failure_;
};

// This thread's page faults so far, minor and major.
inline double thread_page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

}  // namespace telvo::bench
