// Which BOOTH product of the catalog a local entry holds, and how sure that is: an explicit
// link, the artifact mappings, a product id or number in a name, a title equal to a name. Two
// fitting products give no evidence. A match is never confirmed, only found to contradict the
// content of the product's own downloads ("different").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acquisition/library_views/source_attribution.hpp"
#include "bdl_store/catalog_records.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/library_listing.hpp"
#include "core/large_blocks.hpp"

namespace telvo::acquisition {

struct MappingEvidence {
  std::string product_id;
  std::string basis;         // "mapping", "product_id" or "name"
  std::string verification;  // "different" or "unverified"
  friend bool operator==(const MappingEvidence&, const MappingEvidence&) = default;
};

// The catalog's products by id: the position of the last of an id; views into the products,
// which must outlive the table unchanged.
using ProductsById = core::StringIndex<std::size_t>;
ProductsById products_by_id(std::span<const bdl_store::ListedProduct> products);

// A key and the id of a product it names.
struct ProductKey {
  std::size_t hash = 0;  // of the key
  std::string_view key;
  std::string_view id;
};

// Keys and the ids they name, found by key. Grouped by hash bucket in one counting pass rather
// than sorted whole; a bucket's few entries are ordered by hash, then key.
class ProductKeyTable {
 public:
  ProductKeyTable() = default;
  explicit ProductKeyTable(std::span<const ProductKey> keys);

  // The entries of `key`, its ids in no particular order.
  std::span<const ProductKey> named(std::string_view key) const;

 private:
  core::LargeVector<ProductKey> entries_;
  std::vector<std::uint32_t> starts_;  // bucket b's entries: [starts_[b], starts_[b + 1])
};

// Built once per query from the catalog products. It points into them rather than copying their
// ids: they must outlive the index unchanged.
struct ProductMatchIndex {
  ProductsById by_id;
  std::vector<std::string_view> booth_ids;  // catalog order
  std::vector<std::string_view> other_ids;  // catalog order
  ProductKeyTable by_number;  // 5+ digits after "booth:"
  ProductKeyTable by_title;   // normalized title, a view into title_text
  core::LargeVector<char> title_text;  // the normalized titles end to end (a move keeps the views valid)
};

ProductMatchIndex build_product_match_index(std::span<const bdl_store::ListedProduct> products);

std::optional<MappingEvidence> match_booth_product(
    std::string_view display_name, std::span<const bdl_store::LibraryCopyView* const> copies,
    const ProductMatchIndex& index,
    const ProductDigests& product_digests,
    const std::optional<std::string>& metadata_product_id);

// The digests of a product's downloaded originals, sorted and unique (none: it has no
// downloaded original); the span lives until the next call.
using ProductDigestsOf = std::function<std::optional<std::span<const std::string_view>>(std::string_view product_id)>;
// The same, with the matched product's digests asked of `digests_of`: a caller that holds no
// table of every product's digests.
std::optional<MappingEvidence> match_booth_product(std::string_view display_name,
                                                   std::span<const bdl_store::LibraryCopyView* const> copies,
                                                   const ProductMatchIndex& index, const ProductDigestsOf& digests_of,
                                                   const std::optional<std::string>& metadata_product_id);

}  // namespace telvo::acquisition
