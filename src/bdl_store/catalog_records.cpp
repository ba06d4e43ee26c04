#include "bdl_store/catalog_records.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "bdl_store/json_text.hpp"
#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/sqlite.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bdl_store {

TELVO_JSON_ENUM(AvailabilityStatus, "available", "unavailable", "unknown")

TELVO_JSON_RECORD(CatalogPrice, "CatalogPrice", refuse_unknown, field<&R::amount>("amount"),
                  field<&R::currency>("currency"), field<&R::high>("high").omit_when_absent())

TELVO_JSON_RECORD(CatalogSubproduct, "CatalogSubproduct", refuse_unknown,
                  field<&R::variation_id>("variationId"), field<&R::name>("name"),
                  field<&R::price>("price"), field<&R::availability_raw>("availabilityRaw"),
                  field<&R::availability_status>("availabilityStatus"))

TELVO_JSON_RECORD(CatalogProductSummary, "CatalogProductSummary", refuse_unknown,
                  field<&R::product_id>("productId"), field<&R::title>("title"),
                  field<&R::library_type>("libraryType"),
                  field<&R::imported_artifacts>("importedArtifacts"),
                  field<&R::shop_name>("shopName"), field<&R::variant_name>("variantName"),
                  field<&R::price>("price"), field<&R::image_url>("imageUrl"),
                  field<&R::image_urls>("imageUrls"),
                  field<&R::availability_raw>("availabilityRaw"),
                  field<&R::availability_status>("availabilityStatus"),
                  field<&R::entity_count>("entityCount"), field<&R::entity_types>("entityTypes"))

TELVO_JSON_RECORD(CatalogProductDetail, "CatalogProductDetail", refuse_unknown,
                  field<&R::product_id>("productId"), field<&R::title>("title"),
                  field<&R::price>("price"), field<&R::image_url>("imageUrl"),
                  field<&R::image_urls>("imageUrls"),
                  field<&R::availability_raw>("availabilityRaw"),
                  field<&R::availability_status>("availabilityStatus"),
                  field<&R::entity_count>("entityCount"), field<&R::entity_types>("entityTypes"),
                  field<&R::description>("description"), field<&R::shop_name>("shopName"),
                  field<&R::shop_url>("shopUrl"), field<&R::age_restriction>("ageRestriction"),
                  field<&R::adult>("adult"), field<&R::video_urls>("videoUrls"),
                  field<&R::source_category>("sourceCategory"),
                  field<&R::subproducts>("subproducts"), field<&R::library_type>("libraryType"),
                  field<&R::source_published_at>("sourcePublishedAt"),
                  field<&R::variant_name>("variantName"))

AvailabilityStatus classify_schema_availability(std::string_view raw) {
  const std::size_t slash = raw.rfind('/');
  if (slash != std::string_view::npos) raw.remove_prefix(slash + 1);
  const std::string_view trimmed = core::trim_unicode_white_space(raw);
  const std::string word = core::ascii_lower(trimmed);
  if (word == "instock" || word == "instoreonly" || word == "limitedavailability") {
    return AvailabilityStatus::Available;
  }
  if (word == "soldout" || word == "outofstock" || word == "discontinued") {
    return AvailabilityStatus::Unavailable;
  }
  return AvailabilityStatus::Unknown;
}

AvailabilityStatus classify_schema_availability(const std::optional<std::string>& raw) {
  if (!raw) return AvailabilityStatus::Unknown;
  return classify_schema_availability(std::string_view(*raw));
}

Result<AvailabilityStatus, std::string> parse_availability_status(std::string_view text) {
  AvailabilityStatus status{};
  if (json::enum_from_name(text, status)) return status;
  return unexpected(std::string(text));
}

