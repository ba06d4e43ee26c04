// Catalog records: what the catalog queries hand to the routes and library views. A summary per
// listed product, a detail with its variations, the price with its optional subproduct high, the
// availability classification, and the key columns of a product for the dependency queries; with
// the decoders of the raw products rows (JSON columns included) and their JSON forms. Pure
// functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace telvo::core {
class Statement;
}

namespace telvo::bdl_store {

enum class AvailabilityStatus : std::uint8_t { Available, Unavailable, Unknown };
TELVO_JSON_DECLARE_ENUM(AvailabilityStatus);

// Classifies a raw availability (a schema.org address or word): the part after the last "/",
// trimmed of Unicode white space, ASCII lower-cased; absent or unrecognised gives Unknown.
AvailabilityStatus classify_schema_availability(const std::optional<std::string>& raw);
AvailabilityStatus classify_schema_availability(std::string_view raw);

// Exactly one of the three words (case-sensitive); the error names the offending word.
Result<AvailabilityStatus, std::string> parse_availability_status(std::string_view text);

// The number a price amount sorts by: commas and U+FFE5 removed, white space trimmed, read as a
// decimal floating-point number; 0 when it does not read.
double price_sort_value(std::string_view amount);

struct CatalogPrice {
  std::string amount;
  std::string currency;
  std::optional<std::string> high;  // left out of the JSON form when absent
  friend bool operator==(const CatalogPrice&, const CatalogPrice&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogPrice);

struct CatalogSubproduct {
  std::optional<std::string> variation_id;
  std::optional<std::string> name;
  std::optional<CatalogPrice> price;
  std::optional<std::string> availability_raw;
  AvailabilityStatus availability_status = AvailabilityStatus::Unknown;
  friend bool operator==(const CatalogSubproduct&, const CatalogSubproduct&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogSubproduct);

struct CatalogProductSummary {
  std::string product_id;
  std::optional<std::string> title;
  std::optional<std::string> library_type;
  std::uint32_t imported_artifacts = 0;
  std::optional<std::string> shop_name;
  std::optional<std::string> variant_name;
  std::optional<CatalogPrice> price;
  std::optional<std::string> image_url;
  std::vector<std::string> image_urls;
  std::optional<std::string> availability_raw;
  AvailabilityStatus availability_status = AvailabilityStatus::Unknown;
  std::uint32_t entity_count = 0;
  std::vector<std::string> entity_types;
  friend bool operator==(const CatalogProductSummary&, const CatalogProductSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogProductSummary);

struct CatalogProductDetail {
  std::string product_id;
  std::optional<std::string> title;
  std::optional<CatalogPrice> price;
  std::optional<std::string> image_url;
  std::vector<std::string> image_urls;
  std::optional<std::string> availability_raw;
  AvailabilityStatus availability_status = AvailabilityStatus::Unknown;
  std::uint32_t entity_count = 0;
  std::vector<std::string> entity_types;
  std::optional<std::string> description;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::optional<std::string> age_restriction;
  bool adult = false;
  std::vector<std::string> video_urls;
  std::optional<std::string> source_category;
  std::vector<CatalogSubproduct> subproducts;
  std::optional<std::string> library_type;
  std::optional<std::string> source_published_at;
  std::optional<std::string> variant_name;
  friend bool operator==(const CatalogProductDetail&, const CatalogProductDetail&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogProductDetail);

// Key columns of one product, for the dependency queries (no JSON form).
struct ProductReference {
  std::string product_id;
  std::string status;  // "complete" or "missing"
  std::optional<std::string> title;
  std::optional<std::string> availability;
  std::optional<std::string> source_url;
  friend bool operator==(const ProductReference&, const ProductReference&) = default;
};

// What the library page reads of a product beside its catalog summary.
struct ProductListingFacts {
  std::optional<std::string> source_category;
  std::uint32_t subproduct_count = 0;  // elements of the subproducts array; 0: NULL or not an array
  std::optional<std::string> published_at;
};
// Its columns of a products row named `p`, read from `first` on. A subproducts text that is not
// JSON fails the statement.
inline constexpr std::string_view kListingFactsColumns =
    "p.source_category,COALESCE(json_array_length(p.subproducts),0),p.source_published_at";
BdlResult<ProductListingFacts> read_listing_facts_columns(const core::Statement& statement, int first);

// A row of the catalog list statement, before decoding.
struct CatalogRow {
  std::string product_id;
  std::optional<std::string> title;
  std::optional<std::string> price_amount;
  std::optional<std::string> price_currency;
  std::optional<std::string> image_urls;
  std::optional<std::string> availability;
  std::optional<std::string> library_type;
  std::int64_t imported_artifacts = 0;
  std::optional<std::string> shop_name;
  std::optional<std::string> variant_name;
  std::optional<std::string> subproducts;
};

// The row of the detail statement, before decoding.
struct CatalogDetailRow {
  std::optional<std::string> title;
  std::optional<std::string> price_amount;
  std::optional<std::string> price_currency;
  std::optional<std::string> image_urls;
  std::optional<std::string> availability;
  std::optional<std::string> description;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::optional<std::string> library_type;
  std::optional<std::string> variant_name;
  std::optional<std::string> source_published_at;
  std::optional<std::string> age_restriction;
  std::int64_t adult = 0;
  std::optional<std::string> video_urls;
  std::optional<std::string> source_category;
  std::optional<std::string> subproducts;
};

// Decoding failures are CorruptValue: "image_urls", "video_urls" or "subproducts" with the
// stored text when it is not JSON, or with the product id when it has the wrong shape; "price
// pair" and "subproduct price pair" with the product id.
BdlResult<CatalogProductSummary> decode_catalog_summary_row(CatalogRow row);
// Its second half: for a summary whose id, title, availability, library type, shop and variant
// texts are already set, the row's other columns are decoded into it (its own copies of those are
// unread).
BdlResult<void> decode_catalog_summary_columns(CatalogRow& row, CatalogProductSummary& summary);
// A product's number of artifact mappings as a summary shows it (none below zero, at most the
// largest 32-bit count).
std::uint32_t imported_artifact_count(std::int64_t mappings);
BdlResult<CatalogProductDetail> decode_catalog_detail_row(std::string product_id,
                                                          CatalogDetailRow row);
BdlResult<std::vector<CatalogSubproduct>> decode_catalog_subproducts(std::string_view product_id,
                                                                     const json::Array& elements);
// The strings of a JSON array of strings; any other value is CorruptValue {column, product id}.
BdlResult<std::vector<std::string>> read_json_text_list(std::string_view column,
                                                        std::string_view product_id,
                                                        const json::Value& value);

}  // namespace telvo::bdl_store
