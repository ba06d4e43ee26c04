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

// Runs `write` with nothing to roll back to: whether it succeeded. A refusal leaves part of the
// item written, so the caller must roll the page back and write it again with savepoints.
template <typename Write>
BdlResult<bool> without_savepoint(Write&& write) {
  auto written = write();
  if (!written.has_value() && is_store_failure(written.error())) return unexpected(std::move(written).error());
  return written.has_value();
}

struct PageWrite {
  const std::vector<PageItemWrite>& items;
  std::string_view seen_at;
  const std::optional<std::string>& run_id;
  const std::optional<std::string>& library_type;
};

// One pass over the page's items inside the caller's transaction, each item's writes under a
// savepoint when `isolated`. Without savepoints a refused item ends the pass: false, and the page
// is to be written again with them. The catalog revision advances by one per stored observation, as
// one write each would advance it, but is read and written once for the page; an observation that
// would carry it past the largest integer is refused as its own bump would be.
//
// Without savepoints, the items' library memberships and downloadables are gathered and written
// after the products, each kind in a few statements of many rows: the same rows, as nothing read
// or written for one item depends on another item's membership or downloadables. A refusal
// among them, too, has the page written again with savepoints.
BdlResult<bool> write_page_items(core::Connection& db, const PageWrite& page, bool isolated,
                                 std::vector<PageItemOutcome>& outcomes) {
  outcomes.assign(page.items.size(), PageItemOutcome{});
  const auto guarded = [&](std::string& refusal, auto&& write) {
    return isolated ? under_savepoint(db, refusal, write) : without_savepoint(write);
  };
  // Kept between the items' writes: the product row's statements, and without savepoints, the
  // memberships and downloadables written after them.
  ObservationRun run;
  run.gather_memberships = !isolated;
  std::vector<DownloadableRow> downloadables;
  TELVO_TRY(std::int64_t seq, read_catalog_updated_seq_base(db));
  bool advanced = false;
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    const PageItemWrite& item = page.items[i];
    PageItemOutcome& outcome = outcomes[i];
    if (auto checked = check_product_observation(item.observation); !checked.has_value()) {
      outcome.refusal = checked.error().to_string();
      continue;
    }
    TELVO_TRY(outcome.observation_stored, guarded(outcome.refusal, [&]() -> BdlResult<void> {
                TELVO_TRY_VOID(write_observation_rows(db, item.observation, &run));
                if (seq == std::numeric_limits<std::int64_t>::max()) {
                  return unexpected(BdlError::corrupt_value("catalog_updated_seq", "non-integer"));
                }
                return {};
              }));
    if (!outcome.observation_stored && !isolated) return false;
    if (!outcome.observation_stored) continue;
    ++seq;
    advanced = true;
    if (item.downloadables.empty()) {
      outcome.downloadables_stored = true;
      continue;
    }
    if (!isolated) {
      for (const DownloadableCapture& capture : item.downloadables) {
        downloadables.push_back({item.observation.product_id, &capture});
      }
      outcome.downloadables_stored = true;
      continue;
    }
    TELVO_TRY(outcome.downloadables_stored, guarded(outcome.refusal, [&] {
                return upsert_downloadable_rows(db, item.observation.product_id, item.downloadables, page.seen_at,
                                                page.run_id, page.library_type);
              }));
  }
  if (!isolated) {
    TELVO_TRY(bool written, without_savepoint([&]() -> BdlResult<void> {
                TELVO_TRY_VOID(write_membership_rows(db, run.memberships));
                return upsert_downloadable_rows(db, downloadables, page.seen_at, page.run_id, page.library_type);
              }));
    if (!written) return false;
  }
  if (advanced) TELVO_TRY_VOID(write_catalog_updated_seq(db, seq));
  return true;
}

}  // namespace

// Most pages have no refused item: they are written without a savepoint per item, whose
// statements and copies of changed pages are most of an item's cost beside its rows. A page with a
// refused item is rolled back and written again with savepoints, to the same rows.
BdlResult<std::vector<PageItemOutcome>> record_library_page_items(BdlStore& store,
                                                                  const std::vector<PageItemWrite>& items,
                                                                  std::string_view seen_at,
                                                                  const std::optional<std::string>& run_id,
                                                                  const std::optional<std::string>& library_type) {
  const PageWrite page{items, seen_at, run_id, library_type};
  std::vector<PageItemOutcome> outcomes;
  TELVO_TRY(LockedConnection db, lock_store(store));
  {
    TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
    TELVO_TRY(bool written, write_page_items(*db, page, false, outcomes));
    if (written) {
      TELVO_TRY_VOID(transaction.commit());
      return outcomes;
    }
    transaction.rollback();
  }
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  TELVO_TRY(bool written, write_page_items(*db, page, true, outcomes));
  (void)written;  // always true with savepoints
  TELVO_TRY_VOID(transaction.commit());
  return outcomes;
}

}  // namespace telvo::bdl_store
