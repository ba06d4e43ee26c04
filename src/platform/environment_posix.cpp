#include "platform/environment.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

extern char** environ;

namespace telvo::platform {

EnvLookup system_environment() {
  return [](EnvName name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name.text()).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

namespace {
// Set before any thread starts, read afterwards.
bool time_zone_named_here = false;
constexpr std::string_view kTimeZoneNamedHere = "TZ=:/etc/localtime";
}  // namespace

Result<std::vector<std::string>, OsError> environment_entries() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (time_zone_named_here && std::string_view(*e) == kTimeZoneNamedHere) continue;
    entries.emplace_back(*e);
  }
  return entries;
}

void settle_local_time_zone() {
  if (std::getenv("TZ") != nullptr) return;
  const std::string_view zone = kTimeZoneNamedHere.substr(kTimeZoneNamedHere.find('=') + 1);
  if (::setenv("TZ", std::string(zone).c_str(), 0) == 0) time_zone_named_here = true;
  ::tzset();
}

Result<void, OsError> check_program_variables() { return {}; }

bool same_variable_name(std::string_view a, std::string_view b) { return a == b; }

Result<std::vector<std::string>, OsError> program_arguments(int argc, char** argv) {
  if (argc <= 1) return std::vector<std::string>();
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::filesystem::path temporary_folder() {
  auto folder = system_environment()("TMPDIR");
  if (folder && is_absolute_path(*folder)) return std::filesystem::path(*folder);
  return "/tmp";
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name, const EnvLookup& env) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (is_absolute_path(entry)) {
      std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / std::string(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace telvo::platform
