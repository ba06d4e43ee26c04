#include "core/sha256.hpp"

#include "core/ascii.hpp"
#include "core/encoding.hpp"

namespace telvo::core {

void Sha256::update(std::span<const std::uint8_t> bytes) {
  update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Sha256::finish_hex() { return hex_encode(finish()); }

Sha256Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_content_hash(std::string_view bytes) {
  return std::string(kSha256Prefix) + sha256_hex(bytes);
}

std::string FileDigest::hex() const { return hex_encode(digest); }

std::string FileDigest::content_hash() const { return std::string(kSha256Prefix) + hex(); }

bool is_sha256_content_hash(std::string_view text, HexDigits digits) {
  if (text.size() != kSha256Prefix.size() + 64 || !text.starts_with(kSha256Prefix)) return false;
  for (char c : text.substr(kSha256Prefix.size())) {
    const bool hex = digits == HexDigits::either_case ? is_hex_digit(c) : is_lower_hex_digit(c);
    if (!hex) return false;
  }
  return true;
}

}  // namespace telvo::core
