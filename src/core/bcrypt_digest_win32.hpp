// The CNG (BCrypt) calls of the digests (SHA-256, MD5, SHA-1): an algorithm provider opened once per
// algorithm, a hash object per digest, fed in the pieces BCrypt takes and finished into the digest.
// A call that fails means the system's cryptography is broken, which no caller could do anything
// sensible with: the process ends, naming the digest and the step. Included by core's digest
// *_win32.cpp files only; any thread (the hash objects one thread at a time).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/file_handle_win32.hpp"  // BCrypt's handles and their owners

namespace telvo::core::win32 {

// The provider of `algorithm` (BCRYPT_SHA256_ALGORITHM, ...); `digest` names it in a failure.
BcryptAlgorithm open_digest_provider(const wchar_t* algorithm, std::string_view digest);

BcryptHash new_digest_hash(BCRYPT_ALG_HANDLE provider, std::string_view digest);

void feed_digest(BCRYPT_HASH_HANDLE hash, std::string_view bytes, std::string_view digest);

// The digest of what `hash` was fed, into `out` (the digest's size); the hash object is spent.
void finish_digest(BCRYPT_HASH_HANDLE hash, std::span<std::uint8_t> out, std::string_view digest);

}  // namespace telvo::core::win32
