// Library pages of the BOOTH account: the products on one page with their downloadable files
// and the next-page link; the item-page test and the page hash that the same callers use around
// the parse; and the product observation built from each page item. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "formats/html_document.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/product_observations.hpp"

namespace telvo::acquisition {

struct LibraryDownloadable {
  std::string downloadable_id;  // ASCII digits
  std::string anchor_text;      // empty when no label was found
  friend bool operator==(const LibraryDownloadable&, const LibraryDownloadable&) = default;
};

// Optional texts are absent rather than empty.
struct LibraryPageItem {
  std::string product_id;
  std::vector<LibraryDownloadable> downloadables;
  std::optional<std::string> title;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::optional<std::string> variant_name;
  std::optional<std::string> category;
  std::optional<std::string> item_url;
  std::optional<std::string> thumbnail_url;
  friend bool operator==(const LibraryPageItem&, const LibraryPageItem&) = default;
};

struct LibraryPage {
  std::vector<LibraryPageItem> items;
  std::optional<std::string> next_page_url;  // as written
  friend bool operator==(const LibraryPage&, const LibraryPage&) = default;
};

// Absent: not a library page. Takes the parsed document, so that one parse serves the item-page
// test and the parse.
std::optional<LibraryPage> parse_library_page(const formats::HtmlDocument& document,
                                              const BoothSettings& settings = default_booth_settings());

// Whether the document holds "#items[data-product-id]", the mark of an item page.
bool looks_like_item_page(const formats::HtmlDocument& document);

// "sha256:" and the 64 lower-case hex digits of the bytes exactly as received.
std::string sha256_hex(std::string_view bytes);

// The ASCII digits right after the first "/items/"; none when there are none.
std::optional<std::string> product_id_from_item_url(std::string_view url);

// "Outfit Set (Blue)" gives the title "Outfit Set" and the variant "Blue"; texts without a
// balanced trailing group keep the whole text as the title. Both absent for an empty text.
struct TitleSplit {
  std::optional<std::string> title;
  std::optional<std::string> variant_name;
};
TitleSplit split_title_variant(std::string_view normalized_text);

// The item's downloadables whose ids read as signed 64-bit numbers, for the product
// downloadables store.
std::vector<bdl_store::DownloadableCapture> downloadable_captures(const LibraryPageItem& item);

inline constexpr std::string_view kCatalogSyncProcessorVersion = "catalog-sync/0.1";

// The observation of one library page item; never fails (the library database validates).
bdl_store::ProductObservation build_catalog_observation_from_item(
    const LibraryPageItem& item, std::string_view content_hash, std::string_view observed_at,
    const std::optional<std::string>& run_id, const std::optional<std::string>& library_type,
    const BoothSettings& settings = default_booth_settings());

}  // namespace telvo::acquisition
