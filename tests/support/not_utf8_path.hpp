// A path whose text is not UTF-8, on either system: `text`, then a byte 0xFF (Linux paths hold
// bytes) or an unpaired surrogate (Windows paths hold UTF-16), then `after`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/utf16.hpp"

namespace telvo::testing {

template <typename Native = std::filesystem::path::string_type>
std::filesystem::path path_not_utf8(std::string_view text, std::string_view after = {}) {
  Native native = core::path_from_utf8(text).native();
  if constexpr (sizeof(typename Native::value_type) == 1) {
    native.push_back(static_cast<typename Native::value_type>(0xFF));
  } else {
    native.push_back(static_cast<typename Native::value_type>(0xD800));
  }
  native += core::path_from_utf8(after).native();
  return std::filesystem::path(native);
}

}  // namespace telvo::testing
