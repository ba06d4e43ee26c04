// Moving a vector's elements into a computed order in place: each element moves once along its
// cycle, so a sort of wide rows by keys held apart needs no second vector of rows.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace telvo::core {

// Afterwards `items[place]` holds what was at `items[from[place]]`. `from` must list each
// position of `items` exactly once; it is consumed.
template <typename T>
void move_into_order(std::vector<T>& items, std::vector<std::size_t> from) {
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

}  // namespace telvo::core
