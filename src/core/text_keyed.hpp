// Tables keyed by text that a caller can ask with a view, without making a string of it first (a
// lookup per listed row would otherwise allocate once per row): hash tables, and a set kept in
// bytewise order.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace telvo::core {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
using SortedTextSet = std::set<std::string, std::less<>>;

}  // namespace telvo::core