namespace {

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The decimal float grammar: [+-] then "inf", "infinity", "nan" (any case) or digits with an
// optional fraction (at least one digit in all) and an optional exponent.
bool is_decimal_float(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (core::ascii_iequals(text, "inf") || core::ascii_iequals(text, "infinity") ||
      core::ascii_iequals(text, "nan")) {
    return true;
  }
  const std::size_t exponent = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, exponent);
  if (exponent != std::string_view::npos) {
    std::string_view digits = text.substr(exponent + 1);
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      digits.remove_prefix(1);
    }
    if (digits.empty() || !all_digits(digits)) return false;
  }
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  return all_digits(whole) && all_digits(fraction) && !(whole.empty() && fraction.empty());
}

}  // namespace

double price_sort_value(std::string_view amount) {
  constexpr std::string_view kFullwidthYen = "\xEF\xBF\xA5";
  std::string cleaned;
  cleaned.reserve(amount.size());
  for (std::size_t i = 0; i < amount.size();) {
    if (amount[i] == ',') {
      ++i;
    } else if (amount.substr(i, kFullwidthYen.size()) == kFullwidthYen) {
      i += kFullwidthYen.size();
    } else {
      cleaned += amount[i++];
    }
  }
  const std::string number(core::trim_unicode_white_space(cleaned));
  if (!is_decimal_float(number)) return 0;
  return std::strtod(number.c_str(), nullptr);
}

BdlResult<std::vector<std::string>> read_json_text_list(std::string_view column,
                                                        std::string_view product_id,
                                                        const json::Value& value) {
  auto wrong_shape = [&] {
    return unexpected(BdlError::corrupt_value(std::string(column), std::string(product_id)));
  };
  if (!value.is_array()) return wrong_shape();
  std::vector<std::string> texts;
  texts.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) {
    if (!element.is_string()) return wrong_shape();
    texts.push_back(element.as_string());
  }
  return texts;
}

