// MD5 and SHA-1, only where a value another program made must be matched: an installer's published
// MD5 checksum, the Creator Companion's mutex name. OpenSSL on Linux (legacy_digests_posix.cpp),
// Windows' CNG (BCrypt) on Windows (legacy_digests_win32.cpp).
//
// An Md5 belongs to one thread at a time; sha1 is stateless, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::core {

// Streaming MD5.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(std::string_view bytes);
  // 32 lower-case hexadecimal digits; the object then starts over.
  std::string finish_hex();

 private:
  void* ctx_;  // OpenSSL's EVP_MD_CTX (posix), a BCrypt hash (win32)
};

std::array<std::uint8_t, 20> sha1(std::string_view bytes);

}  // namespace telvo::core
