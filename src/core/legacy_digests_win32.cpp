#include "core/legacy_digests.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "core/encoding.hpp"
#include "core/fatal.hpp"

namespace telvo::core {
namespace {

// A hash that cannot be set up or fed means the system's cryptography is broken (as for SHA-256).
[[noreturn]] void digest_failure(const char* what, NTSTATUS status) {
  fatal(std::string("digest ") + what + " failed (status " + std::to_string(static_cast<unsigned long>(status)) + ")");
}

BCRYPT_ALG_HANDLE open_provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure("provider", status);
  return handle;
}

BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_MD5_ALGORITHM);
  return provider;
}

BCRYPT_ALG_HANDLE sha1_provider() {
  static const BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_SHA1_ALGORITHM);
  return provider;
}

BCRYPT_HASH_HANDLE new_hash(BCRYPT_ALG_HANDLE provider) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  const NTSTATUS status = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure("hash", status);
  return hash;
}

void feed(BCRYPT_HASH_HANDLE hash, std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  while (!bytes.empty()) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1ul << 30));
    const NTSTATUS status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
    if (!BCRYPT_SUCCESS(status)) digest_failure("update", status);
    bytes.remove_prefix(piece);
  }
}

template <std::size_t N>
std::array<std::uint8_t, N> finish(BCRYPT_HASH_HANDLE hash) {
  std::array<std::uint8_t, N> out{};
  const NTSTATUS status = BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure("final", status);
  BCryptDestroyHash(hash);
  return out;
}

}  // namespace

Md5::Md5() : ctx_(new_hash(md5_provider())) {}

Md5::~Md5() { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_)); }

void Md5::update(std::string_view bytes) { feed(static_cast<BCRYPT_HASH_HANDLE>(ctx_), bytes); }

std::string Md5::finish_hex() {
  const auto digest = finish<16>(static_cast<BCRYPT_HASH_HANDLE>(ctx_));
  // A finished hash object cannot be fed again: the next digest gets a new one.
  ctx_ = new_hash(md5_provider());
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  BCRYPT_HASH_HANDLE hash = new_hash(sha1_provider());
  feed(hash, bytes);
  return finish<20>(hash);
}

}  // namespace telvo::core
