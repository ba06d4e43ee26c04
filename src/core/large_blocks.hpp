// Large, short-lived arrays (a library page's rows, texts, sort keys and indexes) in blocks of their
// own rather than the heap's. The process's heap set-up (platform/shared_heap.hpp) may hand this a
// source of blocks, say mappings backed by huge pages, so that a large array that is filled costs a
// few page faults instead of one per 4 KiB; without one, blocks come from the heap. An array of up
// to 8 granules is a piece of a region of 16 shared with others (in 64 KiB steps, end to end), so
// that a page's arrays fill the huge pages they touch. A freed block or piece is kept for the
// next array, as the heap keeps its free memory, until release_kept_large_blocks gives every kept
// block, and every region none of whose pieces is in use, back (with the heap's own release).
//
// Any thread; the kept blocks are shared under one lock, taken per block, not per element.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace telvo::core {

// Below this an array stays on the heap.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{256} << 10;

// Where large blocks come from: `map` gives `bytes` (a multiple of `granule`) or nullptr, aligned
// to at least `alignof(std::max_align_t)`; `unmap` gives one back with the size it was mapped with.
struct LargeBlockSource {
  void* (*map)(std::size_t bytes) = nullptr;
  void (*unmap)(void* block, std::size_t bytes) = nullptr;
  std::size_t granule = 0;
};

// Blocks from `source` from now on (before other threads start). Blocks already taken from the heap
// go back there.
void use_large_block_source(const LargeBlockSource& source);

// At least `bytes` (>= kLargeBlockBytes); throws std::bad_alloc when neither the source nor the
// heap has them. free_large_block takes it back with the same `bytes`.
void* allocate_large_block(std::size_t bytes);
void free_large_block(void* block, std::size_t bytes) noexcept;

// Gives the kept free blocks and the regions with no piece in use back to their source. Blocks in
// use, and the regions of pieces in use, stay.
void release_kept_large_blocks();
// The bytes taken from the source and not in use: kept blocks and the regions' free room.
std::size_t kept_large_block_bytes();

// An allocator for std containers: arrays of kLargeBlockBytes or more in large blocks, the rest
// on the heap.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() noexcept = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlockBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(allocate_large_block(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlockBytes) {
      std::allocator<T>().deallocate(p, n);
    } else {
      free_large_block(p, bytes);
    }
  }
  template <typename U>
  bool operator==(const LargeBlockAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeBlockAllocator<T>>;

// A list whose elements stay where they are as it grows (views and pointers into it hold), in
// chunks of one size, each an array of LargeBlockAllocator: a list of tens of thousands of small
// rows takes a large block or two rather than the heap's pages. The first chunk holds the count
// given to reserve (when asked before the first element), else a large block's worth.
template <typename T>
class LargeStableList {
 public:
  LargeStableList() = default;
  LargeStableList(LargeStableList&& other) noexcept
      : chunks_(std::exchange(other.chunks_, {})),
        size_(std::exchange(other.size_, 0)),
        chunk_size_(std::exchange(other.chunk_size_, 0)) {}
  LargeStableList& operator=(LargeStableList&& other) noexcept {
    if (this != &other) {
      clear();
      chunks_ = std::exchange(other.chunks_, {});
      size_ = std::exchange(other.size_, 0);
      chunk_size_ = std::exchange(other.chunk_size_, 0);
    }
    return *this;
  }
  LargeStableList(const LargeStableList&) = delete;
  LargeStableList& operator=(const LargeStableList&) = delete;
  ~LargeStableList() { clear(); }

  // The first chunk's room, if none is taken yet; a hint, not a limit.
  void reserve(std::size_t count) {
    if (chunks_.empty() && count > 0) chunk_size_ = count;
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (chunk_size_ == 0) chunk_size_ = std::max<std::size_t>(kLargeBlockBytes / sizeof(T), 1);
    if (size_ == chunks_.size() * chunk_size_) {
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back(LargeBlockAllocator<T>().allocate(chunk_size_));
    }
    T* const at = chunks_.back() + size_ % chunk_size_;
    std::construct_at(at, std::forward<Args>(args)...);
    ++size_;
    return *at;
  }

  T& operator[](std::size_t i) { return chunks_[i / chunk_size_][i % chunk_size_]; }
  const T& operator[](std::size_t i) const { return chunks_[i / chunk_size_][i % chunk_size_]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Destroys the elements and gives the chunks back (the first chunk's room is kept as asked).
  void clear() noexcept {
    for (std::size_t i = 0; i < size_; ++i) std::destroy_at(&(*this)[i]);
    for (T* chunk : chunks_) LargeBlockAllocator<T>().deallocate(chunk, chunk_size_);
    chunks_.clear();
    size_ = 0;
  }

 private:
  std::vector<T*> chunks_;
  std::size_t size_ = 0;
  std::size_t chunk_size_ = 0;  // elements per chunk; 0 until the first is taken or reserved
};

}  // namespace telvo::core
