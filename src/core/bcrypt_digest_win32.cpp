#include "core/bcrypt_digest_win32.hpp"

#include <algorithm>
#include <string>

#include "core/fatal.hpp"

namespace telvo::core::win32 {
namespace {

[[noreturn]] void digest_failure(std::string_view digest, const char* step, NTSTATUS status) {
  fatal(std::string(digest) + " " + step + " failed (status " + std::to_string(static_cast<unsigned long>(status)) +
        ")");
}

}  // namespace

BcryptAlgorithm open_digest_provider(const wchar_t* algorithm, std::string_view digest) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure(digest, "provider", status);
  return BcryptAlgorithm(handle);
}

BcryptHash new_digest_hash(BCRYPT_ALG_HANDLE provider, std::string_view digest) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  const NTSTATUS status = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure(digest, "hash", status);
  return BcryptHash(hash);
}

void feed_digest(BCRYPT_HASH_HANDLE hash, std::string_view bytes, std::string_view digest) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  while (!bytes.empty()) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1ul << 30));
    const NTSTATUS status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
    if (!BCRYPT_SUCCESS(status)) digest_failure(digest, "update", status);
    bytes.remove_prefix(piece);
  }
}

void finish_digest(BCRYPT_HASH_HANDLE hash, std::span<std::uint8_t> out, std::string_view digest) {
  const NTSTATUS status = BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(status)) digest_failure(digest, "final", status);
}

}  // namespace telvo::core::win32
