// Large, short-lived arrays (a library page's rows, texts, sort keys and indexes) in blocks of their
// own rather than the heap's. The process's heap set-up (platform/shared_heap.hpp) may hand this a
// source of blocks, say mappings backed by huge pages, so that a large array that is filled costs a
// few page faults instead of one per 4 KiB; without one, blocks come from the heap. A freed block
// is kept for the next array of its size, as the heap keeps its free memory, until
// release_kept_large_blocks gives every kept block back (with the heap's own release).
//
// Any thread; the kept blocks are shared under one lock, taken per block, not per element.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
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

// Gives the kept free blocks back to their source. Blocks in use stay.
void release_kept_large_blocks();
// The bytes of the kept free blocks.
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

}  // namespace telvo::core
