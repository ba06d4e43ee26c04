#include "core/large_blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "core/text_pool.hpp"

namespace telvo::core {
namespace {

constexpr std::size_t kGranule = std::size_t{2} << 20;

// A source that records its blocks, so that a test sees what was mapped and given back.
struct FakeSource {
  static inline std::map<void*, std::size_t> mapped;
  static inline std::size_t maps = 0;
  static void* map(std::size_t bytes) {
    EXPECT_EQ(bytes % kGranule, 0u);
    void* block = ::operator new (bytes, std::align_val_t{64});
    mapped[block] = bytes;
    ++maps;
    return block;
  }
  static void unmap(void* block, std::size_t bytes) {
    EXPECT_EQ(mapped.at(block), bytes);
    mapped.erase(block);
    ::operator delete (block, std::align_val_t{64});
  }
};

class LargeBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSource::mapped.clear();
    FakeSource::maps = 0;
    use_large_block_source({.map = FakeSource::map, .unmap = FakeSource::unmap, .granule = kGranule});
  }
  void TearDown() override {
    release_kept_large_blocks();
    EXPECT_TRUE(FakeSource::mapped.empty()) << "a block was not given back";
    use_large_block_source({});
  }
};

constexpr std::size_t kStep = std::size_t{64} << 10;  // a piece's step
constexpr std::size_t kRegion = 16 * kGranule;
constexpr std::size_t kLargestPiece = kRegion / 2;

// The mapping that holds `p`, as its start and size.
std::pair<char*, std::size_t> mapping_of(const void* p) {
  for (const auto& [at, bytes] : FakeSource::mapped) {
    char* const start = static_cast<char*>(at);
    if (p >= start && p < start + bytes) return {start, bytes};
  }
  return {nullptr, 0};
}

std::size_t mapped_bytes() {
  std::size_t total = 0;
  for (const auto& [at, bytes] : FakeSource::mapped) total += bytes;
  return total;
}

TEST_F(LargeBlocksTest, SmallArraysStayOnTheHeapAndTheLargestTakeWholeGranules) {
  LargeVector<std::uint32_t> small;
  small.reserve(kLargeBlockBytes / sizeof(std::uint32_t) - 1);
  EXPECT_EQ(FakeSource::maps, 0u);
  LargeVector<std::uint32_t> large;
  large.reserve(kLargestPiece / sizeof(std::uint32_t) + 1);
  ASSERT_EQ(FakeSource::mapped.size(), 1u);
  EXPECT_EQ(FakeSource::mapped.begin()->second, kLargestPiece + kGranule);
  large.assign(large.capacity(), 7u);  // the whole block is the caller's
  EXPECT_EQ(FakeSource::mapped.count(large.data()), 1u);
}

TEST_F(LargeBlocksTest, ArraysUpToHalfARegionArePackedIntoOne) {
  // Sizes as a page's arrays have them: each rounded up to the step, end to end in one region.
  const std::size_t sizes[] = {kLargeBlockBytes, 404216, kGranule - kStep, 4216000, kLargeBlockBytes + 1, 2237056};
  std::vector<char*> pieces;
  char* expected = nullptr;
  std::size_t steps = 0;
  for (const std::size_t bytes : sizes) {
    char* const piece = static_cast<char*>(allocate_large_block(bytes));
    std::memset(piece, 0x5a, bytes);  // the whole piece is the caller's
    if (expected != nullptr) EXPECT_EQ(piece, expected) << bytes;
    expected = piece + (bytes + kStep - 1) / kStep * kStep;
    steps += (bytes + kStep - 1) / kStep;
    pieces.push_back(piece);
  }
  ASSERT_EQ(FakeSource::maps, 1u);
  EXPECT_EQ(mapping_of(pieces.front()), std::make_pair(pieces.front(), kRegion));
  EXPECT_EQ(kept_large_block_bytes(), kRegion - steps * kStep);
  // The largest piece and the rest of the room fill it.
  void* const largest = allocate_large_block(kLargestPiece);
  void* const rest = allocate_large_block(kRegion - kLargestPiece - steps * kStep);
  EXPECT_EQ(largest, expected);
  EXPECT_EQ(rest, expected + kLargestPiece);
  EXPECT_EQ(kept_large_block_bytes(), 0u);
  // One that no longer fits the region's room takes a second region.
  void* const beyond = allocate_large_block(kLargeBlockBytes);
  EXPECT_EQ(FakeSource::maps, 2u);
  EXPECT_EQ(mapping_of(beyond).first, beyond);
  free_large_block(largest, kLargestPiece);
  free_large_block(rest, kRegion - kLargestPiece - steps * kStep);
  free_large_block(beyond, kLargeBlockBytes);
  for (std::size_t i = 0; i < pieces.size(); ++i) free_large_block(pieces[i], sizes[i]);
  EXPECT_EQ(kept_large_block_bytes(), 2 * kRegion);
}

