// Product downloadables: the per-file download links of a product as the library pages list
// them (captured, listed per product, mapped back to their product), and the search for the
// stored copies whose download came from a downloadable's marketplace URL.
//
// Operations of BdlStore; any thread (the store serialises them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/download_records.hpp"
#include "bdl_store/warehouse_values.hpp"

namespace telvo::bdl_store {

class BdlStore;

// The marketplace origin from which downloadable URLs are formed, unless configured otherwise.
inline constexpr std::string_view kBoothMarketplaceOrigin = "https://booth.pm";

// "{origin}/downloadables/{id}".
std::string downloadable_url(std::string_view marketplace_origin, std::int64_t downloadable_id);

struct DownloadableCapture {
  std::int64_t downloadable_id = 0;
  std::string anchor_text;
};

// All or nothing, in one DEFERRED transaction. A new downloadable is stored under `product_id`
// with both times `seen_at`; a known one keeps its product and first sighting, takes the anchor
// text, last sighting and run id (an absent run id clears it), and takes the library type only
// when one is given.
BdlResult<void> upsert_product_downloadables(BdlStore& store, std::string_view product_id,
                                             const std::vector<DownloadableCapture>& downloadables,
                                             std::string_view seen_at,
                                             const std::optional<std::string>& run_id,
                                             const std::optional<std::string>& library_type);

// The product's downloadables, first captured first (equal times by id).
BdlResult<std::vector<ProductDownloadable>> list_product_downloadables(BdlStore& store,
                                                                       std::string_view product_id);

// The owning product, or none for a downloadable never captured.
BdlResult<std::optional<std::string>> find_product_by_downloadable(BdlStore& store,
                                                                   std::int64_t downloadable_id);

// Every original copy whose artifact was recorded from a download that names the downloadable's
// URL as a source URL or in a URL chain (exact text), in warehouse item then relative path order.
BdlResult<std::vector<ArtifactCopy>> find_copies_downloaded_from_downloadable(
    BdlStore& store, std::int64_t downloadable_id,
    std::string_view marketplace_origin = kBoothMarketplaceOrigin);

}  // namespace telvo::bdl_store
