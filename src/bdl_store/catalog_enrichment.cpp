#include "bdl_store/catalog_enrichment.hpp"

#include <string>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"

namespace telvo::bdl_store {

namespace {

constexpr std::uint32_t kMaxQueueLimit = 60;

// The queue conditions on products row `p`, with `now` the parameter written in NOW.
#define TELVO_ENRICHMENT_QUEUED(NOW)                                                            \
  "length(p.native_product_id) BETWEEN 1 AND 20 "                                               \
  "AND EXISTS (SELECT 1 FROM product_library_memberships m WHERE m.product_id = p.product_id) " \
  "AND NOT EXISTS (SELECT 1 FROM removed_library_cards r "                                      \
  "WHERE r.kind = 'product' AND r.target_id = p.product_id) "                                   \
  "AND (p.source_category IS NULL OR TRIM(p.source_category) = '' "                             \
  "OR p.shop_name IS NULL OR TRIM(p.shop_name) = '' "                                           \
  "OR p.shop_url IS NULL OR TRIM(p.shop_url) = '' "                                             \
  "OR p.description IS NULL OR TRIM(p.description) = '' "                                       \
  "OR p.source_published_at IS NULL OR TRIM(p.source_published_at) = '') "                      \
  "AND NOT EXISTS (SELECT 1 FROM bdl_meta b "                                                   \
  "WHERE b.key = 'enrich_attempted_at:' || p.product_id "                                       \
  "AND (julianday(b.value) IS NULL OR julianday(b.value) > julianday(" NOW ") - 7))"

constexpr std::string_view kQueue =
    "SELECT p.product_id FROM products p WHERE " TELVO_ENRICHMENT_QUEUED("?1")
    " ORDER BY CASE "
    "WHEN EXISTS (SELECT 1 FROM product_library_memberships m "
    "WHERE m.product_id = p.product_id AND m.library_type = 'bought') THEN 0 "
    "WHEN EXISTS (SELECT 1 FROM product_library_memberships m "
    "WHERE m.product_id = p.product_id AND m.library_type = 'gifts') THEN 1 "
    "ELSE 2 END, p.product_id "
    "LIMIT ?2";

// clang-format off
constexpr std::string_view kMark =
    "INSERT INTO bdl_meta (key, value) "
    "SELECT 'enrich_attempted_at:' || p.product_id, ?2 FROM products p "
    "WHERE p.product_id = ?1 AND " TELVO_ENRICHMENT_QUEUED("?2")
    " ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// clang-format on

#undef TELVO_ENRICHMENT_QUEUED

BdlResult<void> check_time(core::Connection& db, std::string_view time) {
  TELVO_TRY(core::Statement statement, db.query("SELECT julianday(?1) IS NOT NULL", time));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return unexpected(BdlError::database("Query returned no rows"));
  TELVO_TRY(std::int64_t valid, statement.read_int64(0));
  if (valid == 0) return unexpected(BdlError::invalid_event("invalid_time"));
  return {};
}

}  // namespace

BdlResult<std::vector<std::string>> list_catalog_enrichment_queue(BdlStore& store,
                                                                  std::uint32_t limit,
                                                                  std::string_view now) {
  if (limit < 1 || limit > kMaxQueueLimit) {
    return unexpected(BdlError::invalid_event("invalid_limit"));
  }
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY_VOID(check_time(*db, now));
  TELVO_TRY(core::Statement statement, db->query(kQueue, now, static_cast<std::int64_t>(limit)));
  return core::collect_rows(statement, [&] { return statement.read_text(0); });
}

BdlResult<bool> mark_catalog_enrichment_attempted(BdlStore& store, std::string_view product_id,
                                                  std::string_view attempted_at) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY_VOID(check_time(*db, attempted_at));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  TELVO_TRY(std::int64_t changed, db->run(kMark, product_id, attempted_at));
  TELVO_TRY_VOID(transaction.commit());
  return changed == 1;
}

}  // namespace telvo::bdl_store
