#include "acquisition/booth_pages/booth_extraction.hpp"

#include <unordered_set>

#include "acquisition/booth_pages/booth_selectors.hpp"
#include "formats/css_selector.hpp"
#include "formats/html_document.hpp"
#include "formats/page_text.hpp"
#include "core/ascii.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/unicode_text.hpp"

namespace telvo::acquisition {

namespace sel = selectors;

std::optional<std::string> json_field_text(const json::Value& node, std::string_view key) {
  if (!node.is_object()) return std::nullopt;
  const json::Value* member = node.get(key);
  if (member == nullptr) return std::nullopt;
  if (member->is_number()) return json::to_compact_string(*member);
  if (member->is_string() && !member->as_string().empty()) return member->as_string();
  return std::nullopt;
}

namespace {

bool is_product_type(const json::Value& node) {
  const json::Value* type = node.get("@type");
  if (type == nullptr) return false;
  if (type->is_string()) return type->as_string() == "Product";
  if (type->is_array()) {
    for (const json::Value& v : type->as_array()) {
      if (v.is_string() && v.as_string() == "Product") return true;
    }
  }
  return false;
}

// Every object typed "Product" in the structured data scripts, depth first, parents first.
std::vector<json::Value> collect_product_nodes(const std::vector<json::Value>& documents) {
  std::vector<json::Value> nodes;
  for (const json::Value& document : documents) {
    std::vector<const json::Value*> stack{&document};
    while (!stack.empty()) {
      const json::Value* v = stack.back();
      stack.pop_back();
      if (v->is_object()) {
        if (is_product_type(*v)) nodes.push_back(*v);
        const json::Object& object = v->as_object();
        for (std::size_t i = object.size(); i > 0; --i) stack.push_back(&object.at_index(i - 1).value);
      } else if (v->is_array()) {
        const json::Array& array = v->as_array();
        for (std::size_t i = array.size(); i > 0; --i) stack.push_back(&array[i - 1]);
      }
    }
  }
  return nodes;
}

std::vector<json::Value> collect_ld_json_documents(const formats::HtmlDocument& document) {
  std::vector<json::Value> out;
  for (const formats::HtmlNode* script : select_all(document.root(), formats::compiled_selector<sel::kLdJson>())) {
    auto parsed = json::parse_json_value_from_slice(formats::normalize_element_text(script));
    if (parsed.has_value()) out.push_back(std::move(*parsed));
  }
  return out;
}

bool is_block(std::string_view tag) {
  static const std::unordered_set<std::string_view> kBlocks = {
      "p", "div", "pre", "section", "blockquote", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6"};
  return kBlocks.contains(tag);
}

std::string render_description_text(const formats::HtmlNode* element) {
  std::string raw;
  struct Step {
    const formats::HtmlNode* node;
    bool leaving;
  };
  std::vector<Step> stack{{element, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.leaving) {
      if (!raw.ends_with("\n\n")) raw += "\n\n";
      continue;
    }
    const formats::HtmlNode* n = step.node;
    if (formats::is_text(n)) {
      raw += formats::node_text(n);
      continue;
    }
    if (!formats::is_element(n)) continue;
    const std::string_view tag = formats::tag_name(n);
    if (tag == "br") {
      raw.push_back('\n');
      continue;
    }
    if (tag == "style" || tag == "script" || tag == "template") continue;
    if (is_block(tag)) {
      if (!raw.empty() && !raw.ends_with('\n')) raw += "\n\n";
      stack.push_back({n, true});
    }
    const auto children = formats::child_nodes(n);
    for (std::size_t i = children.size(); i > 0; --i) stack.push_back({children[i - 1], false});
  }
  return formats::normalize_description_text(raw);
}

std::optional<std::string> text_of_first(const formats::HtmlNode* scope, const formats::Selector& selector) {
  if (scope == nullptr) return std::nullopt;
  const formats::HtmlNode* element = select_first(scope, selector);
  if (element == nullptr) return std::nullopt;
  std::string text = formats::normalize_element_text(element);
  if (text.empty()) return std::nullopt;
  return text;
}

void add_unique(std::vector<std::string>& list, std::string_view value) {
  for (const auto& v : list) {
    if (v == value) return;
  }
  list.emplace_back(value);
}

bool three_capitals(std::string_view text) {
  if (text.size() != 3) return false;
  for (char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

std::vector<BoothSubproductFacts> read_variations(const formats::HtmlNode* article) {
  std::vector<BoothSubproductFacts> out;
  if (article == nullptr) return out;
  std::unordered_set<std::string> seen;
  for (const formats::HtmlNode* item : select_all(article, formats::compiled_selector<sel::kVariationItem>())) {
    BoothSubproductFacts facts;
    if (const formats::HtmlNode* v = select_first(item, formats::compiled_selector<sel::kVariant>())) {
      facts.variant_id = std::string(formats::attribute(v, "data-product-variant").value_or(""));
    } else if (const formats::HtmlNode* input = select_first(item, formats::compiled_selector<sel::kVariationInput>())) {
      if (const auto value = formats::attribute(input, "value")) facts.variant_id = std::string(*value);
    }
    if (facts.variant_id && !seen.insert(*facts.variant_id).second) continue;
    facts.name = text_of_first(item, formats::compiled_selector<sel::kVariationName>());
    if (auto price = text_of_first(item, formats::compiled_selector<sel::kVariationPrice>())) {
      const auto pieces = core::split_unicode_white_space(*price);
      if (pieces.size() >= 2 && three_capitals(pieces[1])) {
        facts.price = std::string(pieces[0]);
        facts.currency = std::string(pieces[1]);
      } else {
        facts.price = std::move(*price);
      }
    }
    facts.availability = formats::has_class(item, "sold-out") ? "sold_out" : "available";
    out.push_back(std::move(facts));
  }
  return out;
}

// The root's category attribute, else the first non-empty breadcrumb.
std::optional<std::string> category_of(const formats::HtmlDocument& document, const formats::HtmlNode* root) {
  if (const auto attr = formats::attribute(root, "data-shop-tracking-product-category");
      attr && !core::trim_unicode_white_space(*attr).empty()) {
    return std::string(core::trim_unicode_white_space(*attr));
  }
  for (const formats::HtmlNode* li : select_all(document.root(), formats::compiled_selector<sel::kBreadcrumbs>())) {
    std::string text = formats::normalize_element_text(li);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

// The summary's heading, else the first structured data name.
std::optional<std::string> title_of(const formats::HtmlNode* summary, const std::vector<json::Value>& products) {
  std::optional<std::string> title = text_of_first(summary, formats::compiled_selector<sel::kHeading2>());
  for (std::size_t i = 0; !title && i < products.size(); ++i) title = json_field_text(products[i], "name");
  return title;
}

bool has_adult_badge(const formats::HtmlNode* summary) {
  if (summary == nullptr) return false;
  bool adult = false;
  for (const formats::HtmlNode* badge : select_all(summary, formats::compiled_selector<sel::kAdultBadge>())) {
    if (core::ascii_iequals(formats::normalize_element_text(badge), "adult")) adult = true;
  }
  return adult;
}

// The offer of the first product node that has one (none: a null value).
const json::Value& first_offer(const std::vector<json::Value>& products) {
  static const json::Value kNoOffer;
  for (const json::Value& node : products) {
    const json::Value* offers = node.get("offers");
    if (offers == nullptr) continue;
    if (offers->is_object()) return *offers;
    if (offers->is_array() && !offers->as_array().empty()) return offers->as_array().front();
  }
  return kNoOffer;
}

// Price (the root's attribute first), currency and availability, each noted when missing.
void read_offer(const formats::HtmlNode* root, const json::Value& offer, BoothProductFacts& facts) {
  if (const auto price = formats::attribute(root, "data-product-price")) {
    facts.single_price = std::string(*price);
  } else {
    facts.single_price = json_field_text(offer, "price");
  }
  if (!facts.single_price) facts.missing_fields.emplace_back("single_price");

  facts.price_currency = json_field_text(offer, "priceCurrency");
  if (!facts.price_currency) facts.missing_fields.emplace_back("price_currency");

  if (auto availability = json_field_text(offer, "availability")) {
    const std::size_t slash = availability->rfind('/');
    facts.availability = slash == std::string::npos ? *availability : availability->substr(slash + 1);
  } else {
    facts.missing_fields.emplace_back("availability");
  }
}

// The first brand that is a non-empty text or has a URL.
std::optional<std::string> shop_url_of(const std::vector<json::Value>& products) {
  for (const json::Value& node : products) {
    const json::Value* brand = node.get("brand");
    if (brand == nullptr) continue;
    if (brand->is_string() && !brand->as_string().empty()) return brand->as_string();
    if (auto url = json_field_text(*brand, "url")) return url;
  }
  return std::nullopt;
}

// Each item image's first source attribute, once.
std::vector<std::string> images_of(const formats::HtmlNode* article) {
  std::vector<std::string> images;
  if (article == nullptr) return images;
  for (const formats::HtmlNode* image : select_all(article, formats::compiled_selector<sel::kItemImages>())) {
    for (std::string_view name : {"data-origin", "src", "data-lazy"}) {
      if (const auto value = formats::attribute(image, name)) {
        add_unique(images, *value);
        break;
      }
    }
  }
  return images;
}

// Video elements and their sources, then frames from the known video hosts, each once.
std::vector<std::string> videos_of(const formats::HtmlNode* root, const BoothSettings& settings) {
  std::vector<std::string> videos;
  for (const formats::HtmlNode* video : select_all(root, formats::compiled_selector<sel::kVideo>())) {
    if (const auto src = formats::attribute(video, "src")) add_unique(videos, *src);
    for (const formats::HtmlNode* source : select_all(video, formats::compiled_selector<sel::kSource>())) {
      if (const auto src = formats::attribute(source, "src")) add_unique(videos, *src);
    }
  }
  for (const formats::HtmlNode* iframe : select_all(root, formats::compiled_selector<sel::kIframe>())) {
    const auto src = formats::attribute(iframe, "src");
    if (!src) continue;
    const std::string lowered = core::ascii_lower(*src);
    for (const std::string& host : settings.video_hosts) {
      if (lowered.find(host) != std::string::npos) {
        add_unique(videos, *src);
        break;
      }
    }
  }
  return videos;
}

// The description and the shop's text sections, as text, joined by blank lines.
std::optional<std::string> body_of(const formats::HtmlNode* article) {
  std::vector<std::string> pieces;
  if (article != nullptr) {
    if (const formats::HtmlNode* description = select_first(article, formats::compiled_selector<sel::kDescription>())) {
      if (std::string text = render_description_text(description); !text.empty()) {
        pieces.push_back(std::move(text));
      }
    }
    for (const formats::HtmlNode* section : select_all(article, formats::compiled_selector<sel::kShopText>())) {
      if (std::string text = render_description_text(section); !text.empty()) {
        pieces.push_back(std::move(text));
      }
    }
  }
  if (pieces.empty()) return std::nullopt;
  std::string body;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) body += "\n\n";
    body += pieces[i];
  }
  return body;
}

}  // namespace

Result<BoothProductFacts, BoothExtractionError> extract_booth_item_page(std::string_view html,
                                                                        const BoothSettings& settings) {
  const formats::HtmlDocument document(html);
  return extract_booth_item_page(document, settings);
}

Result<BoothProductFacts, BoothExtractionError> extract_booth_item_page(const formats::HtmlDocument& document,
                                                                        const BoothSettings& settings) {
  const formats::HtmlNode* root = select_first(document.root(), formats::compiled_selector<sel::kProductRoot>());
  if (root == nullptr) return unexpected(BoothExtractionError::ProductRootMissing);
  const formats::HtmlNode* article = select_first(root, formats::compiled_selector<sel::kArticle>());
  const auto id = formats::attribute(root, "data-product-id");
  if (!id) return unexpected(BoothExtractionError::ProductIdMissing);

  BoothProductFacts facts;
  facts.product_id = std::string(*id);
  auto& missing = facts.missing_fields;
  const auto products = collect_product_nodes(collect_ld_json_documents(document));
  const formats::HtmlNode* summary =
      article == nullptr ? nullptr : select_first(article, formats::compiled_selector<sel::kSummary>());

  // The missing labels follow this order.
  facts.category = category_of(document, root);
  if (!facts.category) missing.emplace_back("category");
  facts.title = title_of(summary, products);
  if (!facts.title) missing.emplace_back("title");
  facts.shop_name = text_of_first(article, formats::compiled_selector<sel::kShopName>());
  if (!facts.shop_name) missing.emplace_back("shop_name");
  facts.adult = has_adult_badge(summary);
  if (!text_of_first(document.root(), formats::compiled_selector<sel::kWishlist>())) missing.emplace_back("likes");
  facts.published_date = text_of_first(document.root(), formats::compiled_selector<sel::kPublishedDate>());
  if (!facts.published_date) missing.emplace_back("published_date");
  read_offer(root, first_offer(products), facts);
  facts.shop_url = shop_url_of(products);
  facts.images = images_of(article);
  if (facts.images.empty()) missing.emplace_back("images");
  facts.videos = videos_of(root, settings);
  if (facts.videos.empty()) missing.emplace_back("videos");
  facts.subproducts = read_variations(article);
  if (facts.subproducts.empty()) missing.emplace_back("subproducts");
  facts.body = body_of(article);
  if (!facts.body) missing.emplace_back("body");
  return facts;
}

}  // namespace telvo::acquisition
