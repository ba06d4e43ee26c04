#include "platform/process_children_posix.hpp"

#include <dirent.h>

#include <fstream>
#include <string>

#include "core/file_descriptor_posix.hpp"

namespace telvo::platform {

std::vector<int> child_processes_of(pid_t pid) {
  std::vector<int> pids;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const core::posix::UniqueDirectory listing(::opendir(tasks.c_str()));
  if (!listing.valid()) return pids;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/children");
    int child;
    while (in >> child) pids.push_back(child);
  }
  return pids;
}

}  // namespace telvo::platform
