#include "platform/huge_page_blocks.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/large_blocks.hpp"
#include "platform/shared_heap.hpp"

namespace telvo::platform {
namespace {

// As the heap set-up installs it: blocks kept once freed, given back by the heap's release.
TEST(HugePageBlocksAsTheSource, KeptBlocksGoBackWithTheHeapRelease) {
  core::use_large_block_source(
      {.map = map_huge_page_block, .unmap = unmap_huge_page_block, .granule = huge_page_block_granule()});
  const std::size_t bytes = 3 * core::kLargeBlockBytes + 1;
  void* block = core::allocate_large_block(bytes);
  std::memset(block, 0x5a, bytes);
  core::free_large_block(block, bytes);
  EXPECT_GE(core::kept_large_block_bytes(), bytes);
  void* again = core::allocate_large_block(bytes);
  EXPECT_EQ(again, block);
  EXPECT_EQ(static_cast<unsigned char*>(again)[bytes - 1], 0x5a);
  core::free_large_block(again, bytes);
  release_free_heap_memory();
  EXPECT_EQ(core::kept_large_block_bytes(), 0u);
  core::use_large_block_source({});
}

}  // namespace
}  // namespace telvo::platform
