#include "platform/huge_page_blocks.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace telvo::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

std::size_t huge_page_block_granule() { return kHugePage; }

void* map_huge_page_block(std::size_t bytes) {
  // Map a huge page more and cut the ends off, so the block starts on a huge page's boundary.
  const std::size_t mapped = bytes + kHugePage;
  void* const at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) (void)::munmap(at, aligned - start);
  const std::size_t tail = start + mapped - (aligned + bytes);
  if (tail > 0) (void)::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  void* const block = reinterpret_cast<void*>(aligned);
  // Without transparent huge pages (or with them off) this fails and the block has normal pages.
  (void)::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void unmap_huge_page_block(void* block, std::size_t bytes) { (void)::munmap(block, bytes); }

}  // namespace telvo::platform
