#include "core/utf16.hpp"

#include "core/encoding.hpp"
#include "core/utf8.hpp"

namespace telvo::core {
namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends the UTF-8 form of the text; false at the first unpaired surrogate when `lossy` is off.
bool append_utf8_of(std::string& out, std::u16string_view text, bool lossy) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    char32_t code_point = unit;
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!lossy) return false;
      code_point = kReplacementCharacter;
    }
    append_utf8(out, code_point);
  }
  return true;
}

}  // namespace

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = next_code_point(text, i);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::optional<std::string> utf8_from_utf16(std::u16string_view text) {
  std::string out;
  if (!append_utf8_of(out, text, false)) return std::nullopt;
  return out;
}

std::string utf8_from_utf16_lossy(std::u16string_view text) {
  std::string out;
  append_utf8_of(out, text, true);
  return out;
}

namespace {

// The native text of a path: UTF-16 units (Windows) or bytes (Linux). Templates, so that only the
// branch of this system's path type is compiled.
template <typename Native>
std::optional<std::string> utf8_of_native(const Native& native, bool lossy) {
  if constexpr (sizeof(typename Native::value_type) == sizeof(char16_t)) {
    const auto units = std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size());
    if (lossy) return utf8_from_utf16_lossy(units);
    return utf8_from_utf16(units);
  } else {
    if (lossy) return utf8_lossy(native);
    if (!is_valid_utf8(native)) return std::nullopt;
    return std::string(native);
  }
}

template <typename Native>
Native native_of_utf8(std::string_view text) {
  if constexpr (sizeof(typename Native::value_type) == sizeof(char16_t)) {
    const std::u16string units = utf16_from_utf8(text);
    return Native(units.begin(), units.end());
  } else {
    return Native(text);
  }
}

}  // namespace

std::optional<std::string> path_utf8(const std::filesystem::path& path) { return utf8_of_native(path.native(), false); }

std::string path_utf8_lossy(const std::filesystem::path& path) { return *utf8_of_native(path.native(), true); }

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(native_of_utf8<std::filesystem::path::string_type>(text));
}

}  // namespace telvo::core
