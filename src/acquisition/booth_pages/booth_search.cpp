#include "acquisition/booth_pages/booth_search.hpp"

#include <string_view>
#include <unordered_set>

#include "acquisition/records/booth_page_records.hpp"
#include "acquisition/booth_pages/booth_selectors.hpp"
#include "formats/css_selector.hpp"
#include "formats/html_document.hpp"
#include "formats/page_text.hpp"
#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace telvo::acquisition {

namespace sel = selectors;

namespace {

bool unreserved(unsigned char c) {
  if (core::is_alnum(c)) return true;
  return std::string_view("!'()*-._~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Code points below U+0020 and U+007F to U+009F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<std::string> count_bounded(std::string text, std::size_t max_chars) {
  const std::size_t n = core::count_code_points(text);
  if (n == 0 || n > max_chars) return std::nullopt;
  return text;
}

}  // namespace

std::string booth_search_url(std::string_view query, const BoothSettings& settings) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "https://" + settings.main_host + "/ja/search/";
  for (char ch : query) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      url.push_back(ch);
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0x0F]);
    }
  }
  return url;
}

Result<json::Value, std::string_view> handle_booth_search(const json::Value& params,
                                                          const BoothSettings& settings) {
  constexpr std::string_view kInvalid = "invalid_params";
  auto request = json::from_value<Search>(params);
  if (!request.has_value()) return unexpected(kInvalid);
  const std::string& query = request->query;
  if (request->schema_version != "0.1" || core::trim_unicode_white_space(query) != query || query.empty() ||
      core::count_code_points(query) > 200 || has_control_character(query) ||
      request->html.size() > kMaxSearchHtmlBytes ||
      request->source_url != booth_search_url(query, settings)) {
    return unexpected(kInvalid);
  }

  const formats::HtmlDocument document(request->html);
  const auto cards = select_all(document.root(), formats::compiled_selector<sel::kItemCard>());
  if (cards.empty() &&
      select_first(document.root(), formats::compiled_selector<sel::kSearchMarkers>()) == nullptr) {
    return unexpected(std::string_view("search_unavailable"));
  }
  bool truncated = select_first(document.root(), formats::compiled_selector<sel::kNextLink>()) != nullptr;
  json::Array items;
  std::unordered_set<std::string> seen;
  for (const formats::HtmlNode* card : cards) {
    const std::string_view id = formats::attribute(card, "data-product-id").value_or("");
    if (id.empty() || !formats::all_ascii_digits(id)) continue;
    if (!seen.emplace(id).second) continue;
    std::optional<std::string> title;
    if (const formats::HtmlNode* element = select_first(card, formats::compiled_selector<sel::kCardTitle>())) {
      std::string text = formats::normalize_element_text(element);
      if (!text.empty()) {
        title = count_bounded(std::move(text), 1000);
      } else if (const auto name = formats::attribute(card, "data-product-name"); name && !name->empty()) {
        title = count_bounded(std::string(*name), 1000);
      }
    } else if (const auto name = formats::attribute(card, "data-product-name"); name && !name->empty()) {
      title = count_bounded(std::string(*name), 1000);
    }
    if (!title) {
      truncated = true;
      continue;
    }
    if (items.size() == kMaxSearchItems) {
      truncated = true;
      break;
    }
    json::Value shop = nullptr;
    if (const formats::HtmlNode* element = select_first(card, formats::compiled_selector<sel::kCardShop>())) {
      if (auto text = count_bounded(formats::normalize_element_text(element), 500)) shop = std::move(*text);
    }
    json::Value category = nullptr;
    if (const auto raw = formats::attribute(card, "data-product-category")) {
      if (auto text = count_bounded(std::string(core::trim_unicode_white_space(*raw)), 500)) {
        category = std::move(*text);
      }
    }
    json::Object item;
    item.insert("productId", "booth:" + std::string(id));
    item.insert("title", std::move(*title));
    item.insert("shopName", std::move(shop));
    item.insert("sourceCategory", std::move(category));
    items.emplace_back(std::move(item));
  }
  json::Object result;
  result.insert("schemaVersion", "0.1");
  result.insert("query", query);
  result.insert("items", std::move(items));
  result.insert("truncated", truncated);
  return json::Value(std::move(result));
}

}  // namespace telvo::acquisition
