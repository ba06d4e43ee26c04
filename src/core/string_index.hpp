#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/large_blocks.hpp"

namespace telvo::core {

// A text's hash for the table below, eight bytes at a time with a multiply each and a final mix
// of all bits (the slot comes from the low bits, the tag from the high ones). For tables in
// memory only: it is neither kept nor meant to resist chosen keys.
inline std::uint64_t table_hash(std::string_view text) {
  constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
  std::uint64_t hash = text.size() * kOdd;
  const auto mix_in = [&](std::uint64_t word) {
    hash = (hash ^ word) * kOdd;
    hash ^= hash >> 29;
  };
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    mix_in(word);
  }
  if (at < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at);
    mix_in(word);
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

// Distinct strings, each with a value, kept in one list and found through a flat table of
// hashes: no heap node per entry, and a probe reads a key only when its hash matches.
// Views into the caller's strings; the first value added under a key stays.
template <typename Value>
class StringIndex {
 public:
  using Entry = std::pair<std::string_view, Value>;
  using iterator = typename LargeVector<Entry>::iterator;  // keys are not to be changed
  using const_iterator = typename LargeVector<Entry>::const_iterator;

  explicit StringIndex(std::size_t expected = 0) {
    entries_.reserve(expected);
    resize_table(expected);
  }

  // The entry under `key`, added with `value` when new; second: whether it was added.
  std::pair<Entry*, bool> try_emplace(std::string_view key, Value value) {
    if ((entries_.size() + 1) * 2 > slots_.size()) resize_table(entries_.size() + 1);
    const std::uint64_t hash = table_hash(key);
    Slot& slot = slots_[probe(key, hash)];
    if (slot.entry != 0) return {&entries_[slot.entry - 1], false};
    entries_.emplace_back(key, std::move(value));
    slot = {tag_of(hash), static_cast<std::uint32_t>(entries_.size())};
    return {&entries_.back(), true};
  }
  iterator find(std::string_view key) { return entries_.begin() + (std::as_const(*this).find(key) - begin()); }
  const_iterator find(std::string_view key) const {
    const Slot& slot = slots_[probe(key, table_hash(key))];
    return slot.entry == 0 ? entries_.end() : entries_.begin() + (slot.entry - 1);
  }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool contains(std::string_view key) const { return find(key) != end(); }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = 0;  // position in `entries_` + 1; 0: empty
  };
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  // The position of the slot holding `key`, or of the empty one where it would go.
  std::size_t probe(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.entry == 0 || (slot.tag == tag && entries_[slot.entry - 1].first == key)) return at;
    }
  }
  // At least twice `count` slots, a power of two; the entries placed again.
  void resize_table(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity <= slots_.size()) return;
    slots_.assign(capacity, Slot{});
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::uint64_t hash = table_hash(entries_[i].first);
      slots_[probe(entries_[i].first, hash)] = {tag_of(hash), static_cast<std::uint32_t>(i + 1)};
    }
  }

  // A large table's lists in large blocks (core/large_blocks.hpp).
  LargeVector<Slot> slots_;
  LargeVector<Entry> entries_;
};

}  // namespace telvo::core
