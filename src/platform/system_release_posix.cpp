#include "platform/system_release.hpp"

#include <sys/utsname.h>

namespace telvo::platform {

std::optional<std::string> system_release() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

}  // namespace telvo::platform
