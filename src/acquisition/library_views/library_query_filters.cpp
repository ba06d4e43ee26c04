#include "acquisition/library_views/library_query_filters.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>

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

bool is_product_row(const json::Value& row) {
  const std::string* kind = text_at(row, {"kind"});
  return kind != nullptr && *kind == "product";
}

bool positive(const json::Value& value) { return value.is_unsigned() && value.as_unsigned() > 0; }

bool text_equals(const json::Value& value, std::string_view text) {
  return value.is_string() && value.as_string() == text;
}

bool list_holds_text(const json::Value& list, std::string_view text) {
  if (!list.is_array()) return false;
  return std::ranges::any_of(list.as_array(), [&](const json::Value& v) { return text_equals(v, text); });
}

bool passes_source(const json::Value& row, std::string_view source) {
  const bool product = is_product_row(row);
  if (source == "all") return true;
  if (source == "imported") {
    if (product) {
      const json::Value& entries = at(row, {"localEntries"});
      return entries.is_array() && !entries.as_array().empty();
    }
    return text_equals(at(row, {"entry", "kind"}), "imported_material");
  }
  if (source == "local") return positive(at(row, {"storage", "storedCopies"}));
  return product ? list_holds_text(at(row, {"sources"}), source)
                 : list_holds_text(at(row, {"sourceMatch", "sources"}), source);
}

bool passes_state(const json::Value& row, std::string_view state) {
  if (state == "all") return true;
  if (state == "downloaded") return positive(at(row, {"storage", "presentCopies"}));
  if (state == "missing") return positive(at(row, {"storage", "missingCopies"}));
  if (state == "cloud_only") {
    const json::Value& stored = at(row, {"storage", "storedCopies"});
    return stored.is_unsigned() && stored.as_unsigned() == 0;
  }
  const json::Value& operation_state = at(row, {"operation", "state"});
  if (state == "in_progress") return text_equals(operation_state, "running");
  if (state == "attention") {
    const json::Value& storage_state = at(row, {"storage", "state"});
    for (std::string_view word : {"partial", "missing", "changed", "unreadable"}) {
      if (text_equals(storage_state, word)) return true;
    }
    if (text_equals(operation_state, "failed") || text_equals(operation_state, "succeeded_with_warnings")) {
      return true;
    }
    if (text_equals(at(row, {"operation", "recoveryDisposition"}), "inspect_required")) return true;
    return positive(at(row, {"storage", "unexpandedArchives"}));
  }
  return false;
}

bool passes_text(const json::Value& row, std::string_view lower_text) {
  const bool product = is_product_row(row);
  const std::array<const json::Value*, 8> candidates{
      product ? &at(row, {"product", "productId"}) : &at(row, {"entry", "warehouseItemId"}),
      product ? &at(row, {"product", "title"}) : &at(row, {"entry", "displayName"}),
      &at(row, {"product", "shopName"}),
      &at(row, {"product", "variantName"}),
      &at(row, {"entry", "folderName"}),
      &at(row, {"sourceMatch", "product", "title"}),
      &at(row, {"sourceMatch", "product", "productId"}),
      &at(row, {"sourceMatch", "product", "shopName"}),
  };
  auto contains = [&](const json::Value& candidate) {
    return candidate.is_string() &&
           core::to_full_lower_case(candidate.as_string()).find(lower_text) != std::string::npos;
  };
  if (std::ranges::any_of(candidates, [&](const json::Value* c) { return contains(*c); })) return true;
  const json::Value& artifacts = at(row, {"entry", "artifacts"});
  if (!artifacts.is_array()) return false;
  return std::ranges::any_of(artifacts.as_array(),
                             [&](const json::Value& a) { return contains(at(a, {"relativePath"})); });
}

bool passes_links(const json::Value& row, const std::unordered_set<std::string>& linking) {
  if (!is_product_row(row)) return false;
  const std::string* id = text_at(row, {"product", "productId"});
  return id != nullptr && linking.contains(*id);
}

