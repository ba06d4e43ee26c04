// The children of a running process as Linux lists them: the process ids in the "children" file of
// each of its threads (/proc/<pid>/task/<tid>/children). What the supervisors of kill-on-close
// jobs and process runs walk to find every process below theirs. Linux only; any thread.
#pragma once

#include <sys/types.h>

#include <vector>

namespace telvo::platform {

// The children of `pid`, thread by thread; none when the process is gone or /proc cannot be read.
std::vector<int> child_processes_of(pid_t pid);

}  // namespace telvo::platform
