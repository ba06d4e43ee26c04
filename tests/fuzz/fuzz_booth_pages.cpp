// Fuzz target for the BOOTH page parsers: any bytes handed in as a library, orders, search or
// item page must parse without failing, and the item page's text and parsed-document roads must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "acquisition/booth_pages/booth_extraction.hpp"
#include "acquisition/booth_pages/booth_search.hpp"
#include "formats/html_document.hpp"
#include "acquisition/booth_pages/library_page.hpp"
#include "acquisition/booth_pages/order_page.hpp"
#include "acquisition/booth_pages/terms_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo::acquisition;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const telvo::formats::HtmlDocument document(html);
  (void)looks_like_item_page(document);
  (void)parse_library_page(document);
  (void)parse_orders_page(html);
  auto facts = extract_booth_item_page(document);
  if (facts.has_value() != extract_booth_item_page(html).has_value()) std::abort();
  (void)extract_terms_links(document);
  (void)find_text_links(html);
  (void)sha256_hex(html);

  telvo::json::Object params;
  params.insert("schemaVersion", "0.1");
  params.insert("query", "q");
  params.insert("sourceUrl", booth_search_url("q"));
  params.insert("html", std::string(html));
  (void)handle_booth_search(telvo::json::Value(std::move(params)));
  return 0;
}
