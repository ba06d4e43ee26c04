// Product facts from a BOOTH product JSON document (the record of booth_extraction.hpp).
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "acquisition/booth_pages/booth_extraction.hpp"
#include "formats/page_text.hpp"
#include "core/json_parse.hpp"
#include "core/time.hpp"
#include "core/unicode_text.hpp"

namespace telvo::acquisition {

namespace {

bool fits_positive_u64(std::string_view digits) {
  if (digits.empty() || digits.size() > 20 || !formats::all_ascii_digits(digits)) return false;
  unsigned __int128 value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value != 0 && value <= std::numeric_limits<std::uint64_t>::max();
}

const json::Value* member(const json::Value& node, std::string_view key) {
  return node.is_object() ? node.get(key) : nullptr;
}

std::optional<std::string> trimmed_string(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = core::trim_unicode_white_space(value->as_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<bool> boolean(const json::Value* value) {
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->as_bool();
}

// "1,500": groups of ASCII digits; with more than one group the first has 1 to 3 digits and
// every other exactly 3.
bool valid_yen_amount(std::string_view amount) {
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = amount.find(',', start);
    groups.push_back(amount.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                          : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].empty() || !formats::all_ascii_digits(groups[i])) return false;
    if (groups.size() > 1 && (i == 0 ? groups[i].size() > 3 : groups[i].size() != 3)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> positive_id_text(const json::Value& value) {
  if (value.is_unsigned()) {
    if (value.as_unsigned() == 0) return std::nullopt;
    return std::to_string(value.as_unsigned());
  }
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = core::trim_unicode_white_space(value.as_string());
  if (!fits_positive_u64(text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> https_url_text(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = core::trim_unicode_white_space(value.as_string());
  if (!text.starts_with("https://") || core::contains_unicode_white_space(text)) return std::nullopt;
  const std::string_view rest = text.substr(8);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find_first_of("#?@") != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

Result<BoothProductFacts, BoothExtractionError> extract_booth_product_json(std::string_view bytes) {
  constexpr auto kInvalid = BoothExtractionError::InvalidProductJson;
  if (bytes.size() > kMaxProductJsonBytes) return unexpected(kInvalid);
  auto parsed = json::parse_json_value_from_slice(bytes);
  if (!parsed.has_value() || !parsed->is_object()) return unexpected(kInvalid);
  const json::Value& doc = *parsed;
  const json::Value* id = member(doc, "id");
  std::optional<std::string> product_id = id == nullptr ? std::nullopt : positive_id_text(*id);
  if (!product_id) return unexpected(kInvalid);

  BoothProductFacts facts;
  facts.product_id = std::move(*product_id);
  std::vector<std::string> missing;

  facts.title = trimmed_string(member(doc, "name"));
  const json::Value* category = member(doc, "category");
  facts.category = category == nullptr ? std::nullopt : trimmed_string(member(*category, "name"));
  const json::Value* shop = member(doc, "shop");
  if (shop != nullptr) {
    facts.shop_name = trimmed_string(member(*shop, "name"));
    if (const json::Value* url = member(*shop, "url")) facts.shop_url = https_url_text(*url);
  }
  if (const json::Value* description = member(doc, "description"); description && description->is_string()) {
    std::string body = formats::normalize_description_text(description->as_string());
    if (!body.empty()) facts.body = std::move(body);
  }
  if (auto published = trimmed_string(member(doc, "published_at"))) {
    if (core::parse_timestamp_ms(*published)) facts.published_date = std::move(published);
  }
  const auto adult = boolean(member(doc, "is_adult"));
  facts.adult = adult.value_or(false);

  const auto end_of_sale = boolean(member(doc, "is_end_of_sale"));
  const auto sold_out = boolean(member(doc, "is_sold_out"));
  if (end_of_sale == true) {
    facts.availability = "Discontinued";
  } else if (end_of_sale == false && sold_out) {
    facts.availability = *sold_out ? "OutOfStock" : "InStock";
  }

  const json::Value* wishes = member(doc, "wish_lists_count");
  const bool likes_known = wishes != nullptr && wishes->is_unsigned();

  std::string_view price_text;
  if (const json::Value* price = member(doc, "price"); price && price->is_string()) {
    price_text = price->as_string();
  }
  price_text = core::trim_unicode_white_space(price_text);
  constexpr std::string_view kYen = "\xC2\xA5";
  const bool yen_marked = price_text.starts_with(kYen);
  if (yen_marked) {
    const std::string_view amount = core::trim_unicode_white_space(price_text.substr(kYen.size()));
    if (valid_yen_amount(amount)) {
      facts.single_price = std::string(amount);
      facts.price_currency = "JPY";
    }
  }

  if (const json::Value* images = member(doc, "images"); images && images->is_array()) {
    for (const json::Value& image : images->as_array()) {
      const json::Value* original = member(image, "original");
      if (original == nullptr) continue;
      if (auto url = https_url_text(*original);
          url && std::find(facts.images.begin(), facts.images.end(), *url) == facts.images.end()) {
        facts.images.push_back(std::move(*url));
      }
    }
  }

  if (const json::Value* variations = member(doc, "variations"); variations && variations->is_array()) {
    std::unordered_set<std::string> seen;
    for (const json::Value& variation : variations->as_array()) {
      const json::Value* vid = member(variation, "id");
      auto variant_id = vid == nullptr ? std::nullopt : positive_id_text(*vid);
      if (!variant_id) {
        missing.emplace_back("subproduct_id");
        continue;
      }
      if (!seen.insert(*variant_id).second) continue;
      BoothSubproductFacts sub;
      sub.variant_id = std::move(variant_id);
      const json::Value* status = member(variation, "status");
      if (boolean(member(variation, "is_empty_stock")) == true) {
        sub.availability = "sold_out";
      } else if (status != nullptr && status->is_string() && status->as_string() == "addable_to_cart") {
        sub.availability = "available";
      } else {
        missing.emplace_back("subproduct_availability");
      }
      const json::Value* price = member(variation, "price");
      if (yen_marked && price != nullptr && price->is_unsigned()) {
        sub.price = std::to_string(price->as_unsigned());
        sub.currency = "JPY";
      } else {
        missing.emplace_back("subproduct_price");
      }
      sub.name = trimmed_string(member(variation, "name"));
      facts.subproducts.push_back(std::move(sub));
    }
  }

  if (!facts.title) missing.emplace_back("title");
  if (!facts.category) missing.emplace_back("category");
  if (!facts.shop_name) missing.emplace_back("shop_name");
  if (!facts.shop_url) missing.emplace_back("shop_url");
  if (!facts.body) missing.emplace_back("body");
  if (!facts.published_date) missing.emplace_back("published_date");
  if (!adult) missing.emplace_back("adult_badge");
  if (!facts.availability) missing.emplace_back("availability");
  if (!likes_known) missing.emplace_back("likes");
  if (!facts.single_price) missing.emplace_back("single_price");
  if (!facts.price_currency) missing.emplace_back("price_currency");
  if (facts.images.empty()) missing.emplace_back("images");
  if (facts.subproducts.empty()) missing.emplace_back("subproducts");
  missing.emplace_back("videos");
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  facts.missing_fields = std::move(missing);
  return facts;
}

}  // namespace telvo::acquisition
