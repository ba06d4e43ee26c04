// Lets the threads started from now on share one heap with the main thread. By default a
// thread that allocates while another holds the heap gets a heap of its own and keeps what it
// freed there: two workers answering large queries in turn would each hold the peak of their
// largest query, and the process the sum of them. Large blocks, too, are taken from the heap and
// kept there once freed, so that the next large query reuses their pages instead of faulting in
// fresh ones. Linux: glibc's arena limit (M_ARENA_MAX) of 1, no mapped blocks (M_MMAP_MAX 0) and a
// high trim threshold; Windows: nothing to do, the process heap is already shared. The largest
// arrays of a query (core/large_blocks.hpp) take blocks of their own, in huge pages where the
// system has them (platform/huge_page_blocks.hpp), kept once freed as the heap keeps its memory.
//
// Call before starting the threads; any thread. The free memory a large query leaves in the heap
// is given back with release_free_heap_memory, by a caller that keeps nothing of it between
// queries.
#pragma once

namespace telvo::platform {

void share_heap_between_threads();

// Gives the heap's free pages and the kept large blocks back to the system (Linux: malloc_trim over
// every arena; Windows: the C runtime's _heapmin), so that an idle process holds what it keeps, not the peak of its
// last large query. Any thread; it takes the heap's lock for its walk.
void release_free_heap_memory();

}  // namespace telvo::platform
