#include "platform/shared_heap.hpp"

#include <malloc.h>

namespace telvo::platform {

void share_heap_between_threads() { (void)::mallopt(M_ARENA_MAX, 2); }

}  // namespace telvo::platform
