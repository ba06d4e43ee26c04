// SHA-256 digests: streaming over pieces, of whole byte strings, and of files read (or copied)
// through core's file handle. Digests are written as 64 lower-case hexadecimal digits, and as
// content hashes "sha256:" followed by those digits.
//
// Threads: a Sha256 object belongs to one thread at a time; the free functions may run anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

class File;
enum class LinkPolicy;

using Sha256Digest = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kSha256Prefix = "sha256:";

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed since construction or the last finish; starts over afterwards.
  Sha256Digest finish();
  std::string finish_hex();

 private:
  void* ctx_;  // the digest state: OpenSSL's EVP_MD_CTX (sha256_posix), a BCrypt hash (sha256_win32)
};

Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
enum class HexDigits { lower_case, either_case };
// "sha256:" followed by exactly 64 hexadecimal digits of the given case.
bool is_sha256_content_hash(std::string_view text, HexDigits digits = HexDigits::lower_case);

// "sha256:" + sha256_hex(bytes).
std::string sha256_content_hash(std::string_view bytes);

struct FileDigest {
  std::uint64_t bytes = 0;
  Sha256Digest digest{};
  std::string hex() const;
  // "sha256:" + hex(): the content hash the stores record.
  std::string content_hash() const;
};

struct HashControl {
  // Asked before every read; true ends the hashing with IoErrc::Cancelled.
  std::function<bool()> cancelled;
  // Told the bytes hashed so far after every read that gave some.
  std::function<void(std::uint64_t)> progress;
  // The read buffer, one per thread; when empty the hashing uses 64 KiB of its own.
  std::span<char> buffer;
};

// The digest of the file from its position to its end, and the bytes read.
Result<FileDigest, IoError> hash_file(File& file, const HashControl& control = {});

// Copies `from`, from its position to its end, into `to` while hashing the bytes: their digest
// and count. `control` as for hash_file; each piece is written before it is hashed and told.
// `to` is neither flushed nor closed.
Result<FileDigest, IoError> copy_hashing(File& from, File& to, const HashControl& control = {});

// Opens the file as open_regular_file does (following links; anything but a regular file is
// refused at once, IoErrc::NotRegular) and hashes it whole.
Result<FileDigest, IoError> sha256_file(const std::filesystem::path& path);
// The same with `links` as open_regular_file takes it: LinkPolicy::Refuse never follows a last link.
Result<FileDigest, IoError> sha256_file(const std::filesystem::path& path, LinkPolicy links);

}  // namespace telvo::core
