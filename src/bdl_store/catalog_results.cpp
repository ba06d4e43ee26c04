#include "bdl_store/catalog_results.hpp"
#include "bdl_store/store_internal.hpp"

#include <limits>

#include "core/json_codec.hpp"

namespace telvo::bdl_store {

TELVO_JSON_RECORD(CatalogListResult, "CatalogListResult", refuse_unknown,
                  field<&R::total>("total"), field<&R::entries>("entries"))
TELVO_JSON_RECORD(CatalogDetailResult, "CatalogDetailResult", refuse_unknown,
                  field<&R::product>("product"))
TELVO_JSON_RECORD(CatalogRouteItem, "CatalogRouteItem", refuse_unknown,
                  field<&R::downloadable_id>("downloadableId"), field<&R::file_name>("fileName"))

CatalogRouteItem map_catalog_route_item(const ProductDownloadable& downloadable) {
  return {downloadable.downloadable_id, downloadable.anchor_text};
}

std::vector<CatalogRouteItem> collect_catalog_route_items(
    const std::vector<ProductDownloadable>& downloadables) {
  std::vector<CatalogRouteItem> items;
  items.reserve(downloadables.size());
  for (const auto& d : downloadables) items.push_back(map_catalog_route_item(d));
  return items;
}

std::optional<std::int64_t> parse_signed_decimal_i64(std::string_view text) {
  return parse_signed_decimal(text);
}

std::optional<DownloadableCapture> parse_numeric_id_pair(std::string_view id_text,
                                                         std::string_view anchor_text) {
  const auto id = parse_signed_decimal_i64(id_text);
  if (!id) return std::nullopt;
  return DownloadableCapture{*id, std::string(anchor_text)};
}

std::vector<DownloadableCapture> collect_numeric_id_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<DownloadableCapture> out;
  for (const auto& [id, anchor] : pairs) {
    if (auto capture = parse_numeric_id_pair(id, anchor)) out.push_back(std::move(*capture));
  }
  return out;
}

std::string map_catalog_enrichment_item(std::string_view field_name) { return std::string(field_name); }

std::vector<std::string> collect_catalog_enrichment_items(const std::vector<std::string>& missing_fields) {
  std::vector<std::string> out;
  out.reserve(missing_fields.size());
  for (const auto& name : missing_fields) out.push_back(map_catalog_enrichment_item(name));
  return out;
}

}  // namespace telvo::bdl_store
