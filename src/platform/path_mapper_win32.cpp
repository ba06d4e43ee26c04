#include "platform/path_mapper.hpp"

namespace telvo::platform {

// "/a" names a folder of the working directory's drive, so only a drive path is rooted here.
std::size_t native_root_length(std::string_view text) { return is_drive_path(text) ? 3 : 0; }

}  // namespace telvo::platform
