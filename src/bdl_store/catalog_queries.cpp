#include "bdl_store/catalog_queries.hpp"

#include <limits>
#include <span>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"
#include "core/ascii.hpp"
#include "core/reorder.hpp"

namespace telvo::bdl_store {

namespace {

// The unary plus keeps the status index out of the plan: nearly every product is complete, so
// walking the key index in product order (or the table, for the whole catalog) beats fetching by
// status and sorting afterwards.
constexpr std::string_view kCatalogFrom = " FROM products p WHERE +p.status = 'complete'";
constexpr std::string_view kProductOrder = " ORDER BY p.product_id";
constexpr std::string_view kMappingCount =
    "(SELECT COUNT(*) FROM artifact_mappings m WHERE m.product_id = p.product_id)";

// The catalog rows, with the listing facts after the catalog's own columns when asked for. A
// whole-catalog reading takes the rows in the table's own order (the caller sorts them: the key
// index walk fetches each row apart) and counts the mappings apart, with zero in their place.
const std::string& catalog_rows(bool with_facts, bool whole_catalog = false) {
  const auto rows = [](bool facts, bool whole) {
    return "SELECT p.product_id, p.title, p.price_amount, p.price_currency, p.image_urls, "
           "p.availability, p.library_type, " +
           std::string(whole ? "0" : kMappingCount) + " AS imported_artifacts, p.shop_name, p.variant_name, p.subproducts" +
           (facts ? "," + std::string(kListingFactsColumns) : std::string()) + std::string(kCatalogFrom) +
           (whole ? std::string() : std::string(kProductOrder));
  };
  static const std::string forms[2][2] = {{rows(false, false), rows(false, true)}, {rows(true, false), rows(true, true)}};
  return forms[with_facts ? 1 : 0][whole_catalog ? 1 : 0];
}

enum CatalogColumn {
  kProductId,
  kTitle,
  kPriceAmount,
  kPriceCurrency,
  kImageUrls,
  kAvailability,
  kLibraryType,
  kImportedArtifacts,
  kShopName,
  kVariantName,
  kSubproducts,
  kListingFacts,
};

bool contains_lowered(std::string_view text, std::string_view needle) {
  return core::ascii_lower(text).find(needle) != std::string::npos;
}

// The columns the filters look at, read before the rest of the row straight into the summary the
// row may become: a listed row's texts are not moved again.
BdlResult<void> read_filter_columns(const core::Statement& statement, CatalogProductSummary& row) {
  TELVO_TRY(row.product_id, statement.read_text(kProductId));
  TELVO_TRY(row.title, statement.read_optional_text(kTitle));
  TELVO_TRY(row.availability_raw, statement.read_optional_text(kAvailability));
  TELVO_TRY(row.library_type, statement.read_optional_text(kLibraryType));
  return {};
}

bool passes_filters(const CatalogProductSummary& row, const CatalogListQuery& query,
                    const std::optional<std::string>& lowered_text) {
  if (lowered_text && !contains_lowered(row.product_id, *lowered_text) &&
      !(row.title && contains_lowered(*row.title, *lowered_text))) {
    return false;
  }
  if (query.availability_status &&
      classify_schema_availability(row.availability_raw) != *query.availability_status) {
    return false;
  }
  if (query.library_type && row.library_type != query.library_type) return false;
  return true;
}

// The rest of a listed row, with the filter columns already read, decoded into its summary.
BdlResult<void> read_summary_columns(const core::Statement& statement, CatalogProductSummary& summary) {
  CatalogRow row;
  row.product_id = std::move(summary.product_id);
  row.title = std::move(summary.title);
  row.availability = std::move(summary.availability_raw);
  row.library_type = std::move(summary.library_type);
  TELVO_TRY(row.shop_name, statement.read_optional_text(kShopName));
  TELVO_TRY(row.variant_name, statement.read_optional_text(kVariantName));
  TELVO_TRY(row.price_amount, statement.read_optional_text(kPriceAmount));
  TELVO_TRY(row.price_currency, statement.read_optional_text(kPriceCurrency));
  TELVO_TRY(row.image_urls, statement.read_optional_text(kImageUrls));
  TELVO_TRY(row.imported_artifacts, statement.read_int64(kImportedArtifacts));
  TELVO_TRY(row.subproducts, statement.read_optional_text(kSubproducts));
  TELVO_TRY(summary, decode_catalog_summary_row(std::move(row)));
  return {};
}

// Reads every complete product under the lock, decoding the rows of the requested page as they
// are stepped; the other passing rows are counted. The remaining columns of a row outside the
// page are not read: the products table is STRICT, so they cannot hold a value of the wrong type.
// A listed row's facts go to `facts` (when given) by its place in the page.
BdlResult<void> collect_page(core::Connection& db, const CatalogListQuery& query, CatalogListPage& page,
                             const ListingFactsSink* facts = nullptr, bool whole_catalog = false) {
  std::optional<std::string> lowered_text = query.text;
  if (lowered_text) *lowered_text = core::ascii_lower(*lowered_text);
  TELVO_TRY(core::Statement statement, db.query(catalog_rows(facts != nullptr, whole_catalog)));
  page.total = 0;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    // Each row is read in the page's next place and taken back when it is not listed.
    CatalogProductSummary& summary = page.entries.emplace_back();
    TELVO_TRY_VOID(read_filter_columns(statement, summary));
    const bool passes = passes_filters(summary, query, lowered_text);
    const std::uint64_t index = passes ? page.total++ : 0;
    if (!passes || index < query.offset || index - query.offset >= query.limit) {
      page.entries.pop_back();
      continue;
    }
    TELVO_TRY_VOID(read_summary_columns(statement, summary));
    if (facts != nullptr) {
      TELVO_TRY(ProductListingFacts listed, read_listing_facts_columns(statement, kListingFacts));
      (*facts)(page.entries.size() - 1, std::move(listed));
    }
  }
  return {};
}

}  // namespace

