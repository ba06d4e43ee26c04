#include "acquisition/library_views/library_query_filters.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <numeric>

#include "acquisition/common/artifact_inspection.hpp"
#include "core/ascii.hpp"
#include "core/reorder.hpp"
#include "core/text_pool.hpp"
#include "core/time.hpp"
#include "core/unicode_case.hpp"

namespace telvo::acquisition {
namespace {

const json::Value kNull;

// The member at `path`, or null.
const json::Value& at(const json::Value& row, std::initializer_list<std::string_view> path) {
  const json::Value* value = &row;
  for (std::string_view key : path) {
    value = value->get(key);
    if (value == nullptr) return kNull;
  }
  return *value;
}

const std::string* text_at(const json::Value& row, std::initializer_list<std::string_view> path) {
  const json::Value& value = at(row, path);
  return value.is_string() ? &value.as_string() : nullptr;
}

bool text_equals(const json::Value& value, std::string_view text) {
  return value.is_string() && value.as_string() == text;
}

bool list_holds_text(const json::Value& list, std::string_view text) {
  if (!list.is_array()) return false;
  return std::ranges::any_of(list.as_array(), [&](const json::Value& v) { return text_equals(v, text); });
}

std::optional<std::uint64_t> unsigned_at(const json::Value& row, std::initializer_list<std::string_view> path) {
  const json::Value& value = at(row, path);
  if (!value.is_unsigned()) return std::nullopt;
  return value.as_unsigned();
}

// A row object read through the members the tests name.
class JsonRow {
 public:
  explicit JsonRow(const json::Value& row) : row_(row) {}

  bool is_product() const {
    const std::string* kind = text_at(row_, {"kind"});
    return kind != nullptr && *kind == "product";
  }
  const std::string* text(RowText field) const {
    switch (field) {
      case RowText::product_id: return text_at(row_, {"product", "productId"});
      case RowText::title: return text_at(row_, {"product", "title"});
      case RowText::shop_name: return text_at(row_, {"product", "shopName"});
      case RowText::variant_name: return text_at(row_, {"product", "variantName"});
      case RowText::price_amount: return text_at(row_, {"product", "price", "amount"});
      case RowText::availability: return text_at(row_, {"product", "availabilityStatus"});
      case RowText::entry_id: return text_at(row_, {"entry", "warehouseItemId"});
      case RowText::entry_name: return text_at(row_, {"entry", "displayName"});
      case RowText::entry_folder: return text_at(row_, {"entry", "folderName"});
      case RowText::entry_kind: return text_at(row_, {"entry", "kind"});
      case RowText::metadata_name: return text_at(row_, {"metadata", "displayName"});
      case RowText::match_product_id: return text_at(row_, {"sourceMatch", "product", "productId"});
      case RowText::match_title: return text_at(row_, {"sourceMatch", "product", "title"});
      case RowText::match_shop_name: return text_at(row_, {"sourceMatch", "product", "shopName"});
      case RowText::match_price_amount: return text_at(row_, {"sourceMatch", "product", "price", "amount"});
      case RowText::match_availability: return text_at(row_, {"sourceMatch", "product", "availabilityStatus"});
      case RowText::storage_state: return text_at(row_, {"storage", "state"});
      case RowText::operation_state: return text_at(row_, {"operation", "state"});
      case RowText::operation_recovery: return text_at(row_, {"operation", "recoveryDisposition"});
      case RowText::source_category: return text_at(row_, {"sourceCategory"});
      case RowText::added_at: return text_at(row_, {"addedAt"});
      case RowText::published_at: return text_at(row_, {"publishedAt"});
      case RowText::count: break;
    }
    return nullptr;
  }
  std::optional<std::uint64_t> count(RowCount field) const {
    switch (field) {
      case RowCount::stored: return unsigned_at(row_, {"storage", "storedCopies"});
      case RowCount::present: return unsigned_at(row_, {"storage", "presentCopies"});
      case RowCount::missing: return unsigned_at(row_, {"storage", "missingCopies"});
      case RowCount::unexpanded: return unsigned_at(row_, {"storage", "unexpandedArchives"});
      case RowCount::size_bytes: return unsigned_at(row_, {"sizeBytes"});
      case RowCount::count: break;
    }
    return std::nullopt;
  }
  bool has_local_entries() const {
    const json::Value& entries = at(row_, {"localEntries"});
    return entries.is_array() && !entries.as_array().empty();
  }
  bool sources_hold(std::string_view text) const { return list_holds_text(at(row_, {"sources"}), text); }
  bool match_sources_hold(std::string_view text) const {
    return list_holds_text(at(row_, {"sourceMatch", "sources"}), text);
  }
  template <typename Pred>
  bool any_artifact_path(Pred&& pred) const {
    const json::Value& artifacts = at(row_, {"entry", "artifacts"});
    if (!artifacts.is_array()) return false;
    return std::ranges::any_of(artifacts.as_array(), [&](const json::Value& a) {
      const std::string* path = text_at(a, {"relativePath"});
      return path != nullptr && pred(*path);
    });
  }
  bool category_matches(const json::Value& raw_category) const { return at(row_, {"sourceCategory"}) == raw_category; }

