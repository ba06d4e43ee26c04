#include "project_manager/installers/trust_checks.hpp"

#include <openssl/evp.h>

#include "core/encoding.hpp"

namespace telvo::project_manager {

bool verify_installer_signer(const platform::SignatureVerifier& verifier, const std::filesystem::path& path,
                             core::File& file, std::span<const std::string_view> signers) {
  if (!path.is_absolute() || !file.is_open()) return false;
  auto status = file.status();
  if (!status.has_value() || status->type != core::EntryType::File) return false;
  return verifier.signer_matches(file, signers);
}

Md5::Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr); }

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::update(std::string_view bytes) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()); }

std::string Md5::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length);
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr);
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace telvo::project_manager
