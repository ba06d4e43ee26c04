#include "core/legacy_digests.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "core/encoding.hpp"
#include "core/fatal.hpp"
#include "core/file_handle_win32.hpp"

namespace telvo::core {
namespace {

// A hash that cannot be set up or fed means the system's cryptography is broken (as for SHA-256).
[[noreturn]] void digest_failure(const char* what, NTSTATUS status) {
  fatal(std::string("digest ") + what + " failed (status " + std::to_string(static_cast<unsigned long>(status)) + ")");
}

win32::BcryptAlgorithm open_provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure("provider", status);
  return win32::BcryptAlgorithm(handle);
}

BCRYPT_ALG_HANDLE md5_provider() {
  static const win32::BcryptAlgorithm provider = open_provider(BCRYPT_MD5_ALGORITHM);
  return provider.get();
}

BCRYPT_ALG_HANDLE sha1_provider() {
  static const win32::BcryptAlgorithm provider = open_provider(BCRYPT_SHA1_ALGORITHM);
  return provider.get();
}

win32::BcryptHash new_hash(BCRYPT_ALG_HANDLE provider) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  const NTSTATUS status = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure("hash", status);
  return win32::BcryptHash(hash);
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

// The digest of what `hash` was fed; the hash object is spent.
template <std::size_t N>
std::array<std::uint8_t, N> finish(BCRYPT_HASH_HANDLE hash) {
  std::array<std::uint8_t, N> out{};
  const NTSTATUS status = BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure("final", status);
  return out;
}

// ctx_ holds the owner of the digest's hash object.
win32::BcryptHash* md5_hash(void* ctx) { return static_cast<win32::BcryptHash*>(ctx); }

}  // namespace

Md5::Md5() : ctx_(new win32::BcryptHash(new_hash(md5_provider()))) {}

Md5::~Md5() { delete md5_hash(ctx_); }

void Md5::update(std::string_view bytes) { feed(md5_hash(ctx_)->get(), bytes); }

std::string Md5::finish_hex() {
  const auto digest = finish<16>(md5_hash(ctx_)->get());
  // A finished hash object cannot be fed again: the next digest gets a new one.
  *md5_hash(ctx_) = new_hash(md5_provider());
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  const win32::BcryptHash hash = new_hash(sha1_provider());
  feed(hash.get(), bytes);
  return finish<20>(hash.get());
}

}  // namespace telvo::core
