#include "platform/block_advice.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace telvo::platform {

void ready_block_for_writing(void* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + bytes) / page * page;
  if (page == 0 || last <= first) return;
  void* start = reinterpret_cast<void*>(first);
  const std::size_t length = last - first;
#ifdef MADV_HUGEPAGE
  (void)::madvise(start, length, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  (void)::madvise(start, length, MADV_POPULATE_WRITE);
#endif
}

}  // namespace telvo::platform
