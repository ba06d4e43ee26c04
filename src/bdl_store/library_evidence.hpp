// Library evidence: what the library database knows about the user's purchases and stored
// files, handed out in bulk for the library views, downloads and recipe drafts: the owner of each
// downloadable, order times, first sightings, memberships, categories and subproduct counts of
// products, their description links, and every stored copy with the evidence that ties it to
// products, managed downloads and archives, with views of such copies. Two operations write:
// order times and the description links of one product.
//
// Operations of BdlStore; any thread (the store serialises them). Maps carry no order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/packed_copy.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "bdl_store/warehouse_values.hpp"

namespace telvo::bdl_store {

class BdlStore;

// One stored copy with its evidence.
struct LibraryCopyRow {
  PackedCopy copy;
  std::uint64_t size_bytes = 0;
  // Products mapped to the copy's artifact; a generated copy also takes those of the originals
  // of its item, sorted ascending without repeats.
  std::vector<std::string> product_ids;
  std::optional<std::int64_t> managed_downloadable_id;
  bool superseded = false;
  std::optional<std::int64_t> archive_parent_downloadable_id;
  bool archive_member_current = false;
  std::optional<std::string> expansion_state;
  friend bool operator==(const LibraryCopyRow&, const LibraryCopyRow&) = default;
};

// The texts that the library page's listing holds once for the copies that share them: their
// item's id, their creation time and the first part of their stored paths (the folder above the
// copy's own, mostly the warehouse's). Many copies of one item, made together, share all three.
struct SharedCopyTexts {
  std::string_view warehouse_item_id;
  std::string_view created_at;
  std::string_view stored_head;
};

// One stored copy with its evidence as views, for the readers that take copies from either a
// listing of rows or the library page's listing: its texts lie end to end elsewhere (in a row, or
// in the listing's blocks), which must outlive the view unchanged.
struct LibraryCopyView : CopyTextNames<LibraryCopyView> {
  // The six texts in CopyText's order, end to end from `texts`, each ending at its `ends` entry;
  // with `shared`, the item id and the creation time are empty there and read from it, and of
  // the stored path only its part after the shared head is there (or nothing, when the rest is
  // the relative path).
  const char* texts = nullptr;
  const SharedCopyTexts* shared = nullptr;  // the library page's listing only
  std::array<std::uint32_t, kCopyTexts> ends{};
  CopyRole role = CopyRole::Original;
  // The flags share one byte with the two ids' presence bits: a listing holds a view for every
  // copy of the library, so the view stays small.
  bool superseded : 1 = false;
  bool archive_member_current : 1 = false;
  bool expanded : 1 = false;  // its recorded expansion state (as an archive parent) is "expanded"
  bool has_managed_downloadable : 1 = false;
  bool has_archive_parent_downloadable : 1 = false;
  // The stored path is the shared head and then the relative path (its own text is empty).
  bool stored_path_ends_in_relative_path : 1 = false;
  std::optional<ArtifactState> artifact_state;  // read by the library page's listing only
  std::uint64_t size_bytes = 0;
  std::int64_t managed_downloadable = 0;          // read through managed_downloadable_id()
  std::int64_t archive_parent_downloadable = 0;   // read through archive_parent_downloadable_id()
  std::span<const std::string_view> product_ids;  // as LibraryCopyRow's

  // As LibraryCopyRow's.
  std::optional<std::int64_t> managed_downloadable_id() const {
    return has_managed_downloadable ? std::optional<std::int64_t>(managed_downloadable) : std::nullopt;
  }
  std::optional<std::int64_t> archive_parent_downloadable_id() const {
    return has_archive_parent_downloadable ? std::optional<std::int64_t>(archive_parent_downloadable) : std::nullopt;
  }
  void set_managed_downloadable_id(std::optional<std::int64_t> id) {
    has_managed_downloadable = id.has_value();
    managed_downloadable = id.value_or(0);
  }
  void set_archive_parent_downloadable_id(std::optional<std::int64_t> id) {
    has_archive_parent_downloadable = id.has_value();
    archive_parent_downloadable = id.value_or(0);
  }

