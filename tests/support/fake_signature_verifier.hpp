// A signature verifier for installer tests: the SHA-256 of a file's bytes maps to the signer
// name of its leaf certificate, or to "untrusted" for a signature the system would refuse. A
// file whose digest has no entry is unsigned. Counts its checks.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "core/sha256.hpp"
#include "platform/signature_verifier.hpp"

namespace telvo::testing {

class FakeSignatureVerifier final : public platform::SignatureVerifier {
 public:
  std::map<std::string, std::string> signer_by_digest;
  mutable std::atomic<int> checks{0};

  void sign(std::string_view contents, std::string signer) {
    signer_by_digest[core::sha256_hex(contents)] = std::move(signer);
  }

  bool available() const override { return true; }
  bool signer_matches(core::File& file, std::span<const std::string_view> signers) const override {
    ++checks;
    core::Sha256 sha;
    std::string buffer(65536, '\0');
    std::uint64_t offset = 0;
    for (;;) {
      auto got = file.read_at(buffer, offset);
      if (!got.has_value()) return false;
      if (*got == 0) break;
      sha.update(std::string_view(buffer.data(), *got));
      offset += *got;
    }
    auto found = signer_by_digest.find(sha.finish_hex());
    if (found == signer_by_digest.end() || found->second == "untrusted") return false;
    return std::find(signers.begin(), signers.end(), found->second) != signers.end();
  }
};

}  // namespace telvo::testing
