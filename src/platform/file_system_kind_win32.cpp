#include "platform/file_system_kind.hpp"

namespace telvo::platform {

bool on_file_system_nobody_writes(const std::filesystem::path&) { return false; }

}  // namespace telvo::platform
