// Readying a large block that is about to be written from end to end (a long answer text): the
// system is asked for large pages over it where it offers them, and to back it at once rather than
// one page at a time as the writes reach it, which on a first use costs a fault per page. Advice
// only: when the system declines, the block is as before.
//
// Linux: madvise MADV_HUGEPAGE and MADV_POPULATE_WRITE over the whole pages inside the block;
// Windows: nothing. Any thread.
#pragma once

#include <cstddef>

namespace telvo::platform {

void ready_block_for_writing(void* data, std::size_t bytes);

}  // namespace telvo::platform