TEST_F(LargeBlocksTest, FreedPiecesAreReusedAndTheirRunsMerge) {
  const std::size_t bytes = 3 * kStep + 10;  // four steps
  void* a = allocate_large_block(bytes);
  void* b = allocate_large_block(bytes);
  void* c = allocate_large_block(bytes);
  EXPECT_EQ(kept_large_block_bytes(), kRegion - 12 * kStep);
  // A piece that fits a hole takes it; a larger one goes past the pieces in use.
  free_large_block(b, bytes);
  EXPECT_EQ(allocate_large_block(kLargeBlockBytes), b);
  free_large_block(b, kLargeBlockBytes);
  void* wide = allocate_large_block(8 * kStep);
  EXPECT_EQ(wide, static_cast<char*>(c) + 4 * kStep);
  // Freed in any order, the runs join up again: the whole region holds one array once more.
  free_large_block(a, bytes);
  free_large_block(wide, 8 * kStep);
  EXPECT_EQ(allocate_large_block(8 * kStep), a);
  free_large_block(a, 8 * kStep);
  free_large_block(c, bytes);
  EXPECT_EQ(kept_large_block_bytes(), kRegion);
  EXPECT_EQ(FakeSource::maps, 1u);
}

TEST_F(LargeBlocksTest, ARegionGoesBackOnlyOnceNoneOfItsPiecesIsInUse) {
  void* held = allocate_large_block(kLargeBlockBytes);
  void* freed = allocate_large_block(kLargeBlockBytes);
  void* block = allocate_large_block(kLargestPiece + 1);
  free_large_block(freed, kLargeBlockBytes);
  free_large_block(block, kLargestPiece + 1);
  release_kept_large_blocks();
  // The kept block is gone; the region stays for the piece in use, its free room counted as kept.
  EXPECT_EQ(FakeSource::mapped.count(block), 0u);
  EXPECT_EQ(mapping_of(held).second, kRegion);
  EXPECT_EQ(kept_large_block_bytes(), kRegion - kLargeBlockBytes);
  EXPECT_EQ(allocate_large_block(kLargeBlockBytes), freed);
  free_large_block(freed, kLargeBlockBytes);
  free_large_block(held, kLargeBlockBytes);
  release_kept_large_blocks();
  EXPECT_TRUE(FakeSource::mapped.empty());
  EXPECT_EQ(kept_large_block_bytes(), 0u);
}

TEST_F(LargeBlocksTest, FreeRegionsStayUntilTheReleasePastTheKeptBlocksLimit) {
  // Five regions, 160 MiB: more than the kept blocks' limit, none given back before the release.
  std::vector<void*> pieces;
  for (int i = 0; i < 10; ++i) pieces.push_back(allocate_large_block(kLargestPiece));
  ASSERT_EQ(FakeSource::maps, 5u);
  for (void* piece : pieces) free_large_block(piece, kLargestPiece);
  EXPECT_EQ(FakeSource::mapped.size(), 5u);
  EXPECT_EQ(kept_large_block_bytes(), 5 * kRegion);
  for (void*& piece : pieces) piece = allocate_large_block(kLargestPiece);
  EXPECT_EQ(FakeSource::maps, 5u);
  for (void* piece : pieces) free_large_block(piece, kLargestPiece);
  release_kept_large_blocks();
  EXPECT_TRUE(FakeSource::mapped.empty());
}

