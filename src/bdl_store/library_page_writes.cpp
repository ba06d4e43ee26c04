#include "bdl_store/library_page_writes.hpp"

#include <limits>

#include "bdl_store/store_internal.hpp"

namespace telvo::bdl_store {
namespace {

// Runs `write` under a savepoint: released when it succeeds, rolled back to when the data is
// refused (its refusal into `refusal`). A store failure (is_store_failure) is the page's: nothing
// of the page is written.
template <typename Write>
BdlResult<bool> under_savepoint(core::Connection& db, std::string& refusal, Write&& write) {
  TELVO_TRY_VOID(db.run("SAVEPOINT page_item"));
  auto written = write();
  if (!written.has_value() && is_store_failure(written.error())) return unexpected(std::move(written).error());
  if (!written.has_value()) {
    refusal = written.error().to_string();
    TELVO_TRY_VOID(db.run("ROLLBACK TO page_item"));
  }
  TELVO_TRY_VOID(db.run("RELEASE page_item"));
  return written.has_value();
}

}  // namespace

BdlResult<std::vector<PageItemOutcome>> record_library_page_items(BdlStore& store,
                                                                  const std::vector<PageItemWrite>& items,
                                                                  std::string_view seen_at,
                                                                  const std::optional<std::string>& run_id,
                                                                  const std::optional<std::string>& library_type) {
  std::vector<PageItemOutcome> outcomes(items.size());
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  // The catalog revision advances by one per stored observation, as one write each would advance
  // it, but is read and written once for the page. An observation that would carry it past the
  // largest integer is refused as its own bump would be.
  TELVO_TRY(std::int64_t seq, read_catalog_updated_seq_base(*db));
  bool advanced = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PageItemWrite& item = items[i];
    if (auto checked = check_product_observation(item.observation); !checked.has_value()) {
      outcomes[i].refusal = checked.error().to_string();
      continue;
    }
    TELVO_TRY(outcomes[i].observation_stored, under_savepoint(*db, outcomes[i].refusal, [&]() -> BdlResult<void> {
                TELVO_TRY_VOID(write_observation_rows(*db, item.observation));
                if (seq == std::numeric_limits<std::int64_t>::max()) {
                  return unexpected(BdlError::corrupt_value("catalog_updated_seq", "non-integer"));
                }
                return {};
              }));
    if (!outcomes[i].observation_stored) continue;
    ++seq;
    advanced = true;
    if (item.downloadables.empty()) {
      outcomes[i].downloadables_stored = true;
      continue;
    }
    TELVO_TRY(outcomes[i].downloadables_stored, under_savepoint(*db, outcomes[i].refusal, [&] {
                return upsert_downloadable_rows(*db, item.observation.product_id, item.downloadables, seen_at,
                                                run_id, library_type);
              }));
  }
  if (advanced) TELVO_TRY_VOID(write_catalog_updated_seq(*db, seq));
  TELVO_TRY_VOID(transaction.commit());
  return outcomes;
}

}  // namespace telvo::bdl_store
