#include "platform/path_mapper.hpp"

namespace telvo::platform {

std::size_t native_root_length(std::string_view text) { return !text.empty() && text.front() == '/' ? 1 : 0; }

}  // namespace telvo::platform
