// Small BOOTH pages for the tests of the page ingest and of the catalog routes in front of it: a
// library page of two products (the first with one downloadable file), with or without a next
// link, and an item page of one product.
#pragma once

#include <string>
#include <string_view>

namespace telvo::testing {

inline std::string library_product_block(std::string_view id, std::string_view title, std::string_view buttons) {
  return std::string("<div class='border-b'><a href='https://booth.pm/ja/items/") + std::string(id) + "'>" +
         std::string(title) + "</a><a href='https://shop-a.booth.pm/'>Shop A</a></div>" + std::string(buttons);
}

inline std::string library_download_button(std::string_view id, std::string_view label) {
  return std::string("<div class='row'><div class='text-14'>") + std::string(label) +
         "</div><div><a class='js-download-button' data-href='https://booth.pm/downloadables/" + std::string(id) +
         "'>DL</a></div></div>";
}

// Products booth:101 ("Outfit", downloadable 11 "a.zip") and booth:202 ("Hat"); `next` adds the
// link "?page=2".
inline std::string library_html(bool next) {
  return "<html><body><div class='market-items'>" +
         library_product_block("101", "Outfit", library_download_button("11", "a.zip")) +
         library_product_block("202", "Hat", "") + "</div>" + (next ? "<a rel='next' href='?page=2'>next</a>" : "") +
         "</body></html>";
}

// The item page of booth:303, "Shoes".
inline const std::string kItemPage =
    "<html><body><div id='items' data-product-id='303'><h2 class='market-item-detail-item-title'>Shoes</h2>"
    "</div></body></html>";

}  // namespace telvo::testing
