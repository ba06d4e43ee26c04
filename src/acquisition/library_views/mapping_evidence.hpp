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
  std::unordered_map<std::string_view, const bdl_store::CatalogProductSummary*> by_id;  // the last of an id
  std::vector<std::string_view> booth_ids;  // catalog order
  std::vector<std::string_view> other_ids;  // catalog order
  std::unordered_map<std::string_view, std::vector<std::string_view>> by_number;  // 5+ digits after "booth:"
  std::unordered_map<std::string, std::vector<std::string_view>> by_title;        // normalized title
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
