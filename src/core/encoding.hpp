// Byte-to-text encodings: lower-case hexadecimal, standard base64 (RFC 4648 alphabet with "+"
// and "/", padded with "=") and URL-safe base64 (RFC 4648 section 5, "-" and "_", never padded).
//
// Decoders are strict, so that every byte string has exactly one accepted text: a character
// outside the alphabet, a wrong length, misplaced padding or non-zero leftover bits fail with an
// EncodingError that says what was wrong. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace telvo::core {

using Bytes = std::vector<std::uint8_t>;

struct EncodingError {
  std::string message;
  const std::string& to_string() const { return message; }
};

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// Takes digits in either case.
Result<Bytes, EncodingError> hex_decode(std::string_view text);
// True when `text` is non-empty and made only of 0-9 and a-f.
bool is_lower_hex(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
Result<Bytes, EncodingError> base64url_decode(std::string_view text);

// `bytes` as UTF-8 text: every ill-formed sequence becomes U+FFFD (one per maximal invalid
// prefix, as the Unicode standard recommends). Well-formed input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace telvo::core
