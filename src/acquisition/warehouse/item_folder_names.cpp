#include "acquisition/warehouse/item_folder_names.hpp"

#include <algorithm>
#include <cstdio>

#include "core/ascii.hpp"

namespace telvo::acquisition {
namespace {

constexpr std::string_view kImportTemporary = ".telvo-import-";

}  // namespace

std::string import_temporary_name(std::uint64_t nanoseconds) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(nanoseconds));
  return std::string(kImportTemporary) + digits;
}

bool is_import_temporary_name(std::string_view name) {
  if (!name.starts_with(kImportTemporary)) return false;
  const std::string_view digits = name.substr(kImportTemporary.size());
  // What the "%llx" of a 64-bit count writes: 1 to 16 digits, no leading zero but in "0" itself.
  if (digits.empty() || digits.size() > 16 || (digits.size() > 1 && digits.front() == '0')) return false;
  return std::all_of(digits.begin(), digits.end(), core::is_lower_hex_digit);
}

bool is_reserved_item_folder(std::string_view first_component) {
  return first_component == "expanded" || first_component == "vpm";
}

}  // namespace telvo::acquisition
