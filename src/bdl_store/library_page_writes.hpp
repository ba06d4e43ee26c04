// The writes of one library page in one durable commit: every item's product observation and
// downloadables go into one IMMEDIATE transaction, and an item whose data is refused is left out
// while the others stay (the page is then written again with each item under its own savepoint).
// One sync per page instead of two per item.
//
// Operations of BdlStore; any thread (the store serialises them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/product_observations.hpp"

namespace telvo::bdl_store {

class BdlStore;

struct PageItemWrite {
  ProductObservation observation;
  std::vector<DownloadableCapture> downloadables;  // none: nothing to upsert
};

// What became of one item: the observation was checked and stored; its downloadables too
// (true when it had none). `refusal`: why the store refused the item's observation or downloadables.
struct PageItemOutcome {
  bool observation_stored = false;
  bool downloadables_stored = false;
  std::string refusal;
};

// The downloadables are stored as upsert_product_downloadables does with `seen_at`, `run_id`
// and `library_type`. An error is the page's: a failed begin or commit, or an item's write that
// meets a store failure (is_store_failure), leaves none of the items written.
BdlResult<std::vector<PageItemOutcome>> record_library_page_items(BdlStore& store,
                                                                  const std::vector<PageItemWrite>& items,
                                                                  std::string_view seen_at,
                                                                  const std::optional<std::string>& run_id,
                                                                  const std::optional<std::string>& library_type);

}  // namespace telvo::bdl_store