BdlResult<CatalogListPage> list_catalog_products(BdlStore& store, const CatalogListQuery& query) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  CatalogListPage result;
  TELVO_TRY_VOID(collect_page(*db, query, result));
  return result;
}

namespace {

// Each listed product's mapping count from one walk of the mappings' product index, beside the
// products in the same order: one index search per product costs more on a whole catalog.
BdlResult<void> count_mappings_in_order(core::Connection& db, std::vector<CatalogProductSummary>& products) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT product_id, COUNT(*) FROM artifact_mappings GROUP BY product_id ORDER BY product_id"));
  std::size_t next = 0;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) return {};
    TELVO_TRY(const std::string_view product_id, statement.read_text_view(0));
    while (next < products.size() && products[next].product_id < product_id) ++next;
    if (next == products.size()) return {};
    if (products[next].product_id != product_id) continue;
    TELVO_TRY(const std::int64_t count, statement.read_int64(1));
    products[next].imported_artifacts = imported_artifact_count(count);
  }
}

// Every complete product in product id order (bytewise, as SQLite orders text), each one's facts
// handed to `facts` (when given) by its place in that order.
BdlResult<std::vector<CatalogProductSummary>> list_all(BdlStore& store, const ListingFactsSink* facts) {
  CatalogListQuery query;
  query.limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  TELVO_TRY(LockedConnection db, lock_store(store));
  CatalogListPage page;
  std::vector<ProductListingFacts> read_facts;  // in the table's order
  const ListingFactsSink keep = [&](std::size_t, ProductListingFacts&& listed) { read_facts.push_back(std::move(listed)); };
  TELVO_TRY_VOID(collect_page(*db, query, page, facts != nullptr ? &keep : nullptr, /*whole_catalog=*/true));
  const core::LargeVector<core::TextSortKey> by_id = core::sorted_text_keys(
      std::span<const CatalogProductSummary>(page.entries),
      [](const CatalogProductSummary& product) -> std::string_view { return product.product_id; });
  std::vector<std::size_t> from(by_id.size());
  for (std::size_t i = 0; i < by_id.size(); ++i) from[i] = by_id[i].position;
  if (facts != nullptr) {
    for (std::size_t i = 0; i < from.size(); ++i) (*facts)(i, std::move(read_facts[from[i]]));
  }
  core::move_into_order(page.entries, std::move(from));
  TELVO_TRY_VOID(count_mappings_in_order(*db, page.entries));
  return std::move(page.entries);
}

}  // namespace

BdlResult<std::vector<std::optional<CatalogSummaryAndCount>>> read_catalog_summaries(
    BdlStore& store, std::span<const std::string_view> product_ids) {
  std::vector<std::optional<CatalogSummaryAndCount>> out;
  out.reserve(product_ids.size());
  TELVO_TRY(LockedConnection db, lock_store(store));
  for (const std::string_view id : product_ids) {
    TELVO_TRY(core::Statement statement,
              db->prepare_cached("SELECT p.product_id, p.title, p.price_amount, p.price_currency, p.image_urls, "
                                 "p.availability, p.library_type, " +
                                 std::string(kMappingCount) +
                                 " AS imported_artifacts, p.shop_name, p.variant_name, p.subproducts," +
                                 std::string(kListingFactsColumns) +
                                 " FROM products p WHERE p.product_id = ?1 AND p.status = 'complete'"));
    TELVO_TRY_VOID(statement.bind_all(id));
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) {
      out.emplace_back();
      continue;
    }
    CatalogSummaryAndCount& product = out.emplace_back().emplace();
    TELVO_TRY_VOID(read_filter_columns(statement, product.summary));
    TELVO_TRY_VOID(read_summary_columns(statement, product.summary));
    TELVO_TRY(const ProductListingFacts facts, read_listing_facts_columns(statement, kListingFacts));
    product.subproduct_count = facts.subproduct_count;
  }
  return out;
}

