// The catalog enrichment queue: products of the user's libraries whose pages still lack facts,
// bought first, then gifts, then the others, each group by product id; and the mark that keeps a
// product out of the queue for seven days after each enrichment attempt. Operations of
// BdlStore; any thread.
//
// Bad input is BdlError::InvalidEvent with the reason "invalid_limit" (a limit outside 1 to 60)
// or "invalid_time" (a time that SQLite's julianday does not read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"

namespace telvo::bdl_store {

class BdlStore;

BdlResult<std::vector<std::string>> list_catalog_enrichment_queue(BdlStore& store,
                                                                  std::uint32_t limit,
                                                                  std::string_view now);

// True when the mark was written: the product exists and was in the queue at `attempted_at`.
BdlResult<bool> mark_catalog_enrichment_attempted(BdlStore& store, std::string_view product_id,
                                                  std::string_view attempted_at);

}  // namespace telvo::bdl_store
