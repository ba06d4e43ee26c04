// Fuzz target for page ingest: any bytes handed in as a page go through the pre-scan and the HTML
// parser as the catalog ingest takes them, and the parser must never see more than the pre-scan's
// bounds allow: no element with more attributes than kMaxHtmlAttributes (html and body included,
// which gather the attributes of every tag of their name). A pre-scan that skipped markup the
// tokenizer reads would show here as an element past the bound.
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "acquisition/booth_pages/booth_extraction.hpp"
#include "acquisition/booth_pages/library_page.hpp"
#include "formats/html_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = formats::html_parse_cut(html);
  if (cut > html.size()) std::abort();
  const formats::HtmlDocument document(html);
  formats::for_each_descendant(document.root(), [](const formats::HtmlNode* node) {
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.attributes.length > formats::kMaxHtmlAttributes) {
      std::fprintf(stderr, "an element with %u attributes reached the parser\n", node->v.element.attributes.length);
      std::abort();
    }
    return true;
  });
  // The catalog ingest's reading of the parsed page.
  if (acquisition::looks_like_item_page(document)) {
    (void)acquisition::extract_booth_item_page(document);
  } else {
    (void)acquisition::parse_library_page(document);
  }
  return 0;
}