bool passes_availability(const json::Value& row, std::string_view availability) {
  const json::Value& status = is_product_row(row) ? at(row, {"product", "availabilityStatus"})
                                                  : at(row, {"sourceMatch", "product", "availabilityStatus"});
  return text_equals(status, availability);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> parse_price(const std::string& text) {
  std::string_view digits = text;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> size_key(const json::Value& row) {
  const json::Value& size = at(row, {"sizeBytes"});
  if (!size.is_unsigned()) return std::nullopt;
  return size.as_unsigned();
}

std::optional<std::int64_t> published_key(const json::Value& row) {
  const std::string* text = text_at(row, {"publishedAt"});
  if (text == nullptr) return std::nullopt;
  return core::parse_timestamp_ms(*text);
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

// The sort keys of one row, computed once per row.
struct RowKeys {
  std::uint64_t number = 0;
  std::string display;
  std::optional<std::string> shop;
  std::optional<double> price;
  std::optional<std::int64_t> added;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> published;
};

RowKeys row_keys(const json::Value& row, std::string_view sort, const AddedAtSortKeys& added_at) {
  RowKeys keys;
  keys.number = sort_key_product_id(row);
  keys.display = row_display_name(row);
  if (sort == "shop_asc") keys.shop = sort_key_shop_name(row);
  if (sort == "price_asc" || sort == "price_desc") keys.price = sort_key_price(row);
  if (sort == "added_asc" || sort == "added_desc") keys.added = sort_key_added_at(row, added_at);
  if (sort == "size_desc") keys.size = size_key(row);
  if (sort == "published_desc") keys.published = published_key(row);
  return keys;
}

// Step 1: the order of the sort name.
int compare_primary(const RowKeys& a, const RowKeys& b, std::string_view sort) {
  if (sort == "shop_asc") return compare_optional_shop_names(a.shop, b.shop);
  if (sort == "title_asc") return compare_natural(a.display, b.display);
  if (sort == "title_desc") return -compare_natural(a.display, b.display);
  if (sort == "price_asc" || sort == "price_desc") {
    const int direction = sort == "price_asc" ? 1 : -1;
    return compare_present_first(a.price, b.price,
                                 [&](double x, double y) { return direction * compare_price(x, y); });
  }
  if (sort == "added_asc" || sort == "added_desc") {
    const int direction = sort == "added_asc" ? 1 : -1;
    return compare_present_first(a.added, b.added,
                                 [&](std::int64_t x, std::int64_t y) { return direction * compare_values(x, y); });
  }
  if (sort == "size_desc") {
    return compare_present_first(a.size, b.size,
                                 [](std::uint64_t x, std::uint64_t y) { return -compare_values(x, y); });
  }
  if (sort == "published_desc") {
    return compare_present_first(a.published, b.published,
                                 [](std::int64_t x, std::int64_t y) { return -compare_values(x, y); });
  }
  return 0;
}

// Then the product number, descending (under "added_asc" ascending first), then the display name.
int compare_keys(const RowKeys& a, const RowKeys& b, std::string_view sort) {
  if (const int primary = compare_primary(a, b, sort); primary != 0) return primary;
  if (sort == "added_asc") {
    if (const int ascending = compare_values(a.number, b.number); ascending != 0) return ascending;
  }
  if (const int descending = -compare_values(a.number, b.number); descending != 0) return descending;
  return compare_natural(a.display, b.display);
}

}  // namespace

bool row_passes_query_filters(const json::Value& row, std::string_view source, std::string_view state,
                              const std::optional<std::string>& availability, std::string_view lower_text,
                              const std::unordered_set<std::string>* linking_products) {
  if (!passes_source(row, source) || !passes_state(row, state)) return false;
  if (linking_products != nullptr && !passes_links(row, *linking_products)) return false;
  if (availability && !passes_availability(row, *availability)) return false;
  return passes_text(row, lower_text);
}

bool row_category_matches(const json::Value& row, const json::Value& raw_category) {
  return at(row, {"sourceCategory"}) == raw_category;
}

std::vector<std::string> collect_source_categories(const json::Array& rows) {
  std::vector<std::string> categories;
  for (const auto& row : rows) {
    if (const std::string* category = text_at(row, {"sourceCategory"})) categories.push_back(*category);
  }
  // Iterator algorithms: clang 14 cannot take std::ranges::unique over libstdc++ 12's ranges.
  std::sort(categories.begin(), categories.end());
  categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
  return categories;
}

bool is_library_sort_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames{"shop_asc",   "added_asc",  "added_desc",
                                                          "title_asc",  "title_desc", "price_asc",
                                                          "price_desc", "size_desc",  "published_desc"};
  return std::ranges::find(kNames, name) != kNames.end();
}

void sort_library_rows(json::Array& rows, std::string_view sort, const AddedAtSortKeys& added_at) {
  std::vector<std::pair<RowKeys, std::size_t>> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(row_keys(rows[i], sort, added_at), i);
  std::ranges::stable_sort(order, [&](const auto& a, const auto& b) { return compare_keys(a.first, b.first, sort) < 0; });
  json::Array sorted;
  sorted.reserve(rows.size());
  for (const auto& [keys, index] : order) sorted.push_back(std::move(rows[index]));
  rows = std::move(sorted);
}

bool compare_library_rows(const json::Value& a, const json::Value& b, std::string_view sort,
                          const AddedAtSortKeys& added_at) {
  return compare_keys(row_keys(a, sort, added_at), row_keys(b, sort, added_at), sort) < 0;
}

std::uint64_t sort_key_product_id(const json::Value& row) {
  const std::string* id = text_at(row, {"product", "productId"});
  constexpr std::string_view prefix = "booth:";
  if (id == nullptr || !id->starts_with(prefix)) return 0;
  std::string_view digits = std::string_view(*id).substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return 0;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return ec == std::errc{} && end == digits.data() + digits.size() ? number : 0;
}

std::string row_display_name(const json::Value& row) {
  const std::string* name = nullptr;
  if (is_product_row(row)) {
    name = text_at(row, {"product", "title"});
  } else {
    name = text_at(row, {"metadata", "displayName"});
    if (name == nullptr) name = text_at(row, {"sourceMatch", "product", "title"});
    if (name == nullptr) name = text_at(row, {"entry", "displayName"});
  }
  return name == nullptr ? std::string() : core::to_full_lower_case(*name);
}

std::optional<std::string> sort_key_shop_name(const json::Value& row) {
  const std::string* shop = text_at(row, {"product", "shopName"});
  if (shop == nullptr) shop = text_at(row, {"sourceMatch", "product", "shopName"});
  if (shop == nullptr) return std::nullopt;
  return core::to_full_lower_case(*shop);
}

std::optional<double> sort_key_price(const json::Value& row) {
  const std::string* amount = text_at(row, {"product", "price", "amount"});
  if (amount == nullptr) amount = text_at(row, {"sourceMatch", "product", "price", "amount"});
  if (amount == nullptr) return std::nullopt;
  return parse_price(*amount);
}

std::optional<std::int64_t> sort_key_added_at(const json::Value& row, const AddedAtSortKeys& added_at) {
  if (const std::string* id = text_at(row, {"product", "productId"})) {
    const auto found = added_at.find(*id);
    if (found == added_at.end()) return std::nullopt;
    return found->second;
  }
  const std::string* text = text_at(row, {"addedAt"});
  if (text == nullptr) return std::nullopt;
  return core::parse_utc_timestamp_ms(*text);
}

int compare_natural(std::string_view a, std::string_view b) {
  // UTF-8 bytes order like code points, and digits are single bytes, so a byte walk serves.
  std::size_t i = 0;
  std::size_t j = 0;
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

int compare_optional_shop_names(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return compare_present_first(a, b, [](const std::string& x, const std::string& y) { return compare_natural(x, y); });
}

}  // namespace telvo::acquisition