namespace {

BdlResult<std::vector<std::string>> read_text_list_column(const std::optional<std::string>& text,
                                                          std::string_view column,
                                                          std::string_view product_id) {
  TELVO_TRY(json::Value value, parse_optional_json_column(text, column));
  return read_json_text_list(column, product_id, value);
}

BdlResult<std::optional<CatalogPrice>> read_price_pair(std::optional<std::string>& amount,
                                                       std::optional<std::string>& currency,
                                                       std::string_view field,
                                                       std::string_view product_id) {
  if (!amount && !currency) return std::optional<CatalogPrice>();
  if (!amount || !currency) {
    return unexpected(BdlError::corrupt_value(std::string(field), std::string(product_id)));
  }
  return std::optional<CatalogPrice>(CatalogPrice{std::move(*amount), std::move(*currency), {}});
}

// The highest subproduct price amount (by price_sort_value, the earliest on a tie) when it
// differs from the product's amount; an unreadable subproducts text gives none.
std::optional<std::string> subproduct_high(const std::optional<std::string>& subproducts,
                                           std::string_view amount) {
  if (!subproducts) return std::nullopt;
  auto value = parse_json_value(*subproducts);
  if (!value || !value->is_array()) return std::nullopt;
  const std::string* highest = nullptr;
  double highest_value = 0;
  for (const json::Value& element : value->as_array()) {
    const json::Value* price = element.get("price_amount");
    if (price == nullptr || !price->is_string()) continue;
    const double sort_value = price_sort_value(price->as_string());
    if (highest == nullptr || sort_value > highest_value) {
      highest = &price->as_string();
      highest_value = sort_value;
    }
  }
  if (highest == nullptr || *highest == amount) return std::nullopt;
  return *highest;
}

std::optional<std::string> first_of(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  return texts.front();
}

std::optional<std::string> string_member(const json::Value& element, std::string_view key) {
  const json::Value* member = element.get(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

}  // namespace

std::uint32_t imported_artifact_count(std::int64_t mappings) {
  return mappings < 0 ? 0
                      : static_cast<std::uint32_t>(
                            std::min<std::int64_t>(mappings, std::numeric_limits<std::uint32_t>::max()));
}

BdlResult<void> decode_catalog_summary_columns(CatalogRow& row, CatalogProductSummary& summary) {
  TELVO_TRY(summary.image_urls,
            read_text_list_column(row.image_urls, "image_urls", summary.product_id));
  TELVO_TRY(summary.price,
            read_price_pair(row.price_amount, row.price_currency, "price pair", summary.product_id));
  if (summary.price) summary.price->high = subproduct_high(row.subproducts, summary.price->amount);
  summary.image_url = first_of(summary.image_urls);
  summary.imported_artifacts = imported_artifact_count(row.imported_artifacts);
  summary.availability_status = classify_schema_availability(summary.availability_raw);
  return {};
}

BdlResult<CatalogProductSummary> decode_catalog_summary_row(CatalogRow row) {
  CatalogProductSummary summary;
  summary.product_id = std::move(row.product_id);
  summary.title = std::move(row.title);
  summary.availability_raw = std::move(row.availability);
  summary.library_type = std::move(row.library_type);
  summary.shop_name = std::move(row.shop_name);
  summary.variant_name = std::move(row.variant_name);
  TELVO_TRY_VOID(decode_catalog_summary_columns(row, summary));
  return summary;
}

BdlResult<ProductListingFacts> read_listing_facts_columns(const core::Statement& statement, int first) {
  ProductListingFacts facts;
  TELVO_TRY(facts.source_category, statement.read_optional_text(first));
  TELVO_TRY(std::int64_t count, statement.read_int64(first + 1));
  if (count < 0 || count > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected(BdlError::database("Integral value out of range at index " + std::to_string(first) + ": " +
                                         std::to_string(count)));
  }
  facts.subproduct_count = static_cast<std::uint32_t>(count);
  TELVO_TRY(facts.published_at, statement.read_optional_text(first + 2));
  return facts;
}

BdlResult<std::vector<CatalogSubproduct>> decode_catalog_subproducts(std::string_view product_id,
                                                                     const json::Array& elements) {
  std::vector<CatalogSubproduct> subproducts;
  subproducts.reserve(elements.size());
  for (const json::Value& element : elements) {
    std::optional<std::string> amount = string_member(element, "price_amount");
    std::optional<std::string> currency = string_member(element, "price_currency");
    CatalogSubproduct subproduct;
    TELVO_TRY(subproduct.price,
              read_price_pair(amount, currency, "subproduct price pair", product_id));
    subproduct.availability_raw = string_member(element, "availability");
    subproduct.variation_id = string_member(element, "variation_id");
    subproduct.name = string_member(element, "name");
    subproduct.availability_status = classify_schema_availability(subproduct.availability_raw);
    subproducts.push_back(std::move(subproduct));
  }
  return subproducts;
}

BdlResult<CatalogProductDetail> decode_catalog_detail_row(std::string product_id,
                                                          CatalogDetailRow row) {
  CatalogProductDetail detail;
  TELVO_TRY(detail.image_urls, read_text_list_column(row.image_urls, "image_urls", product_id));
  TELVO_TRY(detail.video_urls, read_text_list_column(row.video_urls, "video_urls", product_id));
  TELVO_TRY(json::Value subproducts, parse_optional_json_column(row.subproducts, "subproducts"));
  if (!subproducts.is_array()) {
    return unexpected(BdlError::corrupt_value("subproducts", product_id));
  }
  TELVO_TRY(detail.subproducts, decode_catalog_subproducts(product_id, subproducts.as_array()));
  TELVO_TRY(detail.price,
            read_price_pair(row.price_amount, row.price_currency, "price pair", product_id));
  detail.image_url = first_of(detail.image_urls);
  detail.adult = row.adult != 0;
  detail.availability_status = classify_schema_availability(row.availability);
  detail.availability_raw = std::move(row.availability);
  detail.product_id = std::move(product_id);
  detail.title = std::move(row.title);
  detail.description = std::move(row.description);
  detail.shop_name = std::move(row.shop_name);
  detail.shop_url = std::move(row.shop_url);
  detail.age_restriction = std::move(row.age_restriction);
  detail.source_category = std::move(row.source_category);
  detail.library_type = std::move(row.library_type);
  detail.source_published_at = std::move(row.source_published_at);
  detail.variant_name = std::move(row.variant_name);
  return detail;
}

}  // namespace telvo::bdl_store