 private:
  const json::Value& row_;
};

// The texts each kind of key row carries: product rows, then local rows.
constexpr std::array<std::array<bool, static_cast<std::size_t>(RowText::count)>, 2> kKeyRowTexts = [] {
  std::array<std::array<bool, static_cast<std::size_t>(RowText::count)>, 2> carried{};
  const auto carry = [&](int kind, std::initializer_list<RowText> fields) {
    for (const RowText field : fields) carried[static_cast<std::size_t>(kind)][static_cast<std::size_t>(field)] = true;
  };
  carry(0, {RowText::product_id, RowText::title, RowText::shop_name, RowText::variant_name, RowText::price_amount,
            RowText::availability, RowText::storage_state, RowText::operation_state, RowText::operation_recovery,
            RowText::source_category, RowText::added_at, RowText::published_at});
  carry(1, {RowText::entry_id, RowText::entry_name, RowText::entry_folder, RowText::entry_kind, RowText::metadata_name,
            RowText::match_product_id, RowText::match_title, RowText::match_shop_name, RowText::match_price_amount,
            RowText::match_availability, RowText::storage_state, RowText::source_category, RowText::added_at});
  return carried;
}();

}  // namespace

bool LibraryKeyRow::holds(bool product, RowText field) {
  return kKeyRowTexts[product ? 0 : 1][static_cast<std::size_t>(field)];
}

namespace {

// A gathered key row: its members are typed, so every one of them is a text, a count or none.
class KeyRow {
 public:
  explicit KeyRow(const LibraryKeyRow& row) : row_(row) {}

  bool is_product() const { return row_.product; }
  const std::string_view* text(RowText field) const { return row_.text(field); }
  std::optional<std::uint64_t> count(RowCount field) const { return row_.count(field); }
  bool has_local_entries() const { return row_.local_entries; }
  bool sources_hold(std::string_view text) const { return row_.product && holds(row_.sources(), text); }
  bool match_sources_hold(std::string_view text) const { return !row_.product && holds(row_.sources(), text); }
  template <typename Pred>
  bool any_artifact_path(Pred&& pred) const {
    return std::ranges::any_of(row_.artifact_paths(), [&](std::string_view path) { return pred(path); });
  }
  bool category_matches(const json::Value& raw_category) const {
    const std::string_view* category = row_.text(RowText::source_category);
    return category == nullptr ? raw_category.is_null() : text_equals(raw_category, *category);
  }