BdlResult<std::vector<CatalogProductSummary>> list_all_catalog_products(BdlStore& store) {
  return list_all(store, nullptr);
}

BdlResult<std::vector<CatalogProductSummary>> list_all_catalog_products(BdlStore& store,
                                                                        const ListingFactsSink& facts) {
  return list_all(store, &facts);
}

namespace {

BdlResult<std::optional<CatalogDetailRow>> read_detail_row(BdlStore& store,
                                                           std::string_view product_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement,
            db->query("SELECT title, price_amount, price_currency, image_urls, "
                      "availability, description, shop_name, shop_url, library_type, "
                      "variant_name, source_published_at, age_restriction, "
                      "COALESCE(adult, 0), video_urls, source_category, subproducts "
                      "FROM products WHERE product_id = ?1 AND status = 'complete'",
                      product_id));
  TELVO_TRY(core::Step found, statement.step());
  if (found == core::Step::Done) return std::optional<CatalogDetailRow>();
  CatalogDetailRow row;
  TELVO_TRY(row.title, statement.read_optional_text(0));
  TELVO_TRY(row.price_amount, statement.read_optional_text(1));
  TELVO_TRY(row.price_currency, statement.read_optional_text(2));
  TELVO_TRY(row.image_urls, statement.read_optional_text(3));
  TELVO_TRY(row.availability, statement.read_optional_text(4));
  TELVO_TRY(row.description, statement.read_optional_text(5));
  TELVO_TRY(row.shop_name, statement.read_optional_text(6));
  TELVO_TRY(row.shop_url, statement.read_optional_text(7));
  TELVO_TRY(row.library_type, statement.read_optional_text(8));
  TELVO_TRY(row.variant_name, statement.read_optional_text(9));
  TELVO_TRY(row.source_published_at, statement.read_optional_text(10));
  TELVO_TRY(row.age_restriction, statement.read_optional_text(11));
  TELVO_TRY(row.adult, statement.read_int64(12));
  TELVO_TRY(row.video_urls, statement.read_optional_text(13));
  TELVO_TRY(row.source_category, statement.read_optional_text(14));
  TELVO_TRY(row.subproducts, statement.read_optional_text(15));
  return std::optional<CatalogDetailRow>(std::move(row));
}

}  // namespace

BdlResult<std::optional<CatalogProductDetail>> get_catalog_product_detail(
    BdlStore& store, std::string_view product_id) {
  TELVO_TRY(std::optional<CatalogDetailRow> row, read_detail_row(store, product_id));
  if (!row) return std::optional<CatalogProductDetail>();
  // Decoded after the store's lock is released.
  TELVO_TRY(CatalogProductDetail detail,
            decode_catalog_detail_row(std::string(product_id), std::move(*row)));
  return std::optional<CatalogProductDetail>(std::move(detail));
}

std::optional<std::string> find_library_type_by_native_product_id(BdlStore& store,
                                                                  std::string_view native_id) {
  auto db = lock_store(store);
  if (!db) return std::nullopt;
  auto statement = (*db)->query(
      "SELECT library_type FROM products "
      "WHERE native_product_id = ?1",
      native_id);
  if (!statement) return std::nullopt;
  auto step = statement->step();
  if (!step || *step == core::Step::Done) return std::nullopt;
  auto library_type = statement->read_optional_text(0);
  if (!library_type) return std::nullopt;
  return std::move(*library_type);
}

BdlResult<std::optional<ProductReference>> read_product_row(BdlStore& store,
                                                            std::string_view product_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement,
            db->query("SELECT product_id, status, title, availability, source_url "
                      "FROM products WHERE product_id = ?1",
                      product_id));
  TELVO_TRY(core::Step found, statement.step());
  if (found == core::Step::Done) return std::optional<ProductReference>();
  ProductReference reference;
  TELVO_TRY(reference.product_id, statement.read_text(0));
  TELVO_TRY(reference.status, statement.read_text(1));
  TELVO_TRY(reference.title, statement.read_optional_text(2));
  TELVO_TRY(reference.availability, statement.read_optional_text(3));
  TELVO_TRY(reference.source_url, statement.read_optional_text(4));
  return std::optional<ProductReference>(std::move(reference));
}

}  // namespace telvo::bdl_store
