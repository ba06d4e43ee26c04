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
#include "core/large_blocks.hpp"
#include "core/string_index.hpp"
#include "core/text_keyed.hpp"

namespace telvo::json {
class Value;
}

namespace telvo::acquisition {

// Positions grouped by key in one list, the order of `add` kept within each key: the copies of
// each item or product without a list of their own for each. Positions and their number are
// 32-bit, as a listing's are.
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
    core::LargeVector<std::uint32_t> next(runs.starts_.begin(), runs.starts_.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
      keys_of(i, [&](std::size_t key) { runs.positions_[next[key]++] = static_cast<std::uint32_t>(i); });
    }
    return runs;
  }
  std::span<const std::uint32_t> of(std::size_t key) const {
    return {positions_.data() + starts_[key], starts_[key + 1] - starts_[key]};
  }

 private:
  // In large blocks (core/large_blocks.hpp): a library's runs are as long as its copies.
  core::LargeVector<std::uint32_t> starts_{0};
  core::LargeVector<std::uint32_t> positions_;
};

// A warehouse item as the attribution reads it; views into the caller's records.
struct AttributionItem {
  std::string_view id;
  std::string_view kind;  // "downloaded_material" marks items made for downloaded material
};

// Product id -> the caller's slot for it (slots below the table's size): the products copies may
// be attributed to. Views into the caller's product ids.
using ProductScope = core::StringIndex<std::size_t>;

// Item id -> its first position in the items; views into the items' ids.
using ItemPositions = core::StringIndex<std::size_t>;
ItemPositions item_positions(std::span<const AttributionItem> items);

struct AttributionInputs {
  const ProductScope* products_in_scope = nullptr;
  std::span<const AttributionItem> items;
  std::span<const bdl_store::LibraryCopyView> copies;  // without removed local entries; ids unique
  // Each copy's item position, when the caller found them already (empty: found here by id;
  // kNoItem: not listed).
  std::span<const std::uint32_t> item_of_copy{};
  std::span<const bdl_store::DownloadableProduct> downloadable_products;  // ascending by downloadable
  const ProofMap* proofs = nullptr;
  // Item id -> the one product its copies may be attributed to by content.
  const core::TextMap<std::string>* fixed_products = nullptr;
  // Whether the attribution gives each product's downloaded digests (product_digests); a caller
  // that reads them for a few products finds them from the marked originals instead.
  bool with_product_digests = true;
};

// Product id -> the digests of its downloaded originals, sorted and unique; views into the
// inputs' copies.
using ProductDigests = std::unordered_map<std::string, std::vector<std::string_view>>;

// Copies share their product lists: most copies name one product, and many name the same one.
// The lists lie end to end in one array, and the arrays as long as the products or the copies are
// in large blocks (core/large_blocks.hpp): a large library's attribution takes few heap blocks.
struct Attribution {
  core::LargeVector<std::string> product_ids;    // each attributed product once
  core::LargeVector<std::size_t> product_slots;  // by position in `product_ids`: its slot in the scope
  // Lists of positions in `product_ids`, each in product id order, end to end: list n is
  // list_products[list_starts[n], list_starts[n + 1]); list 0 is empty.
  core::LargeVector<std::uint32_t> list_products;
  core::LargeVector<std::uint32_t> list_starts{0, 0};
  core::LargeVector<std::uint32_t> list_of_copy;  // by position in the inputs' copies
  // Each copy's item by position in the inputs' items (kNoItem: not listed), found where the
  // inputs did not give them (else empty).
  static constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
  std::vector<std::size_t> item_of_copy;
  ProductDigests product_digests;  // with_product_digests only
  // By position in the inputs' copies: an original attributed by its download, whose digest is one
  // of its product's downloaded digests.
  std::vector<bool> downloaded_original;

  std::span<const std::uint32_t> product_list(std::uint32_t list) const {
    return {list_products.data() + list_starts[list], list_starts[list + 1] - list_starts[list]};
  }
  // The copy's products as positions in `product_ids`; empty: attributed to no product.
  std::span<const std::uint32_t> products_of_copy(std::size_t copy) const { return product_list(list_of_copy[copy]); }
};

// Each copy's item by position in the items (Attribution::kNoItem: not listed).
std::vector<std::size_t> items_of_copies(const ItemPositions& positions,
                                         std::span<const bdl_store::LibraryCopyView> copies);

// Changes entries of `presence` (each copy's, by its position in the inputs' copies) as proofs say.
Attribution attribute_copies_to_products(const AttributionInputs& inputs, std::span<CopyPresence> presence);

// {"product", "sources", "basis", "content"}.
json::Value source_match_json(json::Value product_summary, std::span<const std::string> sources,
                              std::string_view basis, std::string_view content);

}  // namespace telvo::acquisition
