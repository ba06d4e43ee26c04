#include "core/legacy_digests.hpp"

#include "core/bcrypt_digest_win32.hpp"
#include "core/encoding.hpp"

namespace telvo::core {
namespace {

constexpr std::string_view kMd5 = "MD5";
constexpr std::string_view kSha1 = "SHA-1";

BCRYPT_ALG_HANDLE md5_provider() {
  static const win32::BcryptAlgorithm provider = win32::open_digest_provider(BCRYPT_MD5_ALGORITHM, kMd5);
  return provider.get();
}

BCRYPT_ALG_HANDLE sha1_provider() {
  static const win32::BcryptAlgorithm provider = win32::open_digest_provider(BCRYPT_SHA1_ALGORITHM, kSha1);
  return provider.get();
}

// ctx_ holds the owner of the digest's hash object.
win32::BcryptHash* md5_hash(void* ctx) { return static_cast<win32::BcryptHash*>(ctx); }

}  // namespace

Md5::Md5() : ctx_(new win32::BcryptHash(win32::new_digest_hash(md5_provider(), kMd5))) {}

Md5::~Md5() { delete md5_hash(ctx_); }

void Md5::update(std::string_view bytes) { win32::feed_digest(md5_hash(ctx_)->get(), bytes, kMd5); }

std::string Md5::finish_hex() {
  std::array<std::uint8_t, 16> digest{};
  win32::finish_digest(md5_hash(ctx_)->get(), digest, kMd5);
  // A finished hash object cannot be fed again: the next digest gets a new one.
  *md5_hash(ctx_) = win32::new_digest_hash(md5_provider(), kMd5);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  const win32::BcryptHash hash = win32::new_digest_hash(sha1_provider(), kSha1);
  win32::feed_digest(hash.get(), bytes, kSha1);
  std::array<std::uint8_t, 20> digest{};
  win32::finish_digest(hash.get(), digest, kSha1);
  return digest;
}

}  // namespace telvo::core
