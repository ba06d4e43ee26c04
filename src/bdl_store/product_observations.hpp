// Product observations: the one way product facts enter the library database. An observation is
// checked, merged column by column into its products row, the row's search text recomputed, the
// product's library membership recorded and the catalog revision advanced, all in one IMMEDIATE
// transaction. Callers: the catalog ingest routes, catalog enrichment and the library sync, from
// any thread (the store serialises them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/json_record.hpp"

namespace telvo::bdl_store {

class BdlStore;

// "bought", "gifts", "free_downloads".
bool is_library_type(std::string_view text);

enum class ProductStatus : std::uint8_t { Complete, Missing };
// "complete", "missing".
std::string_view product_status_text(ProductStatus status);

// One variation of a product. Stored in the products.subproducts column as an object with the
// keys "variation_id", "name", "price_amount", "price_currency" and "availability", each a
// string or null.
struct ObservedSubproduct {
  std::optional<std::string> variation_id;
  std::optional<std::string> name;
  std::optional<std::string> price_amount;
  std::optional<std::string> price_currency;
  std::optional<std::string> availability;
  friend bool operator==(const ObservedSubproduct&, const ObservedSubproduct&) = default;
};
TELVO_JSON_DECLARE_RECORD(ObservedSubproduct);

// One observed state of one product; each field goes to the products column of the same name.
struct ProductObservation {
  std::string product_id;         // "booth:" followed by native_product_id
  std::string native_product_id;  // ASCII digits
  std::string source_url;
  std::optional<std::string> final_url;
  ProductStatus status = ProductStatus::Complete;
  std::optional<std::string> source_locale;
  std::optional<std::string> source_category;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> age_restriction;
  bool adult = false;
  std::optional<std::string> availability;
  std::optional<std::string> price_amount;
  std::optional<std::string> price_currency;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::vector<std::string> image_urls;
  std::vector<std::string> video_urls;
  std::vector<ObservedSubproduct> subproducts;
  std::optional<std::string> source_published_at;
  std::string content_hash;  // "sha256:" and 64 hexadecimal digits, either case
  std::string observed_at;
  std::optional<std::string> run_id;
  std::string processor_version;
  std::vector<std::string> missing_fields;
  std::optional<std::string> library_type;
  std::optional<std::string> variant_name;
};

// The check rules, in order; the first that fails gives InvalidObservation with its reason.
BdlResult<void> check_product_observation(const ProductObservation& observation);

// Records the observation and returns the catalog revision its transaction wrote.
BdlResult<std::int64_t> record_product_observation(BdlStore& store,
                                                   const ProductObservation& observation);

}  // namespace telvo::bdl_store
