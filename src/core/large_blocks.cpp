#include "core/large_blocks.hpp"

#include <algorithm>
#include <mutex>

namespace telvo::core {

namespace {

// Kept free blocks beyond this go straight back: more than a large library's page holds at once.
constexpr std::size_t kKeptBytesLimit = std::size_t{128} << 20;

struct Block {
  void* at;
  std::size_t bytes;  // as mapped
};

struct Blocks {
  std::mutex lock;
  LargeBlockSource source;
  std::vector<Block> live;  // handed out, with their mapped size
  std::vector<Block> kept;  // free, for reuse
  std::size_t kept_bytes = 0;
};

Blocks& blocks() {
  static Blocks* all = new Blocks();  // never destroyed: blocks may be freed at exit
  return *all;
}

std::size_t rounded(std::size_t bytes, std::size_t granule) {
  if (bytes > std::numeric_limits<std::size_t>::max() - granule) throw std::bad_alloc();
  return (bytes + granule - 1) / granule * granule;
}

}  // namespace

void use_large_block_source(const LargeBlockSource& source) {
  Blocks& all = blocks();
  const std::lock_guard held(all.lock);
  all.source = source;
}

void* allocate_large_block(std::size_t bytes) {
  Blocks& all = blocks();
  std::unique_lock held(all.lock);
  if (all.source.map == nullptr) {
    held.unlock();
    return ::operator new(bytes);
  }
  const std::size_t want = rounded(bytes, all.source.granule);
  // The smallest kept block that holds it, if it is not more than twice the size.
  auto best = all.kept.end();
  for (auto it = all.kept.begin(); it != all.kept.end(); ++it) {
    if (it->bytes >= want && it->bytes / 2 <= want && (best == all.kept.end() || it->bytes < best->bytes)) best = it;
  }
  Block block{nullptr, want};
  if (best != all.kept.end()) {
    block = *best;
    all.kept_bytes -= best->bytes;
    *best = all.kept.back();
    all.kept.pop_back();
  } else {
    block.at = all.source.map(want);
    if (block.at == nullptr) {
      held.unlock();
      return ::operator new(bytes);  // the heap's; not in `live`
    }
  }
  try {
    all.live.push_back(block);
  } catch (const std::bad_alloc&) {
    all.source.unmap(block.at, block.bytes);
    throw;
  }
  return block.at;
}

void free_large_block(void* block, std::size_t bytes) noexcept {
  Blocks& all = blocks();
  std::unique_lock held(all.lock);
  const auto it = std::find_if(all.live.begin(), all.live.end(), [&](const Block& b) { return b.at == block; });
  if (it == all.live.end()) {
    held.unlock();
    (void)bytes;
    ::operator delete(block);
    return;
  }
  const Block freed = *it;
  *it = all.live.back();
  all.live.pop_back();
  if (all.kept_bytes + freed.bytes <= kKeptBytesLimit) {
    try {
      all.kept.push_back(freed);
      all.kept_bytes += freed.bytes;
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  all.source.unmap(freed.at, freed.bytes);
}

void release_kept_large_blocks() {
  Blocks& all = blocks();
  std::vector<Block> kept;
  {
    const std::lock_guard held(all.lock);
    kept.swap(all.kept);
    all.kept_bytes = 0;
  }
  for (const Block& block : kept) all.source.unmap(block.at, block.bytes);
}

std::size_t kept_large_block_bytes() {
  Blocks& all = blocks();
  const std::lock_guard held(all.lock);
  return all.kept_bytes;
}

}  // namespace telvo::core
