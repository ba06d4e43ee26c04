// Which BOOTH product of the catalog a local entry holds, and how sure that is: an explicit
// link, the artifact mappings, a product id or number in a name, a title equal to a name. Two
// fitting products give no evidence. A match is never confirmed, only found to contradict the
// content of the product's own downloads ("different").
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "acquisition/library_views/source_attribution.hpp"
#include "bdl_store/catalog_records.hpp"
#include "bdl_store/library_evidence.hpp"

namespace telvo::acquisition {

struct MappingEvidence {
  std::string product_id;
  std::string basis;         // "mapping", "product_id" or "name"
  std::string verification;  // "different" or "unverified"
  friend bool operator==(const MappingEvidence&, const MappingEvidence&) = default;
};

// Built once per query from the catalog products. It points into them rather than copying their
// ids: they must outlive the index unchanged.
struct ProductMatchIndex {
  // A key and the id of a product it names; tables of these are sorted by key, a key's ids in
  // catalog order, and searched by range (no map node or list per product).
  using Keyed = std::pair<std::string_view, std::string_view>;

  std::unordered_map<std::string_view, const bdl_store::CatalogProductSummary*> by_id;  // the last of an id
  std::vector<std::string_view> booth_ids;  // catalog order
  std::vector<std::string_view> other_ids;  // catalog order
  std::vector<Keyed> by_number;  // 5+ digits after "booth:"
  std::vector<Keyed> by_title;   // normalized title, a view into title_text
  std::vector<char> title_text;  // the normalized titles end to end (a move keeps the views valid)

  // The ids a key names in `table`.
  static std::span<const Keyed> named(std::span<const Keyed> table, std::string_view key);
};

ProductMatchIndex build_product_match_index(std::span<const bdl_store::CatalogProductSummary> products);

// Split at Unicode white space, joined by single spaces, lower-cased in full.
std::string normalize_text_words(std::string_view text);

std::optional<MappingEvidence> match_booth_product(
    std::string_view display_name, std::span<const bdl_store::LibraryCopyRow* const> copies,
    const ProductMatchIndex& index,
    const ProductDigests& product_digests,
    const std::optional<std::string>& metadata_product_id);

}  // namespace telvo::acquisition
