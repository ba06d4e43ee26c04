// Description links: the BOOTH products a product's description links to. Reading an item page
// records one dependency observation per linked product ("shader" or "other"), replaces the
// product's description-link list and hands the description's terms links on; a plain
// description text gives the list and the terms links without observations. The library query
// asks which products link to a given one.
//
// Each library-database call is its own transaction; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "bdl_store/bdl_error.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::formats {
class HtmlDocument;
}

namespace telvo::acquisition {

inline constexpr std::string_view kDescriptionLinksExtractor = "catalog-sync/0.2-description-links-v2";

// "booth:" and the item number of a marketplace item address (the main host or a shop's
// sub-domain of it; root-relative addresses assume the main host); none for any other text.
std::optional<std::string> booth_item_id_from_url(std::string_view text,
                                                  const BoothSettings& settings = default_booth_settings());

// "shader" when the link text, fully lower-cased, holds "shader", "シェーダー", "liltoon" or
// "poiyomi"; "other" otherwise.
std::string_view classify_description_link(std::string_view link_text);

bdl_store::BdlResult<void> extract_description_links(bdl_store::BdlStore& store, std::string_view html,
                                                     std::string_view product_key,
                                                     std::string_view content_hash,
                                                     std::string_view observed_at,
                                                     const BoothSettings& settings = default_booth_settings());
bdl_store::BdlResult<void> extract_description_links(bdl_store::BdlStore& store,
                                                     const formats::HtmlDocument& document,
                                                     std::string_view product_key,
                                                     std::string_view content_hash,
                                                     std::string_view observed_at,
                                                     const BoothSettings& settings = default_booth_settings());

bdl_store::BdlResult<void> record_description_links_for_product(
    bdl_store::BdlStore& store, std::string_view description, std::string_view product_key,
    std::string_view content_hash, std::string_view observed_at,
    const BoothSettings& settings = default_booth_settings());

// Every product, the target excepted, whose description links hold `target_key`.
bdl_store::BdlResult<std::set<std::string>> apply_description_links_to_products(
    bdl_store::BdlStore& store, std::string_view target_key,
    const BoothSettings& settings = default_booth_settings());

}  // namespace telvo::acquisition
