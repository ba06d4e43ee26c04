// Terms-of-use links of a product description: links to Google Drive files ("drive") and Docs
// documents ("docs"), links to the VN3 licence's own site ("vn3", hosts from the settings) and
// other links that name the terms ("link"). Links beyond the library database's bounds for
// terms sources are left out, since one would make it refuse the whole capture. Pure functions;
// any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "bdl_store/terms_records.hpp"

namespace telvo::formats {
class HtmlDocument;
}

namespace telvo::acquisition {

// The links below the item description ("#items article
// .js-market-item-detail-description.description", each "a[href]", href trimmed); none when the
// page has no description element. A link that is neither a Google file nor the licence site
// counts only when its anchor text or address holds a terms word (ASCII case-insensitive).
std::optional<std::vector<bdl_store::TermsLink>> extract_terms_links(
    const formats::HtmlDocument& document, const BoothSettings& settings = default_booth_settings());

// Every "http://" or "https://" address in a plain text, up to white space or one of <>"', as a
// link of its shape ("link" for any other address).
std::vector<bdl_store::TermsLink> find_text_links(
    std::string_view text, const BoothSettings& settings = default_booth_settings());

// The link of one address; with `anchor_text`, an address of no Google or licence shape needs a
// terms word in the text or the address, else none.
std::optional<bdl_store::TermsLink> classify_terms_link(std::string_view address,
                                                        std::optional<std::string_view> anchor_text,
                                                        const BoothSettings& settings);

}  // namespace telvo::acquisition
