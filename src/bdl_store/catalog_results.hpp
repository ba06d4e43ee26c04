// Catalog answers and the small list transformations of the catalog routes: the list and detail
// results, the downloadable items of `catalog.productDownloadables`, the numeric downloadable
// ids captured from library pages, and the missing-field names carried into enrichment
// observations. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bdl_store/catalog_records.hpp"
#include "bdl_store/download_records.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "core/json_record.hpp"

namespace telvo::bdl_store {

struct CatalogListResult {
  std::int64_t total = 0;
  std::vector<CatalogProductSummary> entries;
  friend bool operator==(const CatalogListResult&, const CatalogListResult&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogListResult);

struct CatalogDetailResult {
  CatalogProductDetail product;
  friend bool operator==(const CatalogDetailResult&, const CatalogDetailResult&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogDetailResult);

// {downloadableId, fileName}.
struct CatalogRouteItem {
  std::int64_t downloadable_id = 0;
  std::string file_name;
  friend bool operator==(const CatalogRouteItem&, const CatalogRouteItem&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogRouteItem);

CatalogRouteItem map_catalog_route_item(const ProductDownloadable& downloadable);
// Same order, no filtering.
std::vector<CatalogRouteItem> collect_catalog_route_items(
    const std::vector<ProductDownloadable>& downloadables);

// A signed 64-bit decimal: one optional leading sign, then only digits; none otherwise.
std::optional<std::int64_t> parse_signed_decimal_i64(std::string_view text);
std::optional<DownloadableCapture> parse_numeric_id_pair(std::string_view id_text,
                                                         std::string_view anchor_text);
// The (id text, anchor text) pairs whose id reads, in input order; the others are dropped.
std::vector<DownloadableCapture> collect_numeric_id_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs);

std::string map_catalog_enrichment_item(std::string_view field_name);
std::vector<std::string> collect_catalog_enrichment_items(const std::vector<std::string>& missing_fields);

}  // namespace telvo::bdl_store
