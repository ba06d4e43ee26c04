// Blocks for large, short-lived arrays, backed by huge pages where the system offers them, so that
// filling one costs a page fault per 2 MiB rather than per 4 KiB. Linux: an anonymous mapping
// aligned to 2 MiB and marked for transparent huge pages (a kernel without them, or with them off,
// gives normal pages); Windows: the heap's blocks (large pages need a privilege a user does not
// hold). core/large_blocks.hpp takes them as its source (share_heap_between_threads sets that up).
//
// Any thread.
#pragma once

#include <cstddef>

namespace telvo::platform {

// The size every block's size is a multiple of; on Linux, a block's alignment too.
std::size_t huge_page_block_granule();

// `bytes` (a multiple of the granule), or nullptr when the system has none.
void* map_huge_page_block(std::size_t bytes);
// Gives back a block of map_huge_page_block with the size it was mapped with.
void unmap_huge_page_block(void* block, std::size_t bytes);

}  // namespace telvo::platform