 private:
  static bool holds(const std::vector<std::string>* list, std::string_view text) {
    return list != nullptr && std::ranges::find(*list, text) != list->end();
  }
  const LibraryKeyRow& row_;
};

bool positive(std::optional<std::uint64_t> count) { return count && *count > 0; }

template <typename Text>
bool text_is(const Text* text, std::string_view word) {
  return text != nullptr && *text == word;
}

template <typename Row>
bool passes_source(const Row& row, std::string_view source) {
  const bool product = row.is_product();
  if (source == "all") return true;
  if (source == "imported") {
    if (product) return row.has_local_entries();
    return text_is(row.text(RowText::entry_kind), "imported_material");
  }
  if (source == "local") return positive(row.count(RowCount::stored));
  return product ? row.sources_hold(source) : row.match_sources_hold(source);
}

template <typename Row>
bool passes_state(const Row& row, std::string_view state) {
  if (state == "all") return true;
  if (state == "downloaded") return positive(row.count(RowCount::present));
  if (state == "missing") return positive(row.count(RowCount::missing));
  if (state == "cloud_only") {
    const std::optional<std::uint64_t> stored = row.count(RowCount::stored);
    return stored && *stored == 0;
  }
  const auto* operation_state = row.text(RowText::operation_state);
  if (state == "in_progress") return text_is(operation_state, "running");
  if (state == "attention") {
    const auto* storage_state = row.text(RowText::storage_state);
    for (std::string_view word : {"partial", "missing", "changed", "unreadable"}) {
      if (text_is(storage_state, word)) return true;
    }
    if (text_is(operation_state, "failed") || text_is(operation_state, "succeeded_with_warnings")) return true;
    if (text_is(row.text(RowText::operation_recovery), "inspect_required")) return true;
    return positive(row.count(RowCount::unexpanded));
  }
  return false;
}

template <typename Row>
bool passes_text(const Row& row, std::string_view lower_text) {
  const bool product = row.is_product();
  const std::array<decltype(row.text(RowText::title)), 8> candidates{
      row.text(product ? RowText::product_id : RowText::entry_id),
      row.text(product ? RowText::title : RowText::entry_name),
      row.text(RowText::shop_name),
      row.text(RowText::variant_name),
      row.text(RowText::entry_folder),
      row.text(RowText::match_title),
      row.text(RowText::match_product_id),
      row.text(RowText::match_shop_name),
  };
  auto contains = [&](std::string_view candidate) {
    return core::to_full_lower_case(candidate).find(lower_text) != std::string::npos;
  };
  if (std::ranges::any_of(candidates, [&](const auto* c) { return c != nullptr && contains(*c); })) return true;
  return row.any_artifact_path(contains);
}

template <typename Row>
bool passes_links(const Row& row, const LinkingProducts& linking) {
  if (!row.is_product()) return false;
  const auto* id = row.text(RowText::product_id);
  return id != nullptr && linking.contains(*id);
}

template <typename Row>
bool passes_availability(const Row& row, std::string_view availability) {
  return text_is(row.text(row.is_product() ? RowText::availability : RowText::match_availability), availability);
}

template <typename Row>
bool passes_query_filters(const Row& row, std::string_view source, std::string_view state,
                          const std::optional<std::string>& availability, std::string_view lower_text,
                          const LinkingProducts* linking_products) {
  if (!passes_source(row, source) || !passes_state(row, state)) return false;
  if (linking_products != nullptr && !passes_links(row, *linking_products)) return false;
  if (availability && !passes_availability(row, *availability)) return false;
  return passes_text(row, lower_text);
}

using core::is_digit;

std::optional<double> parse_price(std::string_view text) {
  std::string_view digits = text;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

int sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

template <typename T>
int compare_values(const T& a, const T& b) {
  return sign(a < b, b < a);
}

// Present keys first; `order` compares two present keys.
template <typename T, typename Order>
int compare_present_first(const std::optional<T>& a, const std::optional<T>& b, Order order) {
  if (a && b) return order(*a, *b);
  if (a) return -1;
  if (b) return 1;
  return 0;
}

int compare_price(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return 0;  // not comparable: equal
  return compare_values(a, b);
}

// The sort keys of one row, computed once per row. The lower-cased names are views into the
// sort's own pool: a sort of every row makes no heap block per row. Of the shop name, the price,
// the times added and published and the size, one sort reads one only: the numbers share one
// place, read as the sort's kind of number, and one bit says whether the row has its key, so
// that the keys of every row of a large library stay small.
struct RowKeys {
  std::uint64_t number = 0;
  std::string_view display;
  std::string_view shop_name;  // read through shop()
  std::uint64_t key_bits = 0;  // the number's bits
  bool has_key = false;

  std::optional<std::string_view> shop() const { return has_key ? std::optional(shop_name) : std::nullopt; }
  template <typename Number>
  std::optional<Number> key() const {
    return has_key ? std::optional(std::bit_cast<Number>(key_bits)) : std::nullopt;
  }
  void set_shop(std::string_view name) {
    shop_name = name;
    has_key = true;
  }
  template <typename Number>
  void set_key(const std::optional<Number>& value) {
    has_key = value.has_value();
    key_bits = value ? std::bit_cast<std::uint64_t>(*value) : 0;
  }
};

template <typename Row>
std::uint64_t sort_key_product_id(const Row& row) {
  const auto* id = row.text(RowText::product_id);
  constexpr std::string_view prefix = "booth:";
  if (id == nullptr || !id->starts_with(prefix)) return 0;
  std::string_view digits = std::string_view(*id).substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return 0;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return ec == std::errc{} && end == digits.data() + digits.size() ? number : 0;
}

template <typename Row>
std::string row_display_name(const Row& row) {
  decltype(row.text(RowText::title)) name = nullptr;
  if (row.is_product()) {
    name = row.text(RowText::title);
  } else {
    name = row.text(RowText::metadata_name);
    if (name == nullptr) name = row.text(RowText::match_title);
    if (name == nullptr) name = row.text(RowText::entry_name);
  }
  return name == nullptr ? std::string() : core::to_full_lower_case(*name);
}

template <typename Row>
std::optional<std::string> sort_key_shop_name(const Row& row) {
  const auto* shop = row.text(RowText::shop_name);
  if (shop == nullptr) shop = row.text(RowText::match_shop_name);
  if (shop == nullptr) return std::nullopt;
  return core::to_full_lower_case(*shop);
}

template <typename Row>
std::optional<double> sort_key_price(const Row& row) {
  const auto* amount = row.text(RowText::price_amount);
  if (amount == nullptr) amount = row.text(RowText::match_price_amount);
  if (amount == nullptr) return std::nullopt;
  return parse_price(*amount);
}

std::optional<std::int64_t> added_at_key(const AddedAtSortKeys& added_at, std::string_view product_id) {
  return row_key_lookup(added_at, product_id);
}
std::optional<std::int64_t> added_at_key(const AddedAtKeyViews& added_at, std::string_view product_id) {
  return added_at.find(product_id);
}

template <typename Row, typename AddedAt>
std::optional<std::int64_t> sort_key_added_at(const Row& row, const AddedAt& added_at) {
  if (const auto* id = row.text(RowText::product_id)) return added_at_key(added_at, std::string_view(*id));
  const auto* text = row.text(RowText::added_at);
  if (text == nullptr) return std::nullopt;
  return core::parse_utc_timestamp_ms(*text);
}

template <typename Row>
std::optional<std::int64_t> published_key(const Row& row) {
  const auto* text = row.text(RowText::published_at);
  if (text == nullptr) return std::nullopt;
  return core::parse_timestamp_ms(*text);
}

template <typename Row, typename AddedAt>
RowKeys row_keys(const Row& row, std::string_view sort, const AddedAt& added_at, core::TextPool& names) {
  RowKeys keys;
  keys.number = sort_key_product_id(row);
  keys.display = names.keep(row_display_name(row));
  if (sort == "shop_asc") {
    if (const std::optional<std::string> shop = sort_key_shop_name(row)) keys.set_shop(names.keep(*shop));
  }
  if (sort == "price_asc" || sort == "price_desc") keys.set_key<double>(sort_key_price(row));
  if (sort == "added_asc" || sort == "added_desc") keys.set_key<std::int64_t>(sort_key_added_at(row, added_at));
  if (sort == "size_desc") keys.set_key<std::uint64_t>(row.count(RowCount::size_bytes));
  if (sort == "published_desc") keys.set_key<std::int64_t>(published_key(row));
  return keys;
}

// The nine sort names, read once per sort rather than at each comparison.
enum class SortOrder : std::uint8_t {
  shop_asc, title_asc, title_desc, price_asc, price_desc, added_asc, added_desc, size_desc, published_desc, none
};

SortOrder sort_order(std::string_view sort) {
  static constexpr std::array<std::pair<std::string_view, SortOrder>, 9> kOrders{{
      {"shop_asc", SortOrder::shop_asc},       {"title_asc", SortOrder::title_asc},
      {"title_desc", SortOrder::title_desc},   {"price_asc", SortOrder::price_asc},
      {"price_desc", SortOrder::price_desc},   {"added_asc", SortOrder::added_asc},
      {"added_desc", SortOrder::added_desc},   {"size_desc", SortOrder::size_desc},
      {"published_desc", SortOrder::published_desc},
  }};
  for (const auto& [name, order] : kOrders) {
    if (name == sort) return order;
  }
  return SortOrder::none;
}

// Step 1: the order of the sort name.
int compare_primary(const RowKeys& a, const RowKeys& b, SortOrder sort) {
  switch (sort) {
    case SortOrder::shop_asc: return compare_optional_shop_names(a.shop(), b.shop());
    case SortOrder::title_asc: return compare_natural(a.display, b.display);
    case SortOrder::title_desc: return -compare_natural(a.display, b.display);
    case SortOrder::price_asc:
    case SortOrder::price_desc: {
      const int direction = sort == SortOrder::price_asc ? 1 : -1;
      return compare_present_first(a.key<double>(), b.key<double>(),
                                   [&](double x, double y) { return direction * compare_price(x, y); });
    }
    case SortOrder::added_asc:
    case SortOrder::added_desc: {
      const int direction = sort == SortOrder::added_asc ? 1 : -1;
      return compare_present_first(a.key<std::int64_t>(), b.key<std::int64_t>(),
                                   [&](std::int64_t x, std::int64_t y) { return direction * compare_values(x, y); });
    }
    case SortOrder::size_desc:
      return compare_present_first(a.key<std::uint64_t>(), b.key<std::uint64_t>(),
                                   [](std::uint64_t x, std::uint64_t y) { return -compare_values(x, y); });
    case SortOrder::published_desc:
      return compare_present_first(a.key<std::int64_t>(), b.key<std::int64_t>(),
                                   [](std::int64_t x, std::int64_t y) { return -compare_values(x, y); });
    case SortOrder::none: break;
  }
  return 0;
}

int compare_rows_by_display_name(const RowKeys& a, const RowKeys& b) { return compare_natural(a.display, b.display); }

// Rows compared by their keys, computed once per row: the order of the sort name, then the
// product number, descending (under "added_asc" ascending first), then the display name.
int compare_library_rows(const RowKeys& a, const RowKeys& b, SortOrder sort) {
  if (const int primary = compare_primary(a, b, sort); primary != 0) return primary;
  if (sort == SortOrder::added_asc) {
    if (const int ascending = compare_values(a.number, b.number); ascending != 0) return ascending;
  }
  if (const int descending = -compare_values(a.number, b.number); descending != 0) return descending;
  return compare_rows_by_display_name(a, b);
}

// Stable sort of `rows` by their keys, each computed once; with `first` below the number of rows
// only that many lead in the stable order.
template <typename Rows, typename View, typename AddedAt>
void sort_rows(Rows& rows, std::string_view sort, const AddedAt& added_at,
               std::size_t first = static_cast<std::size_t>(-1)) {
  core::LargeVector<RowKeys> keys;
  core::TextPool names;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back(row_keys(View(rows[i]), sort, added_at, names));
  // The rows' positions are sorted, not the wide keys, which then stay where they are.
  std::vector<std::size_t> from(rows.size());
  std::iota(from.begin(), from.end(), std::size_t{0});
  const SortOrder order = sort_order(sort);
  // A price that is no number compares equal to every other, which orders no set of rows
  // consistently: the stable sort's own order of such rows is kept by sorting them all.
  const bool price_order = sort == "price_asc" || sort == "price_desc";
  const bool consistent = !price_order || std::ranges::none_of(keys, [](const RowKeys& k) {
    const std::optional<double> price = k.key<double>();
    return price && std::isnan(*price);
  });
  if (first < rows.size() && consistent) {
    // Keys equal on every step keep their place: the position decides, as the stable sort would.
    std::partial_sort(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(first), from.end(),
                      [&](std::size_t a, std::size_t b) {
                        const int c = compare_library_rows(keys[a], keys[b], order);
                        return c != 0 ? c < 0 : a < b;
                      });
  } else {
    std::ranges::stable_sort(from,
                             [&](std::size_t a, std::size_t b) { return compare_library_rows(keys[a], keys[b], order) < 0; });
  }
  // The keys go before the rows move (a list assigned `{}` would keep its room), and the rows move
  // in place: no second set of rows.
  keys = core::LargeVector<RowKeys>();
  core::move_into_order(rows, std::move(from));
}

template <typename Rows, typename View>
core::SortedTextSet source_categories(const Rows& rows) {
  // Rows share few categories, and neighbours often the same one: that one is looked up once.
  core::SortedTextSet distinct;
  std::string_view last;
  bool any = false;
  for (const auto& row : rows) {
    const auto* category = View(row).text(RowText::source_category);
    if (category == nullptr || (any && std::string_view(*category) == last)) continue;
    any = true;
    last = *category;
    if (!distinct.contains(last)) distinct.emplace(last);
  }
  return distinct;
}

}  // namespace

bool row_passes_query_filters(const json::Value& row, std::string_view source, std::string_view state,
                              const std::optional<std::string>& availability, std::string_view lower_text,
                              const LinkingProducts* linking_products) {
  return passes_query_filters(JsonRow(row), source, state, availability, lower_text, linking_products);
}

bool row_passes_query_filters(const LibraryKeyRow& row, std::string_view source, std::string_view state,
                              const std::optional<std::string>& availability, std::string_view lower_text,
                              const LinkingProducts* linking_products) {
  return passes_query_filters(KeyRow(row), source, state, availability, lower_text, linking_products);
}

bool row_category_matches(const json::Value& row, const json::Value& raw_category) {
  return JsonRow(row).category_matches(raw_category);
}

bool row_category_matches(const LibraryKeyRow& row, const json::Value& raw_category) {
  return KeyRow(row).category_matches(raw_category);
}

core::SortedTextSet collect_source_categories(const json::Array& rows) {
  return source_categories<json::Array, JsonRow>(rows);
}

core::SortedTextSet collect_key_row_categories(const LibraryKeyRows& rows) {
  return source_categories<LibraryKeyRows, KeyRow>(rows);
}

void AddedAtKeyViews::record(std::string_view product_id, std::optional<std::int64_t> key) {
  entries_.push_back({product_id.data(), static_cast<std::uint32_t>(product_id.size()),
                      static_cast<std::uint32_t>(entries_.size()), key.value_or(kNoKey)});
}

void AddedAtKeyViews::finish() {
  std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
    const int c = a.text().compare(b.text());
    return c != 0 ? c < 0 : a.order < b.order;
  });
  // Each id's last record, where it holds a key.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const bool last = i + 1 == entries_.size() || entries_[i + 1].text() != entries_[i].text();
    if (last && entries_[i].key != kNoKey) entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
}

