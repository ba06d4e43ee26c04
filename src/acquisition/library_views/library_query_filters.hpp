// The row tests, category facet and sort orders of the library query. They read the row objects
// in place: a member a row lacks, or that has another JSON type than expected, reads as null and
// never fails (a test does not match, a sort key is missing).
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json_value.hpp"
#include "core/large_blocks.hpp"
#include "core/text_keyed.hpp"

namespace telvo::acquisition {

// Product id -> added-at sort key (ms since 1970), as the product dates view returns them.
using AddedAtSortKeys = core::TextMap<std::int64_t>;
// The same for key rows, whose product id texts outlive it (they lie in the library's listing): a
// flat list of views by id, without a text or a heap block per product.
class AddedAtKeyViews {
 public:
  // The id's key, or none; a later record of the same id replaces the earlier. Then finish().
  void record(std::string_view product_id, std::optional<std::int64_t> key);
  void finish();
  void reserve(std::size_t size) { entries_.reserve(size); }
  std::optional<std::int64_t> find(std::string_view product_id) const;

 private:
  // Four-digit years never come near it.
  static constexpr std::int64_t kNoKey = std::numeric_limits<std::int64_t>::min();
  struct Entry {
    const char* id;
    std::uint32_t size;
    std::uint32_t order;  // its record's place, while the later of one id is found
    std::int64_t key;
    std::string_view text() const { return {id, size}; }
  };
  core::LargeVector<Entry> entries_;  // by id once finished
};
// The products whose descriptions link to the one a query names.
using LinkingProducts = core::TextSet;

// The members of a row that the tests, the category facet, the sort keys and the product dates
// read. The tests below are written once over these and read either a row object (a member it
// lacks, or of another JSON type, reads as none) or a LibraryKeyRow.
enum class RowText : std::uint8_t {
  product_id, title, shop_name, variant_name, price_amount, availability,               // product
  entry_id, entry_name, entry_folder, entry_kind, metadata_name,                        // entry
  match_product_id, match_title, match_shop_name, match_price_amount, match_availability,  // sourceMatch
  storage_state, operation_state, operation_recovery, source_category, added_at, published_at,
  count
};
enum class RowCount : std::uint8_t { stored, present, missing, unexpanded, size_bytes, count };

struct LibraryKeyRow;

// Gives a key row the texts it does not hold: those of the product or entry it was made from,
// read where the query gathered them (which must outlive the rows), so that a key row of a large
// library holds positions and counts, not a pointer for each text.
class KeyRowTexts {
 public:
  // None: the row has no such text, or its kind has no place for it.
  virtual const std::string_view* text(const LibraryKeyRow& row, RowText field) const = 0;
  // Product rows: their sources; local rows with a source match: the matched product's; else none.
  virtual const std::vector<std::string>* sources(const LibraryKeyRow& row) const = 0;
  // Local rows: entry.artifacts' relative paths.
  virtual std::span<const std::string_view> artifact_paths(const LibraryKeyRow& row) const = 0;

 protected:
  ~KeyRowTexts() = default;
};

// One row of the library query held as the values its tests read: its counts and the few texts
// computed for it, the rest read through `texts` from what the query gathered; `row_number` names
// the row for its full form and `origin` the product or entry it shows. The product dates write
// `added_at` and `purchased_at`.
struct LibraryKeyRow {
  // How the row's added time reads: as gathered, the order time written with it, or none.
  enum class Added : std::uint8_t { gathered, ordered, none };

  std::uint32_t row_number = 0;
  std::uint32_t origin = 0;  // the product's or the entry's position, as `texts` reads it
  bool product = false;
  bool local_entries = false;  // a product row with a non-empty localEntries list
  bool purchased_written = false;  // purchased_at written (null: written as null)
  std::uint8_t counted = 0;        // a bit for each count that the row has
  Added added = Added::gathered;
  // The numbers of copies in 32 bits (a listing numbers its copies so), the size in 64: a page
  // holds a key row for every row of the library.
  std::array<std::uint32_t, static_cast<std::size_t>(RowCount::size_bytes)> copy_counts{};
  std::uint64_t size_bytes = 0;
  const KeyRowTexts* texts = nullptr;
  const std::string_view* storage_state = nullptr;  // written with the storage counts
  const std::string_view* purchased_at = nullptr;

