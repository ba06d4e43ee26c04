#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/test_os.hpp"

namespace telvo::testing {

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

bool permissions_do_not_bind() { return ::geteuid() == 0; }

void set_file_times(const std::filesystem::path& path, std::int64_t seconds, std::uint32_t nanoseconds) {
  const struct timespec t[2] = {{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
                                {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  if (::utimensat(AT_FDCWD, path.c_str(), t, 0) != 0) throw std::runtime_error("utimensat failed: " + path.string());
}

void kill_process(std::uint64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

bool process_exists(std::uint64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

std::string program_file_name(std::string_view name) { return std::string(name); }

}  // namespace telvo::testing