std::optional<std::int64_t> AddedAtKeyViews::find(std::string_view product_id) const {
  const auto found = std::ranges::lower_bound(entries_, product_id, {}, &Entry::text);
  if (found == entries_.end() || found->text() != product_id) return std::nullopt;
  return found->key;
}

bool is_library_sort_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames{"shop_asc",   "added_asc",  "added_desc",
                                                          "title_asc",  "title_desc", "price_asc",
                                                          "price_desc", "size_desc",  "published_desc"};
  return std::ranges::find(kNames, name) != kNames.end();
}

void sort_library_rows(json::Array& rows, std::string_view sort, const AddedAtSortKeys& added_at) {
  sort_rows<json::Array, JsonRow>(rows, sort, added_at);
}

void sort_library_rows(LibraryKeyRows& rows, std::string_view sort, const AddedAtKeyViews& added_at) {
  sort_rows<LibraryKeyRows, KeyRow>(rows, sort, added_at);
}

bool compare_library_rows(const json::Value& a, const json::Value& b, std::string_view sort,
                          const AddedAtSortKeys& added_at) {
  core::TextPool names;
  return compare_library_rows(row_keys(JsonRow(a), sort, added_at, names), row_keys(JsonRow(b), sort, added_at, names),
                              sort_order(sort)) < 0;
}

