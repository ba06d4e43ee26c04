// Per-row views of the library query that do not depend on its filters: the storage summary of
// a row's stored copies, and the purchase and added dates of product rows with the added-at sort
// keys. Pure functions over records the library database already returned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/library_views/library_query_filters.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/json_value.hpp"
#include "core/text_keyed.hpp"

namespace telvo::acquisition {

// The counts of a storage summary; `state` points at a word that lives as long as the process.
struct StorageCounts {
  const std::string_view* state = nullptr;
  std::uint64_t stored = 0;
  std::uint64_t present = 0;
  std::uint64_t missing = 0;
  std::uint64_t changed = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t superseded = 0;
  std::uint64_t current_generated = 0;
  std::uint64_t unexpanded = 0;
};
// The copies are read in place (a product's lie scattered in one listing), the presence of each
// given beside it (`states[i]` of `copies[i]`).
StorageCounts storage_counts(std::span<const bdl_store::LibraryCopyView* const> copies,
                             std::span<const CopyPresence> states);

// {state, storedCopies, presentCopies, missingCopies, changedCopies, unreadableCopies,
//  supersededGeneratedCopies, currentGeneratedCopies, productionQualification[,
//  unexpandedArchives]}. Every copy has an entry in `presence`.
json::Value storage_summary(std::span<const bdl_store::LibraryCopyView* const> copies,
                            std::span<const CopyPresence> states);

// Whether the added-at sort keys are made: only an order by the added time reads them.
enum class SortKeys : std::uint8_t { wanted, not_wanted };
// Writes purchasedAt and addedAt into each row whose `product` has a text productId; gives the
// added-at sort keys (product id -> ms since 1970; empty when not wanted). `first_seen[i]` is
// row i's first-seen text (null: none), given by position so that no row's id is looked up. Key
// rows take pointers to `ordered_at`'s views, which must outlive them; their keys view the rows'
// product id texts, which must outlive the keys.
AddedAtSortKeys apply_product_dates(json::Array& rows, std::span<const std::string* const> first_seen,
                                    const std::unordered_map<std::string, std::string>& ordered_at,
                                    SortKeys sort_keys = SortKeys::wanted);
AddedAtKeyViews apply_product_dates(LibraryKeyRows& rows, std::span<const std::string_view* const> first_seen,
                                    const core::TextMap<std::string_view>& ordered_at,
                                    SortKeys sort_keys = SortKeys::wanted);

}  // namespace telvo::acquisition
