// SHA-256 through Windows' CNG (BCrypt): one algorithm provider for the process, one hash object
// per digest.
#include "core/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/fatal.hpp"

namespace telvo::core {

namespace {

// A hash that cannot be set up or fed means the system's cryptography is broken; no caller could
// do anything sensible with that.
[[noreturn]] void sha256_failure(const char* what, NTSTATUS status) {
  core::fatal(std::string("SHA-256 ") + what + " failed (status " + std::to_string(static_cast<unsigned long>(status)) + ")");
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) sha256_failure("provider", status);
    return handle;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE new_sha256_hash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  const NTSTATUS status = BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) sha256_failure("hash", status);
  return hash;
}

BCRYPT_HASH_HANDLE as_hash(void* p) { return static_cast<BCRYPT_HASH_HANDLE>(p); }

void destroy(void* p) {
  if (p != nullptr) BCryptDestroyHash(as_hash(p));
}

}  // namespace

Sha256::Sha256() : ctx_(new_sha256_hash()) {}

Sha256::~Sha256() { destroy(ctx_); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    destroy(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  while (!bytes.empty()) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1ul << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    const NTSTATUS status = BCryptHashData(as_hash(ctx_), data, piece, 0);
    if (!BCRYPT_SUCCESS(status)) sha256_failure("update", status);
    bytes.remove_prefix(piece);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  const NTSTATUS status = BCryptFinishHash(as_hash(ctx_), out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(status)) sha256_failure("final", status);
  // A finished hash object cannot be fed again: the next digest gets a new one.
  destroy(ctx_);
  ctx_ = new_sha256_hash();
  return out;
}

}  // namespace telvo::core
