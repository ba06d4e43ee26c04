#include "platform/huge_page_blocks.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/large_blocks.hpp"
#include "platform/shared_heap.hpp"

namespace telvo::platform {
namespace {

// Whether every page of [block, block + bytes) is mapped: mincore fails with ENOMEM on a page
// that is not.
bool mapped(void* block, std::size_t bytes) {
  std::vector<unsigned char> pages(bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  if (::mincore(block, bytes, pages.data()) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

TEST(HugePageBlocks, ABlockIsAlignedToAHugePageAndGoneOnceUnmapped) {
  const std::size_t granule = huge_page_block_granule();
  ASSERT_EQ(granule, std::size_t{2} << 20);
  for (const std::size_t bytes : {granule, 3 * granule}) {
    void* block = map_huge_page_block(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % granule, 0u);
    // Usable whether or not the system gave it huge pages.
    std::memset(block, 0x5a, bytes);
    EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0x5a);
    EXPECT_TRUE(mapped(block, bytes));
    unmap_huge_page_block(block, bytes);
    EXPECT_FALSE(mapped(block, bytes));
  }
}

TEST(HugePageBlocks, TheHeapReleaseGivesBackTheKeptBlocks) {
  core::use_large_block_source(
      {.map = map_huge_page_block, .unmap = unmap_huge_page_block, .granule = huge_page_block_granule()});
  const std::size_t bytes = 3 * core::kLargeBlockBytes;
  void* block = core::allocate_large_block(bytes);
  std::memset(block, 1, bytes);
  core::free_large_block(block, bytes);
  EXPECT_TRUE(mapped(block, bytes)) << "a freed block is kept for the next array";
  release_free_heap_memory();
  EXPECT_FALSE(mapped(block, bytes));
  EXPECT_EQ(core::kept_large_block_bytes(), 0u);
  core::use_large_block_source({});
}

}  // namespace
}  // namespace telvo::platform