TEST_F(LargeBlocksTest, FreedBlocksAreReusedUntilReleased) {
  const std::size_t big = kLargestPiece + 2 * kGranule;  // a block: past the largest piece
  void* first = allocate_large_block(big - 1);
  free_large_block(first, big - 1);
  EXPECT_EQ(kept_large_block_bytes(), big);
  // The same size and a smaller one that the block holds take it again, without a new mapping.
  void* again = allocate_large_block(big);
  EXPECT_EQ(again, first);
  free_large_block(again, big);
  void* smaller = allocate_large_block(kLargestPiece + 1);
  EXPECT_EQ(smaller, first);
  EXPECT_EQ(FakeSource::maps, 1u);
  // A block more than twice the size asked for is not taken: a smaller array would pin it.
  const std::size_t twice = 2 * big + kGranule;
  void* other = allocate_large_block(twice);
  free_large_block(other, twice);
  void* half = allocate_large_block(big);
  EXPECT_NE(half, other);
  free_large_block(smaller, kLargestPiece + 1);  // freed with the size it was asked with
  free_large_block(half, big);
  EXPECT_EQ(kept_large_block_bytes(), twice + 2 * big);
  EXPECT_EQ(FakeSource::mapped.size(), 3u);
  release_kept_large_blocks();
  EXPECT_EQ(kept_large_block_bytes(), 0u);
  EXPECT_TRUE(FakeSource::mapped.empty());
}

TEST_F(LargeBlocksTest, BlocksInUseStayThroughARelease) {
  LargeVector<char> held(kLargeBlockBytes, 'x');
  release_kept_large_blocks();
  EXPECT_EQ(FakeSource::mapped.count(held.data()), 1u);
  EXPECT_EQ(held.back(), 'x');
}

TEST_F(LargeBlocksTest, ALargeTextPoolTakesLargeBlocksAndKeepsItsTexts) {
  TextPool pool;
  std::vector<std::string_view> kept;
  const std::string text(1000, 'a');
  for (int i = 0; i < 4000; ++i) kept.push_back(pool.keep(text));  // about 4 MB
  EXPECT_GE(FakeSource::maps, 1u);
  TextPool moved = std::move(pool);
  for (const std::string_view view : kept) ASSERT_EQ(view, text);
  // Its blocks go back to the kept ones with the pool.
  moved = TextPool();
  EXPECT_EQ(kept_large_block_bytes(), mapped_bytes());
}

TEST_F(LargeBlocksTest, AStableListKeepsItsElementsInPlaceAcrossChunks) {
  struct Row {
    std::uint64_t a;
    std::uint64_t b;
  };
  constexpr std::size_t kPerChunk = kLargeBlockBytes / sizeof(Row);
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{10}, 3 * kPerChunk}) {
    SCOPED_TRACE(reserved);
    LargeStableList<Row> list;
    list.reserve(reserved);
    std::vector<const Row*> at;
    // Past the first chunk whatever its room: the earlier rows stay where they were.
    const std::size_t count = 3 * kPerChunk + 5;
    for (std::size_t i = 0; i < count; ++i) at.push_back(&list.emplace_back(Row{i, ~i}));
    ASSERT_EQ(list.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(&list[i], at[i]);
      ASSERT_EQ(list[i].a, i);
      ASSERT_EQ(list[i].b, ~i);
    }
    LargeStableList<Row> moved = std::move(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(&moved[count - 1], at.back());
    EXPECT_GE(FakeSource::maps, 1u);
  }
  // Every chunk went back to the kept blocks with its list.
  EXPECT_EQ(mapped_bytes(), kept_large_block_bytes());
}

TEST(LargeBlocks, WithoutASourceBlocksComeFromTheHeap) {
  use_large_block_source({});
  void* block = allocate_large_block(kLargeBlockBytes + 1);
  std::memset(block, 1, kLargeBlockBytes + 1);
  free_large_block(block, kLargeBlockBytes + 1);
  EXPECT_EQ(kept_large_block_bytes(), 0u);
}

}  // namespace
}  // namespace telvo::core
