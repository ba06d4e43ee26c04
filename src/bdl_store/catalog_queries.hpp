// Catalog queries: the paged catalog list with its text, availability and library filters, the
// list of every complete product, one product's detail, the library type of a native id and the
// key columns of a product. Operations of BdlStore; any thread (the store serialises them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/catalog_records.hpp"

namespace telvo::bdl_store {

class BdlStore;

struct CatalogListQuery {
  std::optional<std::string> text;          // looked for in the product id and the title
  std::optional<std::string> library_type;  // must equal the product's library_type column
  std::uint64_t limit = 50;
  std::uint64_t offset = 0;
  std::optional<AvailabilityStatus> availability_status;
  friend bool operator==(const CatalogListQuery&, const CatalogListQuery&) = default;
};

struct CatalogListPage {
  std::vector<CatalogProductSummary> entries;
  std::uint64_t total = 0;  // complete products passing the filters, before offset and limit
};

// Complete products in byte order of product_id, filtered, then paged; only the page's rows are
// decoded, and the first decoding failure fails the call.
BdlResult<CatalogListPage> list_catalog_products(BdlStore& store, const CatalogListQuery& query);
BdlResult<std::vector<CatalogProductSummary>> list_all_catalog_products(BdlStore& store);
// The same list with each product's listing facts, handed over by its position in the list as its
// row is read: one reading of the products table for both. A subproducts text that is not JSON
// fails the call.
using ListingFactsSink = std::function<void(std::size_t position, ProductListingFacts&& facts)>;
BdlResult<std::vector<CatalogProductSummary>> list_all_catalog_products(BdlStore& store,
                                                                        const ListingFactsSink& facts);

// A product as a library row shows it whole: its summary and its number of subproducts.
struct CatalogSummaryAndCount {
  CatalogProductSummary summary;
  std::uint32_t subproduct_count = 0;  // elements of the subproducts array; 0: NULL or not an array
  friend bool operator==(const CatalogSummaryAndCount&, const CatalogSummaryAndCount&) = default;
};
// The complete products among `product_ids` as list_all_catalog_products gives them with their
// facts, in the order asked; none for an id that is no complete product. A subproducts text that
// is not JSON fails the call.
BdlResult<std::vector<std::optional<CatalogSummaryAndCount>>> read_catalog_summaries(
    BdlStore& store, std::span<const std::string_view> product_ids);

// Absent for an unknown product and for a missing one.
BdlResult<std::optional<CatalogProductDetail>> get_catalog_product_detail(
    BdlStore& store, std::string_view product_id);

// The library_type of the first product with this native id; absent when there is none, when it
// is NULL, and on any failure (this operation reports no error).
std::optional<std::string> find_library_type_by_native_product_id(BdlStore& store,
                                                                  std::string_view native_id);

// Any status, complete or missing.
BdlResult<std::optional<ProductReference>> read_product_row(BdlStore& store,
                                                            std::string_view product_id);

}  // namespace telvo::bdl_store
