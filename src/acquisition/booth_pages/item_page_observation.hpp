// The product observation of one BOOTH item page (or its JSON form), as the catalog records it from
// a page the front end hands in: the item's English address and the content hash of the bytes
// received. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "acquisition/booth_pages/booth_extraction.hpp"
#include "acquisition/booth_pages/booth_settings.hpp"
#include "bdl_store/product_observations.hpp"

namespace telvo::acquisition {

// "https://{main host}/{language}/items/{native id}".
std::string marketplace_item_url(const BoothSettings& settings, std::string_view language, std::string_view native_id);

// The observation of a single product page: the English item address, the content hash of
// `html`, observed at `now`, processor "catalog-sync/0.2-product", no run id.
bdl_store::ProductObservation build_product_observation_from_item_page(const BoothProductFacts& facts,
                                                                       std::string_view html,
                                                                       const std::optional<std::string>& library_type,
                                                                       std::string_view now,
                                                                       const BoothSettings& settings);

}  // namespace telvo::acquisition
