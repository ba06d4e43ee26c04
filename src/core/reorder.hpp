// Ordering rows held apart from their keys: moving a vector's elements into a computed order in
// place (each element moves once along its cycle, so a sort of wide rows needs no second vector of
// rows), and sorting rows' text keys bytewise as SQLite orders text, mostly by integer compares.
//
// Pure functions; any thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/large_blocks.hpp"

namespace telvo::core {

// Afterwards `items[place]` holds what was at `items[from[place]]`. `from` must list each
// position of `items` exactly once; it is consumed.
template <typename T, typename Allocator, typename FromAllocator>
void move_into_order(std::vector<T, Allocator>& items, std::vector<std::size_t, FromAllocator> from) {
  constexpr std::size_t kPlaced = static_cast<std::size_t>(-1);
  for (std::size_t start = 0; start < from.size(); ++start) {
    if (from[start] == kPlaced || from[start] == start) continue;
    T held = std::move(items[start]);
    std::size_t place = start;
    while (from[place] != start) {
      const std::size_t next = from[place];
      items[place] = std::move(items[next]);
      from[place] = kPlaced;
      place = next;
    }
    items[place] = std::move(held);
    from[place] = kPlaced;
  }
}

// A row's text key (a view into the row) and the row's position, with 16 bytes of the text packed
// big-endian (zero past its end) so that most comparisons of a sort are of integers.
struct TextSortKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::string_view text;
  std::uint32_t position = 0;
};

namespace reorder_detail {

constexpr std::size_t kPackedBytes = 16;

// Eight bytes as a big-endian integer.
inline std::uint64_t load_big_endian(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Bytes [offset, offset + 16) of the key's text into high and low.
inline void pack_text_bytes(TextSortKey& key, std::size_t offset) {
  if (offset + kPackedBytes <= key.text.size()) {  // most keys: two loads
    key.high = load_big_endian(key.text.data() + offset);
    key.low = load_big_endian(key.text.data() + offset + 8);
    return;
  }
  std::uint64_t words[2] = {0, 0};
  for (std::size_t i = 0; i < kPackedBytes && offset + i < key.text.size(); ++i) {
    words[i / 8] |= std::uint64_t{static_cast<unsigned char>(key.text[offset + i])} << (56 - 8 * (i % 8));
  }
  key.high = words[0];
  key.low = words[1];
}

// Sorts keys whose texts agree before `offset` bytewise, 16 bytes at a time: a run that ties on
// its packed bytes is sorted by the next 16, or by the whole texts once none of them is longer
// (the packing's zeros then tie a text with a longer one that goes on with zero bytes).
inline void sort_from(std::span<TextSortKey> keys, std::size_t offset) {
  for (TextSortKey& key : keys) pack_text_bytes(key, offset);
  const auto packed_less = [](const TextSortKey& a, const TextSortKey& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  };
  std::sort(keys.begin(), keys.end(), packed_less);
  for (auto run = keys.begin(); run != keys.end();) {
    const auto end = std::find_if(run + 1, keys.end(), [&](const TextSortKey& key) { return packed_less(*run, key); });
    if (end - run > 1) {
      const bool longer =
          std::any_of(run, end, [&](const TextSortKey& key) { return key.text.size() > offset + kPackedBytes; });
      if (longer) {
        sort_from(std::span<TextSortKey>(run, end), offset + kPackedBytes);
      } else {
        std::sort(run, end, [](const TextSortKey& a, const TextSortKey& b) { return a.text < b.text; });
      }
    }
    run = end;
  }
}

}  // namespace reorder_detail

// The keys sorted by text, bytewise; keys of equal texts come in no set order. The texts' common
// prefix (as an id's "cpy-") is passed over before packing.
inline void sort_text_keys(std::span<TextSortKey> keys) {
  const std::string_view first = keys.empty() ? std::string_view() : keys.front().text;
  std::size_t common = first.size();
  for (const TextSortKey& key : keys) {
    std::size_t same = 0;
    while (same < common && same < key.text.size() && key.text[same] == first[same]) ++same;
    common = same;
  }
  reorder_detail::sort_from(keys, common);
}

// Each row's text key (`text_of(row)`, a view into the row) with its position, sorted as above.
template <typename Row, typename TextOf>
LargeVector<TextSortKey> sorted_text_keys(std::span<const Row> rows, TextOf&& text_of) {
  LargeVector<TextSortKey> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back({0, 0, text_of(rows[i]), static_cast<std::uint32_t>(i)});
  sort_text_keys(keys);
  return keys;
}

}  // namespace telvo::core
