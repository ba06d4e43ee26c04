// SHA-256 through Windows' CNG (BCrypt): one algorithm provider for the process, one hash object
// per digest.
#include "core/sha256.hpp"

#include "core/bcrypt_digest_win32.hpp"

namespace telvo::core {

namespace {

constexpr std::string_view kDigest = "SHA-256";

BCRYPT_ALG_HANDLE sha256_provider() {
  static const win32::BcryptAlgorithm provider = win32::open_digest_provider(BCRYPT_SHA256_ALGORITHM, kDigest);
  return provider.get();
}

win32::BcryptHash new_sha256_hash() { return win32::new_digest_hash(sha256_provider(), kDigest); }

// ctx_ holds the owner of the digest's hash object (none once moved from).
win32::BcryptHash* sha256_hash(void* ctx) { return static_cast<win32::BcryptHash*>(ctx); }

}  // namespace

Sha256::Sha256() : ctx_(new win32::BcryptHash(new_sha256_hash())) {}

Sha256::~Sha256() { delete sha256_hash(ctx_); }

void Sha256::update(std::string_view bytes) { win32::feed_digest(sha256_hash(ctx_)->get(), bytes, kDigest); }

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  win32::finish_digest(sha256_hash(ctx_)->get(), out, kDigest);
  // A finished hash object cannot be fed again: the next digest gets a new one.
  *sha256_hash(ctx_) = new_sha256_hash();
  return out;
}

}  // namespace telvo::core
