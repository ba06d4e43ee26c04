#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/large_blocks.hpp"

namespace telvo::core {

// Copies of texts that stay where they are for the pool's life, laid end to end in blocks (no
// heap block per text): the keys of a StringIndex that grows as texts are met, or the texts of a
// listing read row by row. Its first blocks are small, from the heap; once it holds a large
// block's worth, it takes large blocks (core/large_blocks.hpp).
class TextPool {
 public:
  TextPool() = default;
  TextPool(TextPool&& other) noexcept
      : blocks_(std::exchange(other.blocks_, {})),
        held_(std::exchange(other.held_, 0)),
        next_(std::exchange(other.next_, nullptr)),
        room_(std::exchange(other.room_, 0)) {}
  TextPool& operator=(TextPool&& other) noexcept {
    if (this != &other) {
      free_blocks();
      blocks_ = std::exchange(other.blocks_, {});
      held_ = std::exchange(other.held_, 0);
      next_ = std::exchange(other.next_, nullptr);
      room_ = std::exchange(other.room_, 0);
    }
    return *this;
  }
  ~TextPool() { free_blocks(); }

  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* kept = room(text.size());
    std::memcpy(kept, text.data(), text.size());
    return std::string_view(kept, text.size());
  }
  // `size` bytes (at least one) that stay where they are, for the caller to fill: several texts
  // written end to end, say.
  char* room(std::size_t size) {
    if (size > room_) {
      const std::size_t block = std::max(held_ < kLargeBlockBytes ? kBlockSize : kLargeTextBlock, size);
      char* const at = LargeBlockAllocator<char>().allocate(block);
      try {
        blocks_.push_back({at, block});
      } catch (...) {
        LargeBlockAllocator<char>().deallocate(at, block);
        throw;
      }
      held_ += block;
      next_ = at;
      room_ = block;
    }
    char* at = next_;
    next_ += size;
    room_ -= size;
    return at;
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  // One huge page (a large block's size is rounded up to its source's granule).
  static constexpr std::size_t kLargeTextBlock = std::size_t{2} << 20;

  struct Block {
    char* at;
    std::size_t size;
  };

  void free_blocks() noexcept {
    for (const Block& block : blocks_) LargeBlockAllocator<char>().deallocate(block.at, block.size);
    blocks_.clear();
  }

  std::vector<Block> blocks_;
  std::size_t held_ = 0;  // the blocks' bytes
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

}  // namespace telvo::core
