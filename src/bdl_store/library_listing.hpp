// The library as one library page reads it: the complete products with the columns the page's
// rows, tests and sort keys read (a product's full catalog summary and its number of subproducts
// are read apart, for the rows a page shows: read_catalog_summaries), their memberships, the
// warehouse items, and every stored copy with the evidence that ties it to products, downloads
// and archives. Each table is read once, in its own order, under one lock; the texts lie end to
// end in the listing's own blocks and its rows are flat, so that a large library costs no heap
// block per row or text, and nothing of it outlives the page.
//
// Operations of BdlStore; any thread. A listing never changes once read; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/catalog_records.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/large_blocks.hpp"
#include "core/text_pool.hpp"

namespace telvo::bdl_store {

class BdlStore;

// The library types of a product's memberships as a set: the three the schema allows, one bit
// each in their ascending text order.
using LibraryTypeSet = std::uint8_t;
// The types of the set as texts, ascending; lives as long as the process.
const std::vector<std::string>& library_type_texts(LibraryTypeSet types);

// A nullable text column: a view into the listing, or none for NULL (a view without data; an empty
// text has data). get() is what a reader that points at texts keeps.
struct NullableText {
  std::string_view view;
  bool has_value() const { return view.data() != nullptr; }
  explicit operator bool() const { return has_value(); }
  std::string_view operator*() const { return view; }
  const std::string_view* get() const { return has_value() ? &view : nullptr; }
};

struct ListedProduct {
  std::string_view product_id;
  NullableText title;
  NullableText shop_name;
  NullableText variant_name;
  NullableText price_amount;
  NullableText source_category;
  NullableText published_at;  // source_published_at
  NullableText first_seen_at;  // the earliest of its memberships'
  AvailabilityStatus availability = AvailabilityStatus::Unknown;
  LibraryTypeSet sources = 0;  // its memberships' library types
  bool removed = false;             // removed from the library as a card
};

struct ListedItem {
  std::string_view warehouse_item_id;
  std::string_view display_name;
  std::string_view folder_name;
  std::string_view kind;
  NullableText artifact_mode;
  std::string_view created_at;
  bool imported = false;  // kind "imported_material"
};

// The item's card as list_warehouse_entries writes it, without artifacts.
BdlResult<WarehouseEntryCard> listed_item_card(const ListedItem& item, ArtifactMode default_mode);

struct LibraryListing {
  static constexpr std::uint32_t kNoItem = static_cast<std::uint32_t>(-1);

  // The large arrays in large blocks (core/large_blocks.hpp): a page fills them once and frees them.
  core::LargeVector<ListedProduct> products;  // complete products, by product id (bytewise)
  core::LargeVector<ListedItem> items;        // by item id, without the removed local entries
  // As list_library_copies lists them (by creation time, then copy id; a copy whose artifact row
  // is missing is not listed, nor one of a removed local entry), with artifact states.
  core::LargeVector<LibraryCopyView> copies;
  core::LargeVector<std::uint32_t> item_of_copy;  // by copy: its item's position (kNoItem: not listed)
  // Downloadable -> product, for the downloadables whose managed library file is a listed copy.
  std::vector<DownloadableProduct> downloadable_products;

  // Where the views point.
  core::TextPool texts;
  core::LargeStableList<SharedCopyTexts> shared_copy_texts;  // stays put as it grows
  core::LargeVector<std::string_view> product_ids;  // the copies' product id lists, end to end
};

// The removed local entries' copies are left out as `list_library_copies`'s callers leave them
// out; the removed product cards are marked. A store failure or a value no decoder reads fails it.
BdlResult<std::unique_ptr<LibraryListing>> read_library_listing(BdlStore& store);

}  // namespace telvo::bdl_store
