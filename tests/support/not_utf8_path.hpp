// A path whose text is not UTF-8, on either system: `text` followed by a byte 0xFF (Linux paths
// hold bytes) or by an unpaired surrogate (Windows paths hold UTF-16).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/utf16.hpp"

namespace telvo::testing {

template <typename Native = std::filesystem::path::string_type>
std::filesystem::path path_not_utf8(std::string_view text) {
  Native native = core::path_from_utf8(text).native();
  if constexpr (sizeof(typename Native::value_type) == 1) {
    native.push_back(static_cast<typename Native::value_type>(0xFF));
  } else {
    native.push_back(static_cast<typename Native::value_type>(0xD800));
  }
  return std::filesystem::path(native);
}

}  // namespace telvo::testing
