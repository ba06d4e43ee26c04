#include "platform/shared_heap.hpp"

#include <malloc.h>

namespace telvo::platform {

namespace {

// Free memory the heap keeps at its top rather than giving back: more than a large library's page
// holds at once.
constexpr int kKeptFreeBytes = 512 * 1024 * 1024;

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
}

void release_free_heap_memory() { (void)::malloc_trim(0); }

}  // namespace telvo::platform
