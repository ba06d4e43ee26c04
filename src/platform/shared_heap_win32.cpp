#include "platform/shared_heap.hpp"

#include <malloc.h>

#include "core/large_blocks.hpp"
#include "platform/huge_page_blocks.hpp"

namespace telvo::platform {

// The heap gives a large block its own pages and returns them as soon as it is freed: kept here,
// a query's large arrays reuse those of the query before it.
void share_heap_between_threads() {
  core::use_large_block_source(
      {.map = map_huge_page_block, .unmap = unmap_huge_page_block, .granule = huge_page_block_granule()});
}

void release_free_heap_memory() {
  core::release_kept_large_blocks();
  (void)::_heapmin();
}

}  // namespace telvo::platform
