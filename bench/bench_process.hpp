// What a benchmark reads of a running child process from /proc: its CPU time, its memory and its
// threads' time on and waiting for a CPU.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::bench {

// The fields of /proc/<pid>/stat from the third on (after the parenthesised name); empty when
// the process is gone.
inline std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  std::vector<std::string> fields;
  if (name_end == std::string::npos) return fields;
  std::istringstream rest(text.substr(name_end + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Field `n` of /proc/<pid>/stat, counted as proc(5) counts them (from 1); 0 when missing.
inline double stat_field(const std::vector<std::string>& fields, std::size_t n) {
  return n >= 3 && n - 3 < fields.size() ? std::atof(fields[n - 3].c_str()) : 0;
}

// User and system time of the process so far, all its threads, in milliseconds; 0 when gone.
inline double process_cpu_ms(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  // utime is the 14th field, stime the 15th.
  const double ticks = stat_field(fields, 14) + stat_field(fields, 15);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Minor page faults of the process so far (fresh pages it touched), all its threads; 0 when gone.
inline double process_minor_faults(pid_t pid) {
  // minflt is the 10th field.
  return stat_field(stat_fields(pid), 10);
}

// A field of /proc/<pid>/status in MiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline double status_mib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    }
  }
  return 0;
}

// Time the threads of a process spent on a CPU and waiting in the run queue for one (Linux's
// /proc/<pid>/task/<tid>/schedstat), all its live threads, in milliseconds.
struct SchedulerTimes {
  double on_cpu_ms = 0;
  double waiting_ms = 0;
};

inline SchedulerTimes scheduler_times(pid_t pid) {
  SchedulerTimes out;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(entry.path() / "schedstat");
    double run_ns = 0, wait_ns = 0;
    if (in >> run_ns >> wait_ns) {
      out.on_cpu_ms += run_ns / 1e6;
      out.waiting_ms += wait_ns / 1e6;
    }
  }
  return out;
}

}  // namespace telvo::bench
