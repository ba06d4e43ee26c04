#include "core/utf16.hpp"

#include "core/encoding.hpp"
#include "core/line_text.hpp"
#include "core/utf8.hpp"

namespace telvo::core {
namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What becomes of an unpaired surrogate.
enum class Unpaired { refuse, replace, keep };

// Appends the UTF-8 form of the text; false at the first unpaired surrogate when it is refused.
bool append_utf8_of(std::string& out, std::u16string_view text, Unpaired unpaired) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    char32_t code_point = unit;
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (unpaired == Unpaired::refuse) return false;
      if (unpaired == Unpaired::keep) {
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        continue;
      }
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
  if (!append_utf8_of(out, text, Unpaired::refuse)) return std::nullopt;
  return out;
}

std::string utf8_from_utf16_lossy(std::u16string_view text) {
  std::string out;
  append_utf8_of(out, text, Unpaired::replace);
  return out;
}

std::string wtf8_from_utf16(std::u16string_view text) {
  std::string out;
  append_utf8_of(out, text, Unpaired::keep);
  return out;
}

std::optional<std::u16string> utf16_from_wtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence's length, the lead byte's bits and the least code point of that length.
    struct Form {
      std::size_t length;
      char32_t bits;
      char32_t least;
    };
    Form form{1, lead, 0};
    if (lead >= 0xF8) return std::nullopt;
    if (lead >= 0xF0) {
      form = Form{4, lead & 0x07u, 0x10000};
    } else if (lead >= 0xE0) {
      form = Form{3, lead & 0x0Fu, 0x800};
    } else if (lead >= 0xC0) {
      form = Form{2, lead & 0x1Fu, 0x80};
    } else if (lead >= 0x80) {
      return std::nullopt;
    }
    const std::size_t length = form.length;
    char32_t code_point = form.bits;
    const char32_t least = form.least;
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < least || code_point > 0x10FFFF) return std::nullopt;
    if (code_point < 0x10000) {
      out.push_back(static_cast<char16_t>(code_point));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
    }
    i += length;
  }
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

std::string path_shown(const std::filesystem::path& path) {
  const auto& native = path.native();
  if constexpr (sizeof(native[0]) == sizeof(char16_t)) return shown_text(path_utf8_lossy(path));
  return shown_text(std::string_view(reinterpret_cast<const char*>(native.data()), native.size()));
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(native_of_utf8<std::filesystem::path::string_type>(text));
}

}  // namespace telvo::core