  std::string_view text(CopyText which) const {
    if (shared != nullptr && which == kWarehouseItemId) return shared->warehouse_item_id;
    if (shared != nullptr && which == kCreatedAt) return shared->created_at;
    const std::uint32_t start = which == kCopyId ? 0 : ends[which - 1];
    return std::string_view(texts + start, ends[which] - start);
  }
  // The whole stored path: a view of the copy's own text, or of `buffer` holding its two parts.
  std::string_view stored_path(std::string& buffer) const;
  // The stored path may lie in two parts: stored_path(buffer) gives it whole.
  std::string_view stored_path() const = delete;
};

// Views of listed rows, which must outlive them unchanged (their product ids are viewed from
// `product_ids`).
struct LibraryCopyViews {
  std::vector<LibraryCopyView> views;
  std::vector<std::string_view> product_ids;
};
LibraryCopyViews copy_views(std::span<const LibraryCopyRow> rows);

struct ProductFirstSeenTimes {
  std::optional<std::string> library_first_seen_at;  // earliest of its memberships
  std::optional<std::string> published_at;
  friend bool operator==(const ProductFirstSeenTimes&, const ProductFirstSeenTimes&) = default;
};

struct LibraryOrderTime {
  std::string product_id;
  std::string ordered_at;
};

BdlResult<std::unordered_map<std::int64_t, std::string>> list_downloadable_products(
    BdlStore& store);

// A downloadable's product, as a flat list ascending by downloadable id (each id once) holds it
// for the copies of one request: no heap block per entry. The id is a view, which must outlive it.
struct DownloadableProduct {
  std::int64_t downloadable_id = 0;
  std::string_view product_id;
  friend bool operator==(const DownloadableProduct&, const DownloadableProduct&) = default;
};
// The entry of `downloadable_id` in `sorted` (by downloadable id), else null.
const DownloadableProduct* find_downloadable_product(std::span<const DownloadableProduct> sorted,
                                                     std::int64_t downloadable_id);

// Product id to order time, from the bdl_meta keys "library_ordered_at:<product id>".
BdlResult<std::unordered_map<std::string, std::string>> list_library_ordered_at(BdlStore& store);

// Records each order time of a product that has a library membership, never moving a stored
// time backwards; all or nothing. Gives the number of pairs written (kept values included).
BdlResult<std::uint64_t> record_library_ordered_at(BdlStore& store,
                                                   const std::vector<LibraryOrderTime>& times);

// Every copy with its evidence, by creation time then copy id.
BdlResult<std::vector<LibraryCopyRow>> list_library_copies(BdlStore& store);
// The original copies whose digest more than one copy holds, each with its evidence as
// list_library_copies gives it and in its order: the only copies a copy of a library file's
// content can be, found through the digest index without reading the other copies.
BdlResult<std::vector<LibraryCopyRow>> list_original_copies_sharing_content(BdlStore& store);

// The card artifacts of copies of one item listed with their artifact states, by relative path
// (unique within an item).
std::vector<WarehouseArtifactRef> card_artifacts(std::span<const LibraryCopyView* const> copies);

// The product tables read row by row, for a caller that files each row under a key of its own
// rather than in a map: `each(product id, value)`, the id valid during the call only.
template <typename Value>
using ProductRowSink = std::function<void(std::string_view product_id, Value&& value)>;
struct ProductMembership {
  std::string library_type;
  std::string first_seen_at;
};
// By product id, then library type ascending.
BdlResult<void> read_product_library_memberships(BdlStore& store, const ProductRowSink<ProductMembership>& each);
// A product's first sighting is the earliest of its memberships': texts compare bytewise, as
// SQLite's MIN does.
void keep_earliest_first_seen(std::optional<std::string>& earliest, std::string&& seen);

// Library types of the product, ascending.
BdlResult<std::vector<std::string>> list_product_library_types(BdlStore& store,
                                                               std::string_view product_id);
// Replaces the product's description links (an empty list records that it links to nothing).
BdlResult<void> upsert_product_description_links(BdlStore& store, std::string_view product_id,
                                                 const std::vector<std::string>& target_ids,
                                                 std::string_view content_hash,
                                                 std::string_view observed_at);
BdlResult<std::unordered_map<std::string, std::vector<std::string>>> list_product_description_links(
    BdlStore& store);

}  // namespace telvo::bdl_store
