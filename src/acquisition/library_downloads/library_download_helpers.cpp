#include "acquisition/library_downloads/library_download_helpers.hpp"

#include <algorithm>
#include <set>

#include "bdl_store/booth_product_key.hpp"
#include "core/ascii.hpp"

namespace telvo::acquisition {

namespace {

bool contains(std::span<const std::string> list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The names in order, first source then second, up to the first that `listed` does not take.
template <typename Listed>
bool any_name_outside(std::span<const std::string> first, std::span<const std::string> second, Listed listed) {
  for (std::span<const std::string> source : {first, second}) {
    for (const std::string& name : source) {
      if (!listed(name)) return true;
    }
  }
  return false;
}

}  // namespace

bool valid_product_key_list(const json::Array& values) {
  if (values.empty() || values.size() > 500) return false;
  std::set<std::string_view> keys;
  for (const json::Value& value : values) {
    if (!value.is_string() || !bdl_store::is_booth_product_key(value.as_string())) return false;
    keys.insert(value.as_string());
  }
  return keys.size() == values.size();
}

bool any_name_unlisted(std::span<const std::string> first, std::span<const std::string> second,
                       std::span<const std::string> listed) {
  return any_name_outside(first, second, [&](const std::string& name) { return contains(listed, name); });
}

bool any_name_outside_lists(std::span<const std::string> first, std::span<const std::string> second,
                            std::span<const std::string> main, std::span<const std::vector<std::string>> groups) {
  return any_name_outside(first, second, [&](const std::string& name) {
    if (contains(main, name)) return true;
    return std::any_of(groups.begin(), groups.end(),
                       [&](const std::vector<std::string>& group) { return contains(group, name); });
  });
}

}  // namespace telvo::acquisition
