#include "core/large_blocks.hpp"

#include <algorithm>
#include <mutex>

namespace telvo::core {

namespace {

// Kept free blocks beyond this go straight back: more than a large library's page holds at once.
constexpr std::size_t kKeptBytesLimit = std::size_t{128} << 20;

// Arrays up to half a region are pieces of shared regions, carved in these steps, end to end: a
// page's many arrays of a few hundred KiB, and the ends of its larger ones, then fill the huge
// pages they touch instead of each taking pages of its own. A source whose granule is no larger
// than a step (the Windows heap's) gives no pieces.
constexpr std::size_t kPieceStep = std::size_t{64} << 10;
constexpr std::size_t kRegionGranules = 16;

struct Block {
  void* at;
  std::size_t bytes;  // as mapped, or a piece's carved size
  bool piece = false;
};

struct Run {
  std::size_t offset;
  std::size_t bytes;
};

// A region of the source carved into pieces; its free runs sorted by offset, touching ones merged.
struct Region {
  char* at;
  std::size_t bytes;
  std::vector<Run> free;

  bool all_free() const { return free.size() == 1 && free.front().bytes == bytes; }
  bool holds(const void* p) const {
    const char* c = static_cast<const char*>(p);
    return c >= at && c < at + bytes;
  }
};

struct Blocks {
  std::mutex lock;
  LargeBlockSource source;
  std::vector<Block> live;  // handed out, with their mapped size
  std::vector<Block> kept;  // free, for reuse
  std::vector<Region> regions;
  std::size_t kept_bytes = 0;  // kept blocks
};

Blocks& blocks() {
  static Blocks* all = new Blocks();  // never destroyed: blocks may be freed at exit
  return *all;
}

std::size_t rounded(std::size_t bytes, std::size_t granule) {
  if (bytes > std::numeric_limits<std::size_t>::max() - granule) throw std::bad_alloc();
  return (bytes + granule - 1) / granule * granule;
}

// The lowest free run of the first region with room, so that pieces stay packed at the regions'
// fronts; nullptr when none has room.
void* carve_piece(Blocks& all, std::size_t bytes) {
  for (Region& region : all.regions) {
    const auto run =
        std::find_if(region.free.begin(), region.free.end(), [&](const Run& r) { return r.bytes >= bytes; });
    if (run == region.free.end()) continue;
    char* const at = region.at + run->offset;
    run->offset += bytes;
    run->bytes -= bytes;
    if (run->bytes == 0) region.free.erase(run);
    return at;
  }
  return nullptr;
}

void* allocate_piece(Blocks& all, std::size_t bytes) {
  if (void* at = carve_piece(all, bytes)) return at;
  const std::size_t region_bytes = kRegionGranules * all.source.granule;
  void* const at = all.source.map(region_bytes);
  if (at == nullptr) return nullptr;
  try {
    all.regions.push_back({static_cast<char*>(at), region_bytes, {{0, region_bytes}}});
  } catch (const std::bad_alloc&) {
    all.source.unmap(at, region_bytes);
    throw;
  }
  return carve_piece(all, bytes);
}

// Puts a piece's run back in its region. A region left all free stays until the release, however
// many there are: the next page's arrays take it again, and room never touched costs no memory.
void free_piece(Blocks& all, const Block& piece) {
  const auto region =
      std::find_if(all.regions.begin(), all.regions.end(), [&](const Region& r) { return r.holds(piece.at); });
  const std::size_t offset = static_cast<std::size_t>(static_cast<char*>(piece.at) - region->at);
  auto next = std::lower_bound(region->free.begin(), region->free.end(), offset,
                               [](const Run& r, std::size_t at) { return r.offset < at; });
  const bool joins_next = next != region->free.end() && next->offset == offset + piece.bytes;
  const bool joins_previous =
      next != region->free.begin() && std::prev(next)->offset + std::prev(next)->bytes == offset;
  if (joins_previous && joins_next) {
    std::prev(next)->bytes += piece.bytes + next->bytes;
    region->free.erase(next);
  } else if (joins_previous) {
    std::prev(next)->bytes += piece.bytes;
  } else if (joins_next) {
    next->offset = offset;
    next->bytes += piece.bytes;
  } else {
    region->free.insert(next, {offset, piece.bytes});  // may throw: the piece is then lost until exit
  }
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
  Block block{nullptr, rounded(bytes, kPieceStep), true};
  if (all.source.granule > kPieceStep && block.bytes <= kRegionGranules * all.source.granule / 2) {
    block.at = allocate_piece(all, block.bytes);
  } else {
    block = {nullptr, rounded(bytes, all.source.granule)};
    // The smallest kept block that holds it, if it is not more than twice the size.
    auto best = all.kept.end();
    for (auto it = all.kept.begin(); it != all.kept.end(); ++it) {
      if (it->bytes >= block.bytes && it->bytes / 2 <= block.bytes &&
          (best == all.kept.end() || it->bytes < best->bytes)) {
        best = it;
      }
    }
    if (best != all.kept.end()) {
      block = *best;
      all.kept_bytes -= best->bytes;
      *best = all.kept.back();
      all.kept.pop_back();
    } else {
      block.at = all.source.map(block.bytes);
    }
  }
  if (block.at == nullptr) {
    held.unlock();
    return ::operator new(bytes);  // the heap's; not in `live`
  }
  try {
    all.live.push_back(block);
  } catch (const std::bad_alloc&) {
    if (block.piece) {
      free_piece(all, block);
    } else {
      all.source.unmap(block.at, block.bytes);
    }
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
  if (freed.piece) {
    try {
      free_piece(all, freed);
    } catch (const std::bad_alloc&) {
    }
    return;
  }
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
  std::vector<Region> regions;
  {
    const std::lock_guard held(all.lock);
    kept.swap(all.kept);
    const auto all_free =
        std::stable_partition(all.regions.begin(), all.regions.end(), [](const Region& r) { return !r.all_free(); });
    regions.assign(std::make_move_iterator(all_free), std::make_move_iterator(all.regions.end()));
    all.regions.erase(all_free, all.regions.end());
    all.kept_bytes = 0;
  }
  for (const Block& block : kept) all.source.unmap(block.at, block.bytes);
  for (const Region& region : regions) all.source.unmap(region.at, region.bytes);
}

std::size_t kept_large_block_bytes() {
  Blocks& all = blocks();
  const std::lock_guard held(all.lock);
  std::size_t bytes = all.kept_bytes;
  for (const Region& region : all.regions) {
    for (const Run& run : region.free) bytes += run.bytes;
  }
  return bytes;
}

}  // namespace telvo::core
