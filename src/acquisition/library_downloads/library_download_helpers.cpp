#include "acquisition/library_downloads/library_download_helpers.hpp"

#include <algorithm>
#include <set>

namespace telvo::acquisition {

bool is_product_key(std::string_view text) {
  if (!text.starts_with("booth:")) return false;
  const std::string_view digits = text.substr(6);
  if (digits.empty() || digits.size() > 20 || digits.front() == '0') return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_product_key_list(const json::Array& values) {
  if (values.empty() || values.size() > 500) return false;
  std::set<std::string_view> keys;
  for (const json::Value& value : values) {
    if (!value.is_string() || !is_product_key(value.as_string())) return false;
    keys.insert(value.as_string());
  }
  return keys.size() == values.size();
}

}  // namespace telvo::acquisition
