// SHA-256 through Windows' CNG (BCrypt): one algorithm provider for the process, one hash object
// per digest.
#include "core/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "core/fatal.hpp"
#include "core/file_handle_win32.hpp"

namespace telvo::core {

namespace {

// A hash that cannot be set up or fed means the system's cryptography is broken; no caller could
// do anything sensible with that.
[[noreturn]] void sha256_failure(const char* what, NTSTATUS status) {
  core::fatal(std::string("SHA-256 ") + what + " failed (status " + std::to_string(static_cast<unsigned long>(status)) + ")");
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static const win32::BcryptAlgorithm provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) sha256_failure("provider", status);
    return win32::BcryptAlgorithm(handle);
  }();
  return provider.get();
}

BCRYPT_HASH_HANDLE new_sha256_hash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  const NTSTATUS status = BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) sha256_failure("hash", status);
  return hash;
}

// ctx_ holds the owner of the digest's hash object (none once moved from).
win32::BcryptHash* sha256_hash(void* ctx) { return static_cast<win32::BcryptHash*>(ctx); }

}  // namespace

Sha256::Sha256() : ctx_(new win32::BcryptHash(new_sha256_hash())) {}

Sha256::~Sha256() { delete sha256_hash(ctx_); }

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  while (!bytes.empty()) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1ul << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    const NTSTATUS status = BCryptHashData(sha256_hash(ctx_)->get(), data, piece, 0);
    if (!BCRYPT_SUCCESS(status)) sha256_failure("update", status);
    bytes.remove_prefix(piece);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  const NTSTATUS status =
      BCryptFinishHash(sha256_hash(ctx_)->get(), out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(status)) sha256_failure("final", status);
  // A finished hash object cannot be fed again: the next digest gets a new one.
  sha256_hash(ctx_)->reset(new_sha256_hash());
  return out;
}

}  // namespace telvo::core
