#include "platform/huge_page_blocks.hpp"

#include <cstdlib>

namespace telvo::platform {

// 64 KiB: the system's allocation granularity, which the heap's large blocks take whole.
std::size_t huge_page_block_granule() { return std::size_t{64} << 10; }

void* map_huge_page_block(std::size_t bytes) { return std::malloc(bytes); }

void unmap_huge_page_block(void* block, std::size_t) { std::free(block); }

}  // namespace telvo::platform
