// SHA-256 through OpenSSL's EVP interface.
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <string>

#include "core/fatal.hpp"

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

void Sha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(as_ctx(ctx_), bytes.data(), bytes.size()) != 1) digest_failure("update");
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

}  // namespace telvo::core
