#include "platform/shared_heap.hpp"

#include <malloc.h>

#include "core/large_blocks.hpp"
#include "platform/huge_page_blocks.hpp"

namespace telvo::platform {

namespace {

// Free memory the heap keeps at its top rather than giving back: more than a large library's page
// holds at once.
constexpr int kKeptFreeBytes = 512 * 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

void share_heap_between_threads() {
  // One heap for every thread: a second one grows in blocks of 64 MiB that glibc unmaps as soon as
  // their top is free, whatever the trim threshold, so each large query faulted its pages in anew.
  (void)::mallopt(M_ARENA_MAX, 1);
  // A block above the mapping threshold (at most 32 MiB) would be mapped for each query and its
  // pages faulted in afresh every time: large blocks come from the heap instead, and what a query
  // frees stays there for the next.
  (void)::mallopt(M_MMAP_MAX, 0);
  (void)::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  // The large arrays of a query in huge pages: tens of faults for them, not thousands. Under
  // AddressSanitizer they stay on its heap, where it checks their bounds (and the leak checker
  // reads them for pointers), which it does not do in blocks mapped here.
  if (!kAddressSanitizer) {
    core::use_large_block_source(
        {.map = map_huge_page_block, .unmap = unmap_huge_page_block, .granule = huge_page_block_granule()});
  }
}

void release_free_heap_memory() {
  core::release_kept_large_blocks();
  (void)::malloc_trim(0);
}

}  // namespace telvo::platform