std::uint64_t sort_key_product_id(const json::Value& row) { return sort_key_product_id(JsonRow(row)); }

std::string row_display_name(const json::Value& row) { return row_display_name(JsonRow(row)); }

std::optional<std::string> sort_key_shop_name(const json::Value& row) { return sort_key_shop_name(JsonRow(row)); }

std::optional<double> sort_key_price(const json::Value& row) { return sort_key_price(JsonRow(row)); }

std::optional<std::int64_t> sort_key_added_at(const json::Value& row, const AddedAtSortKeys& added_at) {
  return sort_key_added_at(JsonRow(row), added_at);
}

void sort_first_library_rows(LibraryKeyRows& rows, std::string_view sort, const AddedAtKeyViews& added_at,
                             std::size_t count) {
  sort_rows<LibraryKeyRows, KeyRow>(rows, sort, added_at, count);
}

int compare_natural(std::string_view a, std::string_view b) {
  // The bytes both share compare equal. Past them, a difference that touches no digit is decided
  // by those two bytes alone (a digit run that reaches it ends there in both); otherwise the walk
  // starts at the digit run the difference is in, which begins at the same place in both.
  const std::size_t shared =
      static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  const bool digit_a = shared < a.size() && is_digit(a[shared]);
  const bool digit_b = shared < b.size() && is_digit(b[shared]);
  if (!digit_a && !digit_b) {
    if (shared == a.size()) return shared == b.size() ? 0 : -1;
    if (shared == b.size()) return 1;
    return static_cast<unsigned char>(a[shared]) < static_cast<unsigned char>(b[shared]) ? -1 : 1;
  }
  std::size_t run_start = shared;
  while (run_start > 0 && is_digit(a[run_start - 1])) --run_start;
  // UTF-8 bytes order like code points, and digits are single bytes, so a byte walk serves.
  std::size_t i = run_start;
  std::size_t j = run_start;
  while (true) {
    if (i == a.size()) return j == b.size() ? 0 : -1;
    if (j == b.size()) return 1;
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t end_a = i;
      while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
      std::size_t end_b = j;
      while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
      std::string_view run_a = a.substr(i, end_a - i);
      std::string_view run_b = b.substr(j, end_b - j);
      while (!run_a.empty() && run_a.front() == '0') run_a.remove_prefix(1);
      while (!run_b.empty() && run_b.front() == '0') run_b.remove_prefix(1);
      if (run_a.size() != run_b.size()) return run_a.size() < run_b.size() ? -1 : 1;
      if (const int c = run_a.compare(run_b); c != 0) return c < 0 ? -1 : 1;
      i = end_a;
      j = end_b;
      continue;
    }
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
}

int compare_rows_by_display_name(const json::Value& a, const json::Value& b) {
  return compare_natural(row_display_name(a), row_display_name(b));
}

int compare_optional_shop_names(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  return compare_present_first(a, b, [](std::string_view x, std::string_view y) { return compare_natural(x, y); });
}

}  // namespace telvo::acquisition
