#include "core/unicode_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>

namespace telvo::core {

std::string to_full_lower_case(std::string_view text) {
  // ASCII maps letter for letter (the mapping changes only A-Z there): no ICU call.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace telvo::core
