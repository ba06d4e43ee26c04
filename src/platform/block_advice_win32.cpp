#include "platform/block_advice.hpp"

namespace telvo::platform {

void ready_block_for_writing(void*, std::size_t) {}

}  // namespace telvo::platform
