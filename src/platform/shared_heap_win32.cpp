#include "platform/shared_heap.hpp"

namespace telvo::platform {

void share_heap_between_threads() {}

}  // namespace telvo::platform
