// Which stored copies are a purchased product's files: by download (a managed library file or a
// member of an archive downloaded for it), by a downloaded-material item mapped to the product,
// or, for a file imported from the user's own folders, by content equal to a download while a
// reconciliation proof vouches for the file now on disk. Generated VPM copies of an item follow
// the products common to all its original copies. A proof may also replace a copy's presence.
//
// The caller holds the library checks lock (the proof map) for the whole call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/library_views/library_maintenance.hpp"
#include "bdl_store/library_evidence.hpp"

namespace telvo::json {
class Value;
}

namespace telvo::acquisition {

// Positions grouped by key in one list, the order of `add` kept within each key: the copies of
// each item or product without a list of their own for each.
class PositionRuns {
 public:
  // `keys_of(position, add)` calls `add(key)` for each key (< key_count) of each position
  // below `count`; a position may have none or several.
  template <typename KeysOf>
  static PositionRuns group(std::size_t key_count, std::size_t count, KeysOf&& keys_of) {
    PositionRuns runs;
    runs.starts_.assign(key_count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) keys_of(i, [&](std::size_t key) { ++runs.starts_[key + 1]; });
    for (std::size_t key = 0; key < key_count; ++key) runs.starts_[key + 1] += runs.starts_[key];
    runs.positions_.resize(runs.starts_.back());
    std::vector<std::size_t> next(runs.starts_.begin(), runs.starts_.end() - 1);
    for (std::size_t i = 0; i < count; ++i) keys_of(i, [&](std::size_t key) { runs.positions_[next[key]++] = i; });
    return runs;
  }
  std::span<const std::size_t> of(std::size_t key) const {
    return {positions_.data() + starts_[key], starts_[key + 1] - starts_[key]};
  }

 private:
  std::vector<std::size_t> starts_{0};
  std::vector<std::size_t> positions_;
};

// A warehouse item as the attribution reads it; views into the caller's records.
struct AttributionItem {
  std::string_view id;
  std::string_view kind;  // "downloaded_material" marks items made for downloaded material
};

// Distinct strings, each with a value, kept in one list and found through a flat table of
// hashes: no heap node per entry, and a probe reads a key only when its hash matches.
// Views into the caller's strings; the first value added under a key stays.
template <typename Value>
class StringIndex {
 public:
  using Entry = std::pair<std::string_view, Value>;
  using iterator = typename std::vector<Entry>::iterator;  // keys are not to be changed
  using const_iterator = typename std::vector<Entry>::const_iterator;

  explicit StringIndex(std::size_t expected = 0) {
    entries_.reserve(expected);
    resize_table(expected);
  }

  // The entry under `key`, added with `value` when new; second: whether it was added.
  std::pair<Entry*, bool> try_emplace(std::string_view key, Value value) {
    if ((entries_.size() + 1) * 2 > slots_.size()) resize_table(entries_.size() + 1);
    const std::size_t hash = std::hash<std::string_view>{}(key);
    Slot& slot = slots_[probe(key, hash)];
    if (slot.entry != 0) return {&entries_[slot.entry - 1], false};
    entries_.emplace_back(key, std::move(value));
    slot = {tag_of(hash), static_cast<std::uint32_t>(entries_.size())};
    return {&entries_.back(), true};
  }
  iterator find(std::string_view key) { return entries_.begin() + (std::as_const(*this).find(key) - begin()); }
  const_iterator find(std::string_view key) const {
    const Slot& slot = slots_[probe(key, std::hash<std::string_view>{}(key))];
    return slot.entry == 0 ? entries_.end() : entries_.begin() + (slot.entry - 1);
  }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = 0;  // position in `entries_` + 1; 0: empty
  };
  static std::uint32_t tag_of(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
  }

  // The position of the slot holding `key`, or of the empty one where it would go.
  std::size_t probe(std::string_view key, std::size_t hash) const {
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
      const std::size_t hash = std::hash<std::string_view>{}(entries_[i].first);
      slots_[probe(entries_[i].first, hash)] = {tag_of(hash), static_cast<std::uint32_t>(i + 1)};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

// Product id -> the caller's slot for it (slots below the table's size): the products copies may
// be attributed to. Views into the caller's product ids.
using ProductScope = StringIndex<std::size_t>;

// Item id -> its first position in the items; views into the items' ids.
using ItemPositions = StringIndex<std::size_t>;
ItemPositions item_positions(std::span<const AttributionItem> items);

struct AttributionInputs {
  const ProductScope* products_in_scope = nullptr;
  std::span<const AttributionItem> items;
  std::span<const bdl_store::LibraryCopyRow> copies;  // without removed local entries; ids unique
  // Each copy's item position, when the caller found them already (empty: found here by id).
  std::span<const std::size_t> item_of_copy;
  const std::unordered_map<std::int64_t, std::string>* downloadable_products = nullptr;
  const ProofMap* proofs = nullptr;
  // Item id -> the one product its copies may be attributed to by content.
  const std::unordered_map<std::string, std::string>* fixed_products = nullptr;
};

// Product id -> the digests of its downloaded originals, sorted and unique; views into the
// inputs' copies.
using ProductDigests = std::unordered_map<std::string, std::vector<std::string_view>>;

// Copies share their product lists: most copies name one product, and many name the same one.
struct Attribution {
  std::vector<std::string> product_ids;  // each attributed product once
  std::vector<std::size_t> product_slots;  // by position in `product_ids`: its slot in the scope
  // Lists of positions in `product_ids`, each in product id order; list 0 is empty.
  std::vector<std::vector<std::uint32_t>> product_lists;
  std::vector<std::uint32_t> list_of_copy;  // by position in the inputs' copies
  // Each copy's item by position in the inputs' items (kNoItem: not listed).
  static constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
  std::vector<std::size_t> item_of_copy;
  ProductDigests product_digests;

  // The copy's products as positions in `product_ids`; empty: attributed to no product.
  std::span<const std::uint32_t> products_of_copy(std::size_t copy) const {
    return product_lists[list_of_copy[copy]];
  }
};

// Each copy's item by position in the items (Attribution::kNoItem: not listed).
std::vector<std::size_t> items_of_copies(const ItemPositions& positions,
                                         std::span<const bdl_store::LibraryCopyRow> copies);

// Changes entries of `presence` (each copy's, by its position in the inputs' copies) as proofs say.
Attribution attribute_copies_to_products(const AttributionInputs& inputs, std::span<CopyPresence> presence);

// {"product", "sources", "basis", "content"}.
json::Value source_match_json(json::Value product_summary, std::span<const std::string> sources,
                              std::string_view basis, std::string_view content);

}  // namespace telvo::acquisition
