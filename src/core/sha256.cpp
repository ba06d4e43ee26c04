#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/encoding.hpp"
#include "core/fatal.hpp"
#include "core/file.hpp"

namespace telvo::core {

namespace {

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// A digest context that cannot be set up or fed means OpenSSL itself is broken (out of memory
// or a missing default provider); no caller could do anything sensible with that.
[[noreturn]] void digest_failure(const char* what) {
  core::fatal(std::string("SHA-256 ") + what + " failed");
}

void init(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) digest_failure("init");
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) digest_failure("context");
  init(as_ctx(ctx_));
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(as_ctx(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(as_ctx(ctx_), bytes.data(), bytes.size()) != 1) digest_failure("update");
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &size) != 1 || size != out.size()) {
    digest_failure("final");
  }
  init(as_ctx(ctx_));
  return out;
}

std::string Sha256::finish_hex() { return hex_encode(finish()); }

Sha256Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }
std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_content_hash(std::string_view bytes) {
  return std::string(kSha256Prefix) + sha256_hex(bytes);
}

std::string sha256_content_hash(std::span<const std::uint8_t> bytes) {
  return std::string(kSha256Prefix) + sha256_hex(bytes);
}

std::string FileDigest::hex() const { return hex_encode(digest); }

namespace {

// Reads `from` to its end, handing each piece to `copy` (when there is one) before hashing it.
Result<FileDigest, IoError> hash_through(File& from, File* copy, const HashControl& control) {
  std::vector<char> own;
  std::span<char> buffer = control.buffer;
  if (buffer.empty()) {
    own.resize(65536);
    buffer = own;
  }
  Sha256 h;
  FileDigest result;
  for (;;) {
    if (control.cancelled && control.cancelled()) {
      return unexpected(IoError::of(IoErrc::Cancelled, "hashing cancelled"));
    }
    TELVO_TRY(const std::size_t n, from.read_some(buffer));
    if (n == 0) break;
    const std::string_view piece(buffer.data(), n);
    if (copy != nullptr) TELVO_TRY_VOID(copy->write_all(piece));
    h.update(piece);
    result.bytes += n;
    if (control.progress) control.progress(result.bytes);
  }
  result.digest = h.finish();
  return result;
}

}  // namespace

Result<FileDigest, IoError> hash_file(File& file, const HashControl& control) {
  return hash_through(file, nullptr, control);
}

Result<FileDigest, IoError> copy_hashing(File& from, File& to, const HashControl& control) {
  return hash_through(from, &to, control);
}

Result<FileDigest, IoError> sha256_file(const std::filesystem::path& path) {
  TELVO_TRY(File file, open_regular_file(path));
  return hash_file(file);
}

bool is_sha256_content_hash(std::string_view text, HexDigits digits) {
  if (text.size() != kSha256Prefix.size() + 64 || !text.starts_with(kSha256Prefix)) return false;
  for (char c : text.substr(kSha256Prefix.size())) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                     (digits == HexDigits::either_case && c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace telvo::core