  const std::string_view* text(RowText field) const {
    if (field == RowText::storage_state) return storage_state;
    if (field == RowText::added_at && added != Added::gathered) return added == Added::ordered ? purchased_at : nullptr;
    return texts == nullptr ? nullptr : texts->text(*this, field);
  }
  const std::vector<std::string>* sources() const { return texts == nullptr ? nullptr : texts->sources(*this); }
  std::span<const std::string_view> artifact_paths() const {
    return texts == nullptr ? std::span<const std::string_view>() : texts->artifact_paths(*this);
  }
  // Whether the row's kind has a place for the text.
  static bool holds(bool product, RowText field);
  std::optional<std::uint64_t> count(RowCount field) const {
    const auto bit = static_cast<std::size_t>(field);
    if (((counted >> bit) & 1u) == 0) return std::nullopt;
    return field == RowCount::size_bytes ? size_bytes : copy_counts[bit];
  }
  void set(RowCount field, std::uint64_t value) {
    const auto bit = static_cast<std::size_t>(field);
    if (field == RowCount::size_bytes) {
      size_bytes = value;
    } else {
      copy_counts[bit] = static_cast<std::uint32_t>(value);
    }
    counted = static_cast<std::uint8_t>(counted | (1u << bit));
  }
};
// A page's key rows, one for each row of the library: in large blocks (core/large_blocks.hpp).
using LibraryKeyRows = core::LargeVector<LibraryKeyRow>;

// The source, state, text, description-link and availability tests together. `lower_text` is the
// query text already lower-cased; `linking_products` is set only when the query asks for links.
bool row_passes_query_filters(const json::Value& row, std::string_view source, std::string_view state,
                              const std::optional<std::string>& availability, std::string_view lower_text,
                              const LinkingProducts* linking_products);

bool row_passes_query_filters(const LibraryKeyRow& row, std::string_view source, std::string_view state,
                              const std::optional<std::string>& availability, std::string_view lower_text,
                              const LinkingProducts* linking_products);

// The row's `sourceCategory` (null when missing) equals the raw category as a JSON value.
bool row_category_matches(const json::Value& row, const json::Value& raw_category);
bool row_category_matches(const LibraryKeyRow& row, const json::Value& raw_category);

// The text categories of the rows, as a set: bytewise ascending, without repeats.
core::SortedTextSet collect_source_categories(const json::Array& rows);
core::SortedTextSet collect_key_row_categories(const LibraryKeyRows& rows);

// One of the nine sort names.
bool is_library_sort_name(std::string_view name);

// Stable sort by `compare_library_rows`, each row's keys computed once.
void sort_library_rows(json::Array& rows, std::string_view sort, const AddedAtSortKeys& added_at);
void sort_library_rows(LibraryKeyRows& rows, std::string_view sort, const AddedAtKeyViews& added_at);
// Only the first `count` rows in the stable sort's order (the rest follow in no set order): a page
// needs no more of them than its end.
void sort_first_library_rows(LibraryKeyRows& rows, std::string_view sort, const AddedAtKeyViews& added_at,
                             std::size_t count);
// Whether row a goes before row b: the order of the sort name, then the product number, then the
// display name.
bool compare_library_rows(const json::Value& a, const json::Value& b, std::string_view sort,
                          const AddedAtSortKeys& added_at);

// Sort keys of a row object (the sort reads the same keys of key rows).
std::uint64_t sort_key_product_id(const json::Value& row);
std::string row_display_name(const json::Value& row);
std::optional<std::string> sort_key_shop_name(const json::Value& row);
std::optional<double> sort_key_price(const json::Value& row);
std::optional<std::int64_t> sort_key_added_at(const json::Value& row, const AddedAtSortKeys& added_at);

// Texts compared character by character, ASCII digit runs as numbers (file9 < file10, a007 ==
// a7); less < 0, equal 0, greater > 0.
int compare_natural(std::string_view a, std::string_view b);
// compare_natural of the two rows' display names.
int compare_rows_by_display_name(const json::Value& a, const json::Value& b);
// Missing names go after present ones.
int compare_optional_shop_names(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b);

}  // namespace telvo::acquisition
