// BOOTH product facts: what one item page (HTML handed in by the front end) or one product JSON
// document says of a product: ids, names, shop, price, availability, images, videos,
// variations, description, and the labels of the facts the source did not give. Pure functions
// of their input; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::formats {
class HtmlDocument;
}

namespace telvo::acquisition {

struct BoothSubproductFacts {
  std::optional<std::string> variant_id;
  std::optional<std::string> name;
  std::optional<std::string> price;
  std::optional<std::string> currency;
  std::optional<std::string> availability;  // "available" or "sold_out"
  friend bool operator==(const BoothSubproductFacts&, const BoothSubproductFacts&) = default;
};

struct BoothProductFacts {
  std::string product_id;
  std::optional<std::string> category;
  std::optional<std::string> title;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::optional<std::string> published_date;
  std::optional<std::string> availability;
  std::optional<std::string> single_price;
  std::optional<std::string> price_currency;
  std::optional<std::string> body;
  bool adult = false;
  std::vector<std::string> images;
  std::vector<std::string> videos;
  std::vector<BoothSubproductFacts> subproducts;
  std::vector<std::string> missing_fields;
  friend bool operator==(const BoothProductFacts&, const BoothProductFacts&) = default;
};

enum class BoothExtractionError { ProductRootMissing, ProductIdMissing, InvalidProductJson };

Result<BoothProductFacts, BoothExtractionError> extract_booth_item_page(
    std::string_view html, const BoothSettings& settings = default_booth_settings());
Result<BoothProductFacts, BoothExtractionError> extract_booth_item_page(
    const formats::HtmlDocument& document, const BoothSettings& settings = default_booth_settings());

inline constexpr std::size_t kMaxProductJsonBytes = 5'000'000;

Result<BoothProductFacts, BoothExtractionError> extract_booth_product_json(std::string_view bytes);

// A JSON integer 1..2^64-1 as decimal text, or a string of 1 to 20 ASCII digits (trimmed, kept
// as written) of that range.
std::optional<std::string> positive_id_text(const json::Value& value);
// A trimmed string starting "https://" with a non-empty authority free of '#', '?', '@' and no
// white space anywhere.
std::optional<std::string> https_url_text(const json::Value& value);

// The member `key` of an object node: a number as its JSON text, a non-empty string as written.
std::optional<std::string> json_field_text(const json::Value& node, std::string_view key);

}  // namespace telvo::acquisition
