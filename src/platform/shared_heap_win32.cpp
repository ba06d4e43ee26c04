#include "platform/shared_heap.hpp"

#include <malloc.h>

namespace telvo::platform {

void share_heap_between_threads() {}

void release_free_heap_memory() { (void)::_heapmin(); }

}  // namespace telvo::platform
