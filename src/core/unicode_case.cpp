#include "core/unicode_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>

#include "core/ascii.hpp"

namespace telvo::core {

std::string to_full_lower_case(std::string_view text) {
  std::string out;
  append_full_lower_case(text, out);
  return out;
}

void append_full_lower_case(std::string_view text, std::string& out) {
  // ASCII maps letter for letter (the mapping changes only A-Z there): no ICU call.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::size_t start = out.size();
  if (ascii) {
    out.append(text);
    for (std::size_t i = start; i < out.size(); ++i) {
      out[i] = core::ascii_lower(out[i]);
    }
    return;
  }
  out.reserve(start + text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) out.replace(start, std::string::npos, text);
}

}  // namespace telvo::core
